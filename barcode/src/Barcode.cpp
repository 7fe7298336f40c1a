// Barcode reading: zbar on the adaptive-threshold image, then zbar on the plain grey image,
// then zxing-cpp, each later pass only when the earlier ones found nothing.

#include "barcode/Barcode.h"

#include <opencv2/imgproc.hpp>
#include <zbar.h>

#ifdef TSL_HAVE_ZXING
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#endif

#include <cstdio>
#include <new>

namespace tsl {

namespace {

using namespace zbar; // the C interface of zbar.h is declared inside this namespace in C++

constexpr int kThresholdBlock = 131;
constexpr double kThresholdOffset = 30.0;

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
bool ScanWithZbar(const cv::Mat& grey, int source, std::vector<Reading>& out) {
    zbar_processor_t* processor = zbar_processor_create(0);
    if (processor == nullptr) {
        return false;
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

void ScanWithZxing(const cv::Mat& grey, std::vector<Reading>& out) {
    const ZXing::ImageView view(grey.data, grey.cols, grey.rows, ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.step[0]));
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setTryDownscale(true);
    // Matrix codes: every symbol on the page. Linear codes: the first one only, since this
    // library version aborts when it compares two readings of one linear symbol that span
    // several scan lines (as a second symbol or a second image scale would make it do).
    const struct {
        ZXing::BarcodeFormats formats;
        int maxSymbols;
    } passes[] = {{ZXing::BarcodeFormat::MatrixCodes, 0xFF},
                  {ZXing::BarcodeFormat::LinearCodes, 1}};
    for (const auto& pass : passes) {
        hints.setFormats(pass.formats);
        hints.setMaxNumberOfSymbols(static_cast<uint8_t>(pass.maxSymbols));
        for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
            if (!result.isValid()) {
                continue;
            }
            Reading r;
            r.type = ZbarNameOf(result.format());
            r.data = result.text();
            r.source = 2;
            out.push_back(std::move(r));
        }
    }
}
#endif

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
        if (options.thresholdPass) {
            cv::Mat scanned;
            if (blackAndWhite) {
                scanned = grey;
            } else {
                cv::adaptiveThreshold(grey, scanned, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                                      cv::THRESH_BINARY, kThresholdBlock, kThresholdOffset);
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
        // A black-and-white image was already scanned as it is.
        if (results.empty() && options.greyPass && !(blackAndWhite && ran)) {
            if (!ScanWithZbar(grey, 1, readings)) {
                return false;
            }
            ran = true;
            results = Accepted(readings);
        }
#ifdef TSL_HAVE_ZXING
        if (results.empty() && options.zxingPass) {
            ScanWithZxing(grey, readings);
            ran = true;
            results = Accepted(readings);
        }
#endif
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
