#pragma once
// The two decoders, each run on one continuous 8-bit grey picture, their symbols as readings.
#include "Readings.h"

#include <opencv2/core.hpp>

#ifdef TSL_HAVE_ZXING
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#endif

#include <cstddef>
#include <vector>

namespace tsl::readings {

// Above this many pixels (a camera frame or a page cut from one) the faster variants are used:
// the local threshold by box mean, zbar without its QR finder.
constexpr size_t kLargeImage = 1'200'000;

// One zbar run on a continuous 8-bit grey image, every `lineStep`-th row and column. False
// when the decoder cannot be set up.
// On large images zbar's own QR finder is left out (it takes most of the time there and
// zxing-cpp reads QR codes anyway).
bool ScanWithZbar(const cv::Mat& grey, int source, std::vector<Reading>& out, int lineStep = 1);

#ifdef TSL_HAVE_ZXING
// The name zbar gives the same symbology; zxing-cpp's own for those zbar does not read.
const char* ZbarNameOf(ZXing::BarcodeFormat format);

// A zxing-cpp result as zbar, with its default decoders, reports the same symbol: a UPC-A
// symbol is an EAN-13 whose first digit is 0.
Reading ReadingOf(const ZXing::Result& result, int source);

// zxing-cpp on a continuous grey image with its try-harder and try-rotate search. `matrix` and
// `linear` choose the symbologies, `binarizer` the library's binariser.
void ScanWithZxing(const cv::Mat& grey, std::vector<Reading>& out, bool matrix, bool linear,
                   ZXing::Binarizer binarizer = ZXing::Binarizer::LocalAverage, int source = 2,
                   bool downscale = true);
#endif

} // namespace tsl::readings
