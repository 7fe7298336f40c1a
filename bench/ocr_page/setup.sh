#!/usr/bin/env bash
# The page recognition benchmark compares against Tesseract (Chinese, simplified) on the same
# pages. Tesseract is a measuring stick only: the program never uses it, so it is installed here
# and not by scripts/install-deps.sh. The technical prose pages are typeset from Debian's Chinese
# manual pages (manpages-zh), which only the measurement needs too.
set -euo pipefail
missing=()
for p in tesseract-ocr tesseract-ocr-chi-sim manpages-zh; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" || \
  { $SUDO apt-get update -qq && $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; }
