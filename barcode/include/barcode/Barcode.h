#pragma once
// Barcode reading of one image and the texts made from the results.
//
// A result holds the symbol type name (zbar's names: "EAN-13", "QR-Code", "CODE-128", "PDF417",
// ...) and the decoded data of the symbol, byte for byte as the decoder returned it (usually
// UTF-8, but binary codes may hold any byte).

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tsl {

struct BarcodeResult {
    std::string format; // zbar's type name
    std::string text;   // the decoded data
};
using BarcodeResults = std::vector<BarcodeResult>;

// Which decoders ReadBarcodes may use; the default is all of them in order.
struct BarcodeReadOptions {
    bool thresholdPass = true; // zbar on the adaptive-threshold image (block 131, offset 30)
    bool greyPass = true;      // zbar on the plain grey image when the first pass found nothing
    bool zxingPass = true;     // zxing-cpp when zbar found nothing (if built in)
};

// Empties `results`, scans `image` (CV_8UC1, CV_8UC3 blue-green-red or CV_8UC4) and appends
// the codes found. With `blackAndWhite` the image is scanned as it is, without thresholding.
// Codes without a check character (I2/5, Codabar) are reported only when several scan lines or
// two passes agree on them, and never when they are part of a longer reading of the same type:
// a scan line that leaves such a code through its top or bottom edge reads a shorter, wrong one.
// True when a scan ran to its end (whether or not something was found), false when the
// image is empty or unusable or the decoder could not be set up.
bool ReadBarcodes(const cv::Mat& image, BarcodeResults& results, bool blackAndWhite);
bool ReadBarcodes(const cv::Mat& image, BarcodeResults& results, bool blackAndWhite,
                  const BarcodeReadOptions& options);

// True when this build can fall back to zxing-cpp.
bool HaveZxing();

// {"Code":[{"EAN-13":"abc"},{"QR-Code":"xyz"}]}: no spaces, no line break. Quotes,
// backslashes and control characters are escaped; bytes that are not valid UTF-8 become
// U+FFFD, so the text is always valid UTF-8 JSON. False (and `out` untouched) when the list
// is empty.
bool BuildBarcodeJson(const BarcodeResults& results, std::string& out);

// The same escaping for one string, without the surrounding quotes.
std::string JsonEscape(const std::string& text);

// True when `text` is well-formed UTF-8.
bool IsValidUtf8(const std::string& text);

// A barcode text that may name a file in the output folder: not empty, at most 200 bytes,
// valid UTF-8, none of \ / : * ? < > | nor a control character, not "." or "..", not
// starting with a dot. The double quote is allowed.
bool IsUsableAsFileName(const std::string& text);

} // namespace tsl
