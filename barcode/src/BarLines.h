#pragma once
// Linear codes of small modules, read on lines averaged across their bars.
#include "Readings.h"

#include "barcode/Barcode.h"

#include <opencv2/core.hpp>

#include <vector>

namespace tsl::readings {

// A linear code of small modules read across its bars. The place, cut upright, is turned so
// that its bars stand exactly vertical; the rows that hold bars are split into a few bands
// along the bars, and each band averaged into one line: noise and JPEG blocks average away
// while the edges stay where they are. Each line, enlarged three times and sharpened against
// the blur, is read by both decoders as a picture a few rows high, until a reading is trusted.
// The readings keep their decoder's source and count as one scan line each, so a reading
// without a strong check still needs the other decoder's. True when the bars run into either
// end of the place: the code may go on beyond it.
bool ScanBarLines(const cv::Mat& cut, const BarcodeReadOptions& options,
                  std::vector<Reading>& readings);

} // namespace tsl::readings
