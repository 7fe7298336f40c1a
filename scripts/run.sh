#!/usr/bin/env bash
# Starts Tessalune from the build tree. Without a camera (no /dev/video*) it runs on the
# virtual document camera with the shipped demo scene.
set -euo pipefail
BUILD=${1:-build}
BIN="$BUILD/bin"
if [ -x "$BIN/tessalune" ]; then
  if ls /dev/video* >/dev/null 2>&1; then
    exec "$BIN/tessalune"
  else
    exec "$BIN/tessalune" --demo
  fi
fi
# The desktop program is not built (no Qt): show what the command-line companion does.
exec bash scripts/cli-demo.sh "$BUILD"
