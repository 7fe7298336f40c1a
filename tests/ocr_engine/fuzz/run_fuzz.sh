#!/usr/bin/env bash
# Builds the template fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) and runs it for a
# while. Exit 77 (skipped) when clang or libFuzzer is not available.
#   run_fuzz.sh SOURCE_DIR WORK_DIR SECONDS
set -u
src=$1
work=$2
seconds=${3:-30}
clangxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$clangxx" ]; then
  echo "clang++ not found: skipped"
  exit 77
fi
mkdir -p "$work/corpus"
engine="$src/ocr/engine"
cflags=$(pkg-config --cflags opencv4)
libs=$(pkg-config --libs-only-L opencv4)
if ! "$clangxx" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=undefined -I"$engine/include" -I"$src/core/include" $cflags \
    "$engine"/src/*.cpp "$src/core/src/DataFiles.cpp" "$src/tests/ocr_engine/fuzz/FuzzTemplate.cpp" \
    $libs -lopencv_imgproc -lopencv_core -o "$work/fuzz_template" 2> "$work/build.log"; then
  if grep -q -- "-fsanitize=fuzzer" "$work/build.log" || grep -qi "libclang_rt.fuzzer" "$work/build.log"; then
    echo "libFuzzer not available: skipped"
    exit 77
  fi
  cat "$work/build.log"
  exit 1
fi
# Seeds: a small quadratic-discriminant template and a multi-template one.
python3 - "$work/corpus" <<'PY'
import struct, sys, os
d = sys.argv[1]
def block(rows, cols, typ, payload=b""):
    return struct.pack("<iii", rows, cols, typ) + payload
def tag(t):
    t = t.encode()
    return block(1, len(t), 1, t)
def doubles(rows, cols, vals):
    return block(rows, cols, 5, struct.pack("<%dd" % len(vals), *vals))
mqdf = tag("NEW:RLDA_PLUS_MQDF") + tag("-N") + tag("LN") + tag("-F") + tag("GRA") + tag("-S") + tag("Cos")
mqdf += tag("-TRS") + doubles(2, 512, [((i * 7) % 13) / 13.0 for i in range(1024)])
for label, m in (("ab", [0.6, 0.8]), ("cd", [0.8, -0.6])):
    mqdf += tag("+" + label) + doubles(2, 1, m) + doubles(1, 2, [1, 0]) + doubles(1, 1, [-0.5])
    mqdf += doubles(1, 1, [1]) + doubles(1, 1, [0])
open(os.path.join(d, "mqdf"), "wb").write(mqdf)
multi = tag("NEW") + tag("BI") + tag("PPF") + tag("City") + tag("ab") + block(2, 32, 2, bytes(256))
multi += tag("NEW") + tag("B2") + tag("HVH") + tag("L2") + tag("cd") + block(2, 128, 4, bytes(1024))
open(os.path.join(d, "multi"), "wb").write(multi)
PY
# Inputs that once failed are part of the starting corpus, so they run every time.
cp "$src"/tests/ocr_engine/fuzz/regressions/* "$work/corpus/" 2>/dev/null
# A fixed seed and run count keep the test repeatable; the time limit only caps a slow machine.
"$work/fuzz_template" -seed=1 -runs=40000 -max_total_time="$seconds" -max_len=8192 -rss_limit_mb=1536 \
  -timeout=20 -print_final_stats=1 "$work/corpus" > "$work/fuzz.log" 2>&1
rc=$?
tail -n 25 "$work/fuzz.log"
exit $rc
