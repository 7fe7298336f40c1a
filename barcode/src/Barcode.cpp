// Barcode reading: zbar on the adaptive-threshold image, then zbar on the plain grey image,
// then zxing-cpp, each later pass only when the earlier ones found nothing.

#include "barcode/Barcode.h"

#include "imaging/DocumentDetect.h"

#include <opencv2/imgproc.hpp>
#include <zbar.h>

#ifdef TSL_HAVE_ZXING
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#endif

#include <algorithm>
#include <cstdio>
#include <new>

namespace tsl {

namespace {

using namespace zbar; // the C interface of zbar.h is declared inside this namespace in C++

constexpr int kThresholdBlock = 131;
constexpr double kThresholdOffset = 30.0;

// Above this many pixels (a camera frame or a page cut from one) the faster variants are used:
// the local threshold by box mean, zbar without its QR finder.
constexpr size_t kLargeImage = 1'200'000;

// 8-bit grey copy of any supported image; empty for unusable input.
cv::Mat GreyOf(const cv::Mat& image) {
    if (image.empty() || image.depth() != CV_8U) {
        return {};
    }
    cv::Mat grey;
    switch (image.channels()) {
    case 1:
        grey = image.clone();
        break;
    case 3:
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        break;
    case 4:
        cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
        break;
    default:
        return {};
    }
    return grey;
}

// One decoded symbol and where it came from.
struct Reading {
    std::string type;
    std::string data;
    int quality = 0; // zbar: scan lines that agreed; zxing: 0
    int source = 0;  // 0 zbar on the thresholded image, 1 zbar on the grey image, 2 zxing
};

// Symbologies without a check character: a scan line that crosses the top or bottom edge of
// the bars, or a damaged part, can decode as a valid shorter symbol.
bool IsUnchecked(const std::string& type) {
    return type == "I2/5" || type == "Codabar";
}

// A reading of an unchecked symbology needs support: several zbar scan lines, or the same text
// from another pass or decoder. Any reading that is part of a longer reading of the same
// symbology is a partial read.
constexpr int kConfirmingQuality = 8;

bool IsAccepted(const Reading& r, const std::vector<Reading>& all) {
    if (!IsUnchecked(r.type)) {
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
        if (other.source != r.source && other.data == r.data) {
            confirmed = true;
        }
    }
    return confirmed;
}

// The accepted readings in pass order; a symbol confirmed by a later pass is listed once.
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

// One zbar run on a continuous 8-bit grey image. False when the decoder cannot be set up.
// On large images zbar's own QR finder is left out (it takes most of the time there and
// zxing-cpp reads QR codes anyway).
bool ScanWithZbar(const cv::Mat& grey, int source, std::vector<Reading>& out) {
    zbar_processor_t* processor = zbar_processor_create(0);
    if (processor == nullptr) {
        return false;
    }
    if (grey.total() > kLargeImage) {
        zbar_processor_set_config(processor, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 0);
    }
    if (zbar_processor_init(processor, nullptr, 0) != 0) {
        std::fprintf(stderr, "%s\n", zbar_processor_error_string(processor, 0));
        zbar_processor_destroy(processor);
        return false;
    }
    zbar_image_t* zimage = zbar_image_create();
    if (zimage == nullptr) {
        zbar_processor_destroy(processor);
        return false;
    }
    const auto width = static_cast<unsigned>(grey.step[0]);
    const auto height = static_cast<unsigned>(grey.rows);
    zbar_image_set_format(zimage, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(zimage, width, height);
    zbar_image_set_data(zimage, grey.data, static_cast<unsigned long>(width) * height, nullptr);
    zbar_process_image(processor, zimage);
    for (const zbar_symbol_t* symbol = zbar_image_first_symbol(zimage); symbol != nullptr;
         symbol = zbar_symbol_next(symbol)) {
        const zbar_symbol_type_t type = zbar_symbol_get_type(symbol);
        if (type == ZBAR_PARTIAL) {
            continue;
        }
        Reading r;
        r.type = zbar_get_symbol_name(type);
        r.type += zbar_get_addon_name(type);
        const char* data = zbar_symbol_get_data(symbol);
        if (data != nullptr) {
            r.data.assign(data, zbar_symbol_get_data_length(symbol));
        }
        r.quality = zbar_symbol_get_quality(symbol);
        r.source = source;
        out.push_back(std::move(r));
    }
    zbar_image_destroy(zimage);
    zbar_processor_destroy(processor);
    return true;
}

#ifdef TSL_HAVE_ZXING
const char* ZbarNameOf(ZXing::BarcodeFormat format) {
    using F = ZXing::BarcodeFormat;
    switch (format) {
    case F::Codabar:
        return "Codabar";
    case F::Code39:
        return "CODE-39";
    case F::Code93:
        return "CODE-93";
    case F::Code128:
        return "CODE-128";
    case F::DataBar:
        return "DataBar";
    case F::DataBarExpanded:
        return "DataBar-Exp";
    case F::EAN8:
        return "EAN-8";
    case F::EAN13:
        return "EAN-13";
    case F::ITF:
        return "I2/5";
    case F::PDF417:
        return "PDF417";
    case F::QRCode:
        return "QR-Code";
    case F::UPCA:
        return "UPC-A";
    case F::UPCE:
        return "UPC-E";
    // Types zbar does not know keep the other decoder's own names.
    case F::Aztec:
        return "Aztec";
    case F::DataMatrix:
        return "DataMatrix";
    case F::MaxiCode:
        return "MaxiCode";
    case F::MicroQRCode:
        return "MicroQRCode";
    default:
        return "UNKNOWN";
    }
}

// zxing-cpp on a continuous grey image with its try-harder and try-rotate search. `matrix` and
// `linear` choose the symbologies, `binarizer` the library's binariser.
void ScanWithZxing(const cv::Mat& grey, std::vector<Reading>& out, bool matrix, bool linear,
                   ZXing::Binarizer binarizer = ZXing::Binarizer::LocalAverage, int source = 2) {
    const ZXing::ImageView view(grey.data, grey.cols, grey.rows, ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.step[0]));
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setTryDownscale(true);
    hints.setBinarizer(binarizer);
    // Matrix codes: every symbol on the page. Linear codes: the first one only, since this
    // library version aborts when it compares two readings of one linear symbol that span
    // several scan lines (as a second symbol or a second image scale would make it do).
    const struct {
        bool wanted;
        ZXing::BarcodeFormats formats;
        int maxSymbols;
    } passes[] = {{matrix, ZXing::BarcodeFormat::MatrixCodes, 0xFF},
                  {linear, ZXing::BarcodeFormat::LinearCodes, 1}};
    for (const auto& pass : passes) {
        if (!pass.wanted) {
            continue;
        }
        hints.setFormats(pass.formats);
        hints.setMaxNumberOfSymbols(static_cast<uint8_t>(pass.maxSymbols));
        for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
            if (!result.isValid()) {
                continue;
            }
            Reading r;
            r.type = ZbarNameOf(result.format());
            r.data = result.text();
            r.source = source;
            out.push_back(std::move(r));
        }
    }
}
#endif

// The page found on a camera frame (`image`, `grey` its grey copy), cut out along its four
// corners and made upright, in grey, at the frame's resolution; `toPage` receives the map from
// frame to page. Empty when no page is found or it covers nearly the whole frame (the frame is
// then read as it is).
cv::Mat StraightPage(const cv::Mat& image, const cv::Mat& grey, cv::Mat& toPage) {
    const double scale = 1.0;
    cv::RotatedRect rect;
    Contour outline;
    if (!FindDocumentRect(image, DetectionParams{}, rect, outline) || outline.size() < 4) {
        return {};
    }
    const double share =
        static_cast<double>(rect.size.width) * rect.size.height / (image.total() + 1.0);
    if (share > 0.9 || share < 0.02) {
        return {};
    }
    // Four corners: the outline's hull simplified until four points remain, or the rectangle.
    Contour hull;
    cv::convexHull(outline, hull);
    std::vector<cv::Point2f> quad;
    const double perimeter = cv::arcLength(hull, true);
    for (double eps = 0.01; eps <= 0.1 && quad.size() != 4; eps += 0.01) {
        Contour poly;
        cv::approxPolyDP(hull, poly, eps * perimeter, true);
        quad.assign(poly.begin(), poly.end());
    }
    if (quad.size() != 4) {
        quad = RectCorners(rect);
    }
    // Order: top-left, top-right, bottom-right, bottom-left (by the sums and differences).
    std::vector<cv::Point2f> q(4);
    auto pick = [&](auto key) {
        return *std::min_element(quad.begin(), quad.end(),
                                 [&](const auto& a, const auto& b) { return key(a) < key(b); });
    };
    q[0] = pick([](const cv::Point2f& p) { return p.x + p.y; });
    q[2] = pick([](const cv::Point2f& p) { return -(p.x + p.y); });
    q[1] = pick([](const cv::Point2f& p) { return p.y - p.x; });
    q[3] = pick([](const cv::Point2f& p) { return p.x - p.y; });
    const double w = std::max(cv::norm(q[1] - q[0]), cv::norm(q[2] - q[3])) * scale;
    const double h = std::max(cv::norm(q[3] - q[0]), cv::norm(q[2] - q[1])) * scale;
    if (w < 16 || h < 16 || w * h > 64e6) {
        return {};
    }
    const std::vector<cv::Point2f> target = {{0, 0},
                                             {static_cast<float>(w), 0},
                                             {static_cast<float>(w), static_cast<float>(h)},
                                             {0, static_cast<float>(h)}};
    toPage = cv::getPerspectiveTransform(q, target);
    cv::Mat page;
    cv::warpPerspective(grey, page, toPage, cv::Size(static_cast<int>(w), static_cast<int>(h)),
                        cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return page;
}

} // namespace

bool HaveZxing() {
#ifdef TSL_HAVE_ZXING
    return true;
#else
    return false;
#endif
}

bool ReadBarcodes(const cv::Mat& image, BarcodeResults& results, bool blackAndWhite) {
    return ReadBarcodes(image, results, blackAndWhite, BarcodeReadOptions{});
}

namespace {

// The three passes on one grey picture, each only when the earlier ones found nothing: zbar on
// the local threshold, zbar on the grey picture, zxing-cpp. False when zbar cannot be set up.
bool ScanPicture(const cv::Mat& grey, bool blackAndWhite, const BarcodeReadOptions& options,
                 std::vector<Reading>& readings, BarcodeResults& results, bool& ran) {
    if (options.thresholdPass) {
        cv::Mat scanned;
        if (blackAndWhite) {
            scanned = grey;
        } else {
            // The Gaussian window of 131 pixels costs a third of a second on a camera frame; a
            // box window of the same size thresholds alike at a small part of the cost.
            const int method = grey.total() > kLargeImage ? cv::ADAPTIVE_THRESH_MEAN_C
                                                          : cv::ADAPTIVE_THRESH_GAUSSIAN_C;
            cv::adaptiveThreshold(grey, scanned, 255, method, cv::THRESH_BINARY, kThresholdBlock,
                                  kThresholdOffset);
            if (scanned.empty()) {
                return false;
            }
        }
        if (!ScanWithZbar(scanned, 0, readings)) {
            return false;
        }
        ran = true;
        results = Accepted(readings);
    }
    // A black-and-white image was already scanned as it is; on a large picture the plain grey
    // pass adds little to the threshold pass and zxing-cpp, and costs as much as both.
    const bool greyPass = options.greyPass && !(blackAndWhite && options.thresholdPass) &&
                          (grey.total() <= kLargeImage || !options.thresholdPass);
    if (results.empty() && greyPass) {
        if (!ScanWithZbar(grey, 1, readings)) {
            return false;
        }
        ran = true;
        results = Accepted(readings);
    }
#ifdef TSL_HAVE_ZXING
    if (results.empty() && options.zxingPass) {
        ScanWithZxing(grey, readings, true, true);
        ran = true;
        results = Accepted(readings);
    }
#endif
    return true;
}

// Regions of a level picture that look like a code: the bars of a linear code or a PDF417
// symbol (strong gradients across one axis, little along the other) or the modules of a
// matrix code (strong across both), over an area of at least a short code. Returned with a
// margin, matrix-like first, then bar-like, each largest first, at most six.
std::vector<cv::Rect> BarLikeRegions(const cv::Mat& grey) {
    // Modules of 1.5 pixels blur away at half resolution: pages up to 4 megapixels are
    // measured at their own.
    const double f = grey.total() > 4'000'000 ? 0.5 : 1.0;
    cv::Mat small;
    cv::resize(grey, small, cv::Size(), f, f, cv::INTER_AREA);
    cv::Mat gx, gy;
    cv::Sobel(small, gx, CV_16S, 1, 0);
    cv::Sobel(small, gy, CV_16S, 0, 1);
    gx = cv::abs(gx);
    gy = cv::abs(gy);
    cv::Mat ax, ay;
    const int window = f < 1 ? 15 : 29;
    cv::boxFilter(gx, ax, CV_32F, cv::Size(window, window));
    cv::boxFilter(gy, ay, CV_32F, cv::Size(window, window));
    constexpr double barLevel = 100; // mean |Sobel| over the window
    constexpr double denseLevel = 150;
    // Bars: strong across one axis, weak along the other (linear codes, PDF417 rows).
    // Dense: strong across both (matrix codes); found first.
    const cv::Mat kinds[] = {(ax > denseLevel) & (ay > denseLevel),
                             ((ax > barLevel) & (ax > 2.5 * ay)) |
                                 ((ay > barLevel) & (ay > 2.5 * ax))};
    std::vector<cv::Rect> boxes;
    for (const cv::Mat& kind : kinds) {
        cv::Mat mask;
        cv::morphologyEx(
            kind, mask, cv::MORPH_CLOSE,
            cv::getStructuringElement(cv::MORPH_RECT, f < 1 ? cv::Size(9, 9) : cv::Size(17, 17)));
        std::vector<Contour> contours;
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        std::vector<cv::Rect> found;
        for (const Contour& c : contours) {
            const cv::Rect b = cv::boundingRect(c);
            if (b.width * f >= 12 && b.height * f >= 12 && b.area() * f * f >= 600) {
                const int m = static_cast<int>(12 / f);
                found.push_back(cv::Rect(cvFloor(b.x / f) - m, cvFloor(b.y / f) - m,
                                         cvCeil(b.width / f) + 2 * m,
                                         cvCeil(b.height / f) + 2 * m) &
                                cv::Rect(0, 0, grey.cols, grey.rows));
            }
        }
        std::sort(found.begin(), found.end(),
                  [](const cv::Rect& a, const cv::Rect& b) { return a.area() > b.area(); });
        boxes.insert(boxes.end(), found.begin(), found.end());
    }
    // A region larger than a quarter of the picture is page texture, not a code.
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(),
                               [&](const cv::Rect& b) {
                                   return static_cast<size_t>(b.area()) * 4 > grey.total();
                               }),
                boxes.end());
    if (boxes.size() > 6) {
        boxes.resize(6);
    }
    return boxes;
}

// Small modules: the picture at twice its size, read by zxing-cpp with its two binarisers and
// by zbar on a local threshold whose window suits the enlarged modules.
void ScanEnlarged(const cv::Mat& large, const BarcodeReadOptions& options,
                  std::vector<Reading>& readings, BarcodeResults& results) {
#ifdef TSL_HAVE_ZXING
    if (options.zxingPass) {
        for (const auto binarizer :
             {ZXing::Binarizer::LocalAverage, ZXing::Binarizer::GlobalHistogram}) {
            ScanWithZxing(large, readings, true, true, binarizer, 3);
            results = Accepted(readings);
            if (!results.empty()) {
                return;
            }
        }
    }
#endif
    if (options.thresholdPass || options.greyPass) {
        cv::Mat binary;
        cv::adaptiveThreshold(large, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 31,
                              10);
        ScanWithZbar(binary, 4, readings);
        results = Accepted(readings);
    }
}

} // namespace

bool ReadBarcodes(const cv::Mat& image, BarcodeResults& results, bool blackAndWhite,
                  const BarcodeReadOptions& options) {
    results.clear();
    try {
        const cv::Mat grey = GreyOf(image);
        if (grey.empty()) {
            return false;
        }
        std::vector<Reading> readings;
        bool ran = false;
        // A camera frame with a page on it: the page first, cut out straight and upright
        // (codes are then level and keystone-free), then the frame.
        cv::Mat page, toPage;
        if (!blackAndWhite && grey.total() > kLargeImage) {
            page = StraightPage(image, grey, toPage);
        }
        if (!page.empty()) {
            if (!ScanPicture(page, false, options, readings, results, ran)) {
                return false;
            }
        }
        // Then the whole frame: when no page was found, and when the page held no code (what
        // was taken for a page may be a part of one, a table or a box on an already cut page).
        if ((page.empty() || results.empty()) &&
            !ScanPicture(grey, blackAndWhite, options, readings, results, ran)) {
            return false;
        }
        // Small modules: the places that look like bars, enlarged twice.
        if (results.empty() && !blackAndWhite && ran) {
            const cv::Mat& picture = page.empty() ? grey : page;
            for (const cv::Rect& where : BarLikeRegions(picture)) {
                // Enlarged straight from the frame: one interpolation, not two.
                cv::Mat large;
                if (page.empty()) {
                    cv::resize(grey(where), large, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
                } else {
                    const cv::Matx33d crop(2, 0, -2.0 * where.x, 0, 2, -2.0 * where.y, 0, 0, 1);
                    cv::warpPerspective(grey, large, cv::Mat(crop) * toPage, where.size() * 2,
                                        cv::INTER_CUBIC, cv::BORDER_REPLICATE);
                }
                ScanEnlarged(large, options, readings, results);
                if (!results.empty()) {
                    break;
                }
            }
        }
        return ran;
    } catch (const cv::Exception&) {
        results.clear();
        return false;
    } catch (const std::bad_alloc&) {
        results.clear();
        return false;
    }
}

// --- texts ---------------------------------------------------------------------------------

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 when it is not one.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    if (c < 0x80) {
        return 1;
    }
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) {
            lo = 0xA0;
        } else if (c == 0xED) {
            hi = 0x9F; // no surrogates
        }
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) {
            lo = 0x90;
        } else if (c == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return 0;
    }
    if (i + n > s.size()) {
        return 0;
    }
    if (byte(i + 1) < lo || byte(i + 1) > hi) {
        return 0;
    }
    for (size_t k = 2; k < n; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) {
            return 0;
        }
    }
    return n;
}

} // namespace

bool IsValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            return false;
        }
        i += n;
    }
    return true;
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        const size_t n = Utf8SequenceLength(text, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD for a byte that is not UTF-8
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i++]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04X", c);
                out += buffer;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

bool BuildBarcodeJson(const BarcodeResults& results, std::string& out) {
    if (results.empty()) {
        return false;
    }
    try {
        std::string text = "{\"Code\":[";
        for (size_t k = 0; k < results.size(); ++k) {
            if (k > 0) {
                text += ',';
            }
            text += "{\"";
            text += JsonEscape(results[k].format);
            text += "\":\"";
            text += JsonEscape(results[k].text);
            text += "\"}";
        }
        text += "]}";
        out = std::move(text);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool IsUsableAsFileName(const std::string& text) {
    if (text.empty() || text.size() > 200 || text == "." || text == ".." || text.front() == '.') {
        return false;
    }
    if (!IsValidUtf8(text)) {
        return false;
    }
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
        switch (c) {
        case '\\':
        case '/':
        case ':':
        case '*':
        case '?':
        case '<':
        case '>':
        case '|':
            return false;
        default:
            break;
        }
    }
    return true;
}

} // namespace tsl
