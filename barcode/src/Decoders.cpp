// zbar's headers first: they do not compile after zxing-cpp's.
#include <zbar.h>

#include "Decoders.h"

namespace tsl::readings {

using namespace zbar; // the C interface of zbar.h is declared inside this namespace in C++

// One zbar run on a continuous 8-bit grey image, every `lineStep`-th row and column. False
// when the decoder cannot be set up.
// On large images zbar's own QR finder is left out (it takes most of the time there and
// zxing-cpp reads QR codes anyway).
bool ScanWithZbar(const cv::Mat& grey, int source, std::vector<Reading>& out, int lineStep) {
    zbar_processor_t* processor = zbar_processor_create(0);
    if (processor == nullptr) {
        return false;
    }
    if (grey.total() > kLargeImage) {
        zbar_processor_set_config(processor, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 0);
    }
    if (lineStep > 1) {
        zbar_processor_set_config(processor, ZBAR_NONE, ZBAR_CFG_X_DENSITY, lineStep);
        zbar_processor_set_config(processor, ZBAR_NONE, ZBAR_CFG_Y_DENSITY, lineStep);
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

// A zxing-cpp result as zbar, with its default decoders, reports the same symbol: a UPC-A
// symbol is an EAN-13 whose first digit is 0.
Reading ReadingOf(const ZXing::Result& result, int source) {
    Reading r;
    r.type = ZbarNameOf(result.format());
    r.data = result.text();
    if (result.format() == ZXing::BarcodeFormat::UPCA) {
        r.type = "EAN-13";
        r.data = "0" + r.data;
    }
    r.source = source;
    return r;
}

// zxing-cpp on a continuous grey image with its try-harder and try-rotate search. `matrix` and
// `linear` choose the symbologies, `binarizer` the library's binariser.
void ScanWithZxing(const cv::Mat& grey, std::vector<Reading>& out, bool matrix, bool linear,
                   ZXing::Binarizer binarizer, int source, bool downscale) {
    const ZXing::ImageView view(grey.data, grey.cols, grey.rows, ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.step[0]));
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setTryDownscale(downscale);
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
            out.push_back(ReadingOf(result, source));
        }
    }
}
#endif

} // namespace tsl::readings
