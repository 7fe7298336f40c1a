#!/usr/bin/env bash
# A short demonstration of the command-line companion: the shipped desk photo is processed the
# way a capture would be, with a few settings, into a temporary folder.
set -euo pipefail
BUILD=${1:-build}
CLI="$BUILD/bin/tessalune-cli"
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PHOTO="$HERE/resources/samples/desk-page.jpg"

if [ ! -x "$CLI" ]; then
  echo "cli-demo: $CLI is not built (run: make build)" >&2
  exit 2
fi
OUT=$(mktemp -d "${TMPDIR:-/tmp}/tessalune-demo.XXXXXX")

run() {
  local title=$1
  shift
  echo "== $title"
  echo "   tessalune-cli process $*"
  local written
  if written=$("$CLI" process "$@"); then
    while IFS= read -r f; do
      [ -n "$f" ] && printf '   wrote %s (%s bytes)\n' "$f" "$(stat -c %s "$f")"
    done <<<"$written"
  else
    echo "   (nothing written, status $?)"
  fi
}

echo "Photo: $PHOTO"
echo "Output folder: $OUT"
run "As captured: colour JPEG, no crop" \
  "$PHOTO" "$OUT/as-captured"
run "Page found, straightened and cut out; grey" \
  --set IMAGE/CUTPAGETYPE=1 --set IMAGE/COLOR=1 "$PHOTO" "$OUT/page-grey"
run "Black-and-white page as a G4 TIFF" \
  --set IMAGE/CUTPAGETYPE=1 --set IMAGE/COLOR=2 --set IMAGE/IMG_FORMAT=4 "$PHOTO" "$OUT/page-bw"
run "Date watermark, PNG" \
  --set IMAGE/CUTPAGETYPE=1 --set WaterMark/DateMark=TRUE --set WaterMark/Size=40 \
  --set WaterMark/Position=3 --set IMAGE/IMG_FORMAT=3 "$PHOTO" "$OUT/page-stamped"
run "Same name again: nothing is overwritten" \
  "$PHOTO" "$OUT/as-captured"
run "Into a folder with the capture's naming (prefix and running number)" \
  --set FILE/TypeofImageName=0 --set FILE/PREFIX=DOC --set IMAGE/CUTPAGETYPE=1 "$PHOTO" "$OUT/"
echo "Done. The files are in $OUT"
