#!/usr/bin/env bash
# Runs every benchmark program of the build; extra set-up a benchmark needs lives in bench/<name>/setup.sh.
set -euo pipefail
BUILD=${1:-build}
for s in bench/*/setup.sh; do
  [ -f "$s" ] && bash "$s"
done
status=0
for b in "$BUILD"/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true || status=1
done
exit $status
