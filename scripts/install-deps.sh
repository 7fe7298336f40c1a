#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Tessalune need.
# Safe to run again: apt-get skips what is already installed.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ccache clang libclang-rt-14-dev
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # imaging, codecs and document formats
  libopencv-dev libjpeg62-turbo-dev libtiff-dev libgif-dev libpng-dev libhpdf-dev libzip-dev
  libfreetype-dev libfontconfig-dev libeigen3-dev
  # barcodes
  libzbar-dev libzxing-dev zbar-tools
  # desktop program
  qt6-base-dev libgl-dev qt6-image-formats-plugins
  # cameras, recording, sound
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-tools libudev-dev
  gstreamer1.0-plugins-base-apps gstreamer1.0-libav gstreamer1.0-plugins-bad
  # fonts for watermarks, recognition templates and the demo scene
  fonts-liberation fonts-noto-cjk fonts-wqy-zenhei fonts-wqy-microhei
  fonts-arphic-uming fonts-arphic-ukai fortunes-zh
  # real readers used by the tests
  libtiff-tools poppler-utils python3 python3-docx
  # a virtual display for screenshots of the program; clicking through it
  xvfb x11-apps xdotool imagemagick
  # building the Debian package
  dpkg-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
