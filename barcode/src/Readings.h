#pragma once
// The readings of one picture, pass by pass, and the rules that decide which of them are
// trusted: symbologies without a check character and short or blurred readings need a second
// reading of the same text.

#include "barcode/Barcode.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tsl::readings {

// One decoded symbol and where it came from.
struct Reading {
    std::string type;
    std::string data;
    int quality = 0; // zbar: scan lines that agreed; zxing: 0
    int source = 0;  // 0 zbar on the thresholded image, 1 zbar on the grey image, 2 zxing,
                     // 3 zxing on an enlarged picture, 4 zbar on its threshold, 5 zxing with
                     // its global binariser, 6 zbar and 7 zxing on the averaged lines
                     // across a place's bars
    // A camera frame's reading: the grey picture it was read from (the place of the frame).
    bool camera = false;
    cv::Mat picture;
};

bool IsEanFamily(const std::string& type);

// True when the reading came from zbar (either picture), false for zxing-cpp.
bool ByZbar(const Reading& r);

// True when `r` is trusted among all readings of its picture.
bool IsAccepted(const Reading& r, const std::vector<Reading>& all);

// The accepted readings in pass order; a symbol confirmed by a later pass is listed once.
BarcodeResults Accepted(const std::vector<Reading>& all);

} // namespace tsl::readings
