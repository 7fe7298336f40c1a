#include "Readings.h"

namespace tsl::readings {

bool IsEanFamily(const std::string& type) {
    return type == "EAN-13" || type == "EAN-8" || type == "UPC-A" || type == "UPC-E" ||
           type == "ISBN-10" || type == "ISBN-13";
}

bool ByZbar(const Reading& r) {
    return r.source == 0 || r.source == 1 || r.source == 4 || r.source == 6;
}

namespace {

// Symbologies without a check character: a scan line that crosses the top or bottom edge of
// the bars, or a damaged part, can decode as a valid shorter symbol. Code 39 has none either;
// its start and stop patterns rarely arise by chance around more than a character or two, but
// the bars of another code or a stretch of print do read as a short Code 39.
constexpr size_t kShortCode39 = 4;
// Code 128's check character is a weighted sum over the data: over one or two characters it
// is met by chance often enough that the bars of another code, blurred on a camera frame, read
// as a short Code 128.
constexpr size_t kShortCode128 = 3;

// On a camera frame the bars of an EAN or UPC symbol lie a pixel or two apart and blur
// together, most at its ends: a scan can read the last digits wrong and still meet the single
// check digit. Such a reading needs a second reading of the same text by the other decoder
// (its two binarisers, or the grey and the thresholded picture, read the same blur alike).
// A line averaged across a place's bars and sharpened can read as a wrong text that still has
// the symbology's form: without a check character (Code 39) or with a single check digit (EAN,
// UPC) such a reading needs the other decoder's.
bool FromLines(const Reading& r) {
    return r.source == 6 || r.source == 7;
}

bool IsUnchecked(const Reading& r) {
    return r.type == "I2/5" || r.type == "Codabar" || (FromLines(r) && r.type == "CODE-39") ||
           (r.type == "CODE-39" && r.data.size() < kShortCode39) ||
           (r.camera && r.type == "CODE-128" && r.data.size() < kShortCode128) ||
           (r.camera && IsEanFamily(r.type));
}

// A reading of an unchecked symbology needs support: several zbar scan lines, or the same text
// from another pass or decoder. Any reading that is part of a longer reading of the same
// symbology is a partial read.
constexpr int kConfirmingQuality = 8;

} // namespace

bool IsAccepted(const Reading& r, const std::vector<Reading>& all) {
    if (!IsUnchecked(r)) {
        return true;
    }
    bool confirmed = r.quality >= kConfirmingQuality;
    for (const Reading& other : all) {
        if (other.type != r.type) {
            continue;
        }
        if (other.data.size() > r.data.size() && other.data.find(r.data) != std::string::npos) {
            return false;
        }
        const bool byTheOtherDecoder =
            (IsEanFamily(r.type) && r.camera) || FromLines(r) || FromLines(other);
        if (other.source != r.source && other.data == r.data &&
            (!byTheOtherDecoder || ByZbar(other) != ByZbar(r))) {
            confirmed = true;
        }
    }
    return confirmed;
}

BarcodeResults Accepted(const std::vector<Reading>& all) {
    BarcodeResults out;
    for (size_t i = 0; i < all.size(); ++i) {
        const Reading& r = all[i];
        if (!IsAccepted(r, all)) {
            continue;
        }
        bool seenInEarlierPass = false;
        for (size_t j = 0; j < i && !seenInEarlierPass; ++j) {
            seenInEarlierPass =
                all[j].source != r.source && all[j].type == r.type && all[j].data == r.data;
        }
        if (!seenInEarlierPass) {
            out.push_back({r.type, r.data});
        }
    }
    return out;
}

} // namespace tsl::readings
