#!/usr/bin/env bash
# Builds one libFuzzer target with clang (AddressSanitizer and UBSan) and runs it from its seed
# corpus and its past findings. Exit 77 (skipped) when clang or libFuzzer is not available.
#   run_fuzz.sh SOURCE_DIR WORK_DIR TARGET SECONDS [RUNS]
# Targets: template, image-bmp, image-png, image-jpeg, image-gif, image-tiff, settings,
# barcode-name, branding, host-request. A fixed seed and run count keep a run repeatable; SECONDS only caps a slow
# machine. RUNS 0 runs until SECONDS are over (the long runs of `make fuzz`).
set -u
src=$1
work=$2
target=$3
seconds=${4:-10}
runs=${5:-100000}
clangxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$clangxx" ]; then
  echo "clang++ not found: skipped"
  exit 77
fi
here="$src/tests/fuzz"
out="$work/$target"
mkdir -p "$out/corpus"
opencv_cflags=$(pkg-config --cflags opencv4)
opencv_libdirs=$(pkg-config --libs-only-L opencv4)
imaging_sources=""
for f in ImageFileCheck ImageFileLoader BmpDecoder JpegDecoder PngTiffGifDecoders; do
  imaging_sources="$imaging_sources $src/imaging/src/$f.cpp"
done
imaging_libs="$(pkg-config --libs libpng libtiff-4 libjpeg) -lgif -lopencv_imgcodecs"
seeds=""
regressions="$here/regressions/$target"
max_len=65536
case "$target" in
  template)
    sources="$src/ocr/engine/src/*.cpp $src/core/src/DataFiles.cpp $src/tests/ocr_engine/fuzz/FuzzTemplate.cpp"
    includes="-I$src/ocr/engine/include -I$src/core/include"
    libs=""
    regressions="$src/tests/ocr_engine/fuzz/regressions"
    max_len=8192
    python3 "$src/tests/ocr_engine/fuzz/make_seeds.py" "$out/corpus"
    ;;
  image-bmp|image-png|image-jpeg|image-gif|image-tiff)
    case "$target" in
      image-bmp) format=1 ;;
      image-png) format=2 ;;
      image-jpeg) format=3 ;;
      image-gif) format=4 ;;
      image-tiff) format=5 ;;
    esac
    sources="$imaging_sources $here/FuzzImage.cpp"
    includes="-I$src/imaging/include -I$src/imaging/src -I$src/core/include -DTSL_FUZZ_FORMAT=$format"
    libs="$imaging_libs"
    seeds="$here/seeds/$target"
    ;;
  settings)
    sources="$src/settings/src/*.cpp $src/core/src/*.cpp $src/cli/SettingOverride.cpp $here/FuzzSettings.cpp"
    includes="-I$src/settings/include -I$src/core/include -I$src/cli"
    libs="-pthread"
    seeds="$here/seeds/settings"
    max_len=16384
    ;;
  barcode-name)
    sources="$src/barcode/src/*.cpp $src/settings/src/Naming.cpp $src/imaging/src/*.cpp $src/core/src/*.cpp $here/FuzzBarcodeName.cpp"
    includes="-I$src/barcode/include -I$src/settings/include -I$src/imaging/include -I$src/imaging/src -I$src/core/include $(pkg-config --cflags freetype2 fontconfig)"
    libs="-lzbar $imaging_libs $(pkg-config --libs freetype2 fontconfig) -pthread"
    seeds="$here/seeds/barcode-name"
    max_len=1024
    ;;
  branding)
    sources="$src/core/src/BrandingFile.cpp $here/FuzzBranding.cpp"
    includes="-I$src/core/include"
    libs=""
    seeds="$here/seeds/branding"
    max_len=16384
    ;;
  host-request)
    sources="$src/core/src/HostChannel.cpp $here/FuzzHostRequest.cpp"
    includes="-I$src/core/include"
    libs=""
    seeds="$here/seeds/host-request"
    max_len=256
    ;;
  *)
    echo "unknown fuzz target $target"
    exit 2
    ;;
esac
binary="$out/fuzz_$target"
# Rebuilt only when a source or header is newer than the binary.
if [ ! -x "$binary" ] || [ -n "$(find "$src/imaging" "$src/core" "$src/settings" "$src/barcode" \
    "$src/ocr/engine" "$src/cli" "$here" -newer "$binary" -name '*.[ch]*' 2>/dev/null | head -1)" ]; then
  if ! eval "\"$clangxx\" -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined \
      -fno-sanitize-recover=undefined $includes $opencv_cflags $sources \
      $opencv_libdirs $libs -lopencv_imgproc -lopencv_core -o \"$binary\"" 2> "$out/build.log"; then
    if grep -qE "unsupported option '-fsanitize=fuzzer'|cannot find .*clang_rt\.fuzzer" "$out/build.log"; then
      echo "libFuzzer not available: skipped"
      exit 77
    fi
    cat "$out/build.log"
    exit 1
  fi
fi
[ -n "$seeds" ] && cp "$seeds"/* "$out/corpus/" 2>/dev/null
# Inputs that once failed are part of the starting corpus, so they run every time.
cp "$regressions"/* "$out/corpus/" 2>/dev/null
[ "$runs" = 0 ] && runs=-1
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 "$binary" -seed=1 -runs="$runs" \
  -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -malloc_limit_mb=2048 \
  -timeout=20 -error_exitcode=1 -timeout_exitcode=1 -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" > "$out/fuzz.log" 2>&1
rc=$?
tail -n 25 "$out/fuzz.log"
exit $rc
