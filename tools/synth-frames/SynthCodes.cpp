/*
 * Generates single-page frames that carry a barcode or 2-D code of known type and text, for
 * testing code reading. For seven indices in eight, MakeCodeFrame draws a format and a text and
 * has DrawCode render the code through ZXing. MakeFrame then places that image on the page.
 * Afterwards the code's extent is checked against the page face, and a code that may not have
 * fitted has its type cleared so that it is not counted. All choices made here come from one
 * generator seeded by seed and index.
 */
#include "SynthCodes.h"

#ifndef ZX_USE_UTF8
// Set before the ZXing headers are included, unless the build already defines it.
#define ZX_USE_UTF8 1
#endif
#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <random>

namespace tsl::synth {

namespace {

using Rng = std::mt19937_64;

double Uniform(Rng& rng, double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(rng);
}

// Draws n characters from alphabet by modulo of the generator's output; alphabet must not be
// empty.
std::string Pick(Rng& rng, const std::string& alphabet, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += alphabet[rng() % alphabet.size()];
    }
    return s;
}

// EAN-13 style check digit: digits are weighted 3, 1, 3, ... counting from the rightmost. For
// "000000000001" the sum is 3 and the check digit 7. A sum that is a multiple of 10 gives 0
// through the outer modulo.
int EanCheck(const std::string& digits) {
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        const int d = digits[digits.size() - 1 - i] - '0';
        sum += (i % 2 == 0) ? 3 * d : d;
    }
    return (10 - sum % 10) % 10;
}

// The code drawn black on white with `module` pixels a module, quiet zone included (CV_8UC3).
cv::Mat DrawCode(ZXing::BarcodeFormat format, const std::string& text, double module, Rng& rng) {
    using F = ZXing::BarcodeFormat;
    const bool linear = format != F::QRCode && format != F::PDF417;
    ZXing::MultiFormatWriter writer(format);
    writer.setMargin(linear ? 10 : (format == F::QRCode ? 4 : 2));
    // The requested size of 1 x 1 leaves the matrix at its own size, one cell per module; the
    // resize below turns each cell into module pixels.
    const ZXing::BitMatrix bits = writer.encode(text, 1, 1);
    // A linear code is the same in every row, so only its first row is copied and then stretched
    // vertically.
    const int rows = linear ? 1 : bits.height();
    cv::Mat m(rows, bits.width(), CV_8UC1);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < bits.width(); ++x) {
            m.at<uchar>(y, x) = bits.get(x, y) ? 0 : 255;
        }
    }
    const int w = static_cast<int>(m.cols * module);
    // Linear codes are made 15 to 30% as tall as they are wide, and at least 40 pixels tall.
    // PDF417 rows are three modules tall, and QR modules stay square.
    const int h = linear ? static_cast<int>(std::max(40.0, w * Uniform(rng, 0.15, 0.3)))
                         : static_cast<int>(m.rows * module * (format == F::PDF417 ? 3 : 1));
    cv::Mat code;
    cv::resize(m, code, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    const double ink = Uniform(rng, 10, 70);
    // Maps 0 to ink and 255 to 250, so bars are dark grey between 10 and 70 and the background is
    // slightly off white.
    code.convertTo(code, CV_8UC1, (250 - ink) / 255.0, ink);
    cv::Mat colour;
    cv::cvtColor(code, colour, cv::COLOR_GRAY2BGR);
    return colour;
}

} // namespace

CodeFrame MakeCodeFrame(uint64_t seed, int index, cv::Size size, const std::string& only) {
    Rng rng(seed * 0xD1B54A32D192ED03ULL + static_cast<uint64_t>(index) * 7777 + 99);
    using F = ZXing::BarcodeFormat;
    CodeFrame out;
    FrameSpec setup;
    setup.scene = Scene::SinglePage;
    setup.desk = static_cast<Desk>(rng() % 4);
    setup.size = size;
    setup.maxAngle = 25;
    setup.perspective = Uniform(rng, 0.005, 0.05); // keystone of a page not quite flat
    setup.shadow = rng() % 3 != 0;
    setup.noiseSigma = Uniform(rng, 1.5, 5);
    setup.jpegQuality = static_cast<int>(Uniform(rng, 70, 93));
    setup.blurSigma = Uniform(rng, 0, 1.3);

    // Indices 7, 15, 23, ... get no code, which gives frames where nothing should be found.
    if (index % 8 != 7) {
        // Out of kinds 0 to 19, CODE-128 takes 6, PDF417 and QR-Code take 4 each, and EAN-13 and
        // CODE-39 take 3 each. only set to "EAN-13" forces kind 15, which is an EAN-13.
        int kind = static_cast<int>(rng() % 20);
        if (only == "EAN-13") {
            kind = 15;
        }
        F format;
        if (kind < 6) {
            format = F::Code128;
            out.type = "CODE-128";
            out.text =
                Pick(rng, "QWERTYUPASDFGHJKLZXCVBNM23456789/-.", 8 + static_cast<int>(rng() % 10));
        } else if (kind < 10) {
            format = F::PDF417;
            out.type = "PDF417";
            out.text = "REF " + Pick(rng, "0123456789ABCDEF", 10 + static_cast<int>(rng() % 16));
        } else if (kind < 14) {
            format = F::QRCode;
            out.type = "QR-Code";
            out.text = "https://files.example.net/" + Pick(rng, "abcdefghkmnpqrstuvwxyz23456789",
                                                           6 + static_cast<int>(rng() % 30));
        } else if (kind < 17) {
            format = F::EAN13;
            out.type = "EAN-13";
            const std::string d = Pick(rng, "0123456789", 12);
            out.text = d + static_cast<char>('0' + EanCheck(d));
        } else {
            format = F::Code39;
            out.type = "CODE-39";
            out.text =
                Pick(rng, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 5 + static_cast<int>(rng() % 6));
        }
        const bool linear = format != F::QRCode && format != F::PDF417;
        // Module width in pixels; 2-D codes get slightly larger modules.
        out.module = linear ? Uniform(rng, 1.5, 3.2) : Uniform(rng, 1.7, 3.5);
        setup.sticker = DrawCode(format, out.text, out.module, rng);
        // Top-left position of the code as a share of the page face's width and height.
        setup.stickerAt = {Uniform(rng, 0.05, 0.5), Uniform(rng, 0.05, 0.7)};
    }
    // The page must hold the code: a page of at least 0.55 of the frame height is at least
    // 0.39 of it wide; a code that would not fit is made on a larger page by the generator's
    // own placement (it is left out otherwise).
    out.frame = MakeFrame(setup, seed * 1000003 + static_cast<uint64_t>(index) * 131 + 17);
    if (!out.type.empty()) {
        // Was the code drawn? The face is the size of the page in the frame.
        const auto& c = out.frame.documents.empty() ? std::vector<cv::Point2f>{}
                                                    : out.frame.documents[0].corners;
        // Face width and height come from the first document's corners 0 to 1 and 0 to 3. With no
        // document both are 0, so any code counts as not fitted.
        const double faceW = c.empty() ? 0 : cv::norm(c[1] - c[0]);
        const double faceH = c.empty() ? 0 : cv::norm(c[3] - c[0]);
        // The code must end at least 2 pixels inside the face in both directions. Otherwise its
        // type and text are cleared, and the frame counts as neither a hit nor a miss.
        if (setup.stickerAt.x * faceW + setup.sticker.cols > faceW - 2 ||
            setup.stickerAt.y * faceH + setup.sticker.rows > faceH - 2) {
            out.type.clear(); // may not have fitted: not counted either way
            out.text.clear();
            out.describe = "skipped";
        }
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "#%d %s module %.1f blur %.1f keystone %.3f", index,
                  out.type.empty() ? "none" : out.type.c_str(), out.module, setup.blurSigma,
                  setup.perspective);
    // A skipped frame keeps "skipped" as its description; every other frame gets its index, type,
    // module, blur and keystone.
    if (out.describe.empty()) {
        out.describe = buf;
    }
    return out;
}

} // namespace tsl::synth
