/*
 * Builds synthetic camera pictures of barcode pages for the read-rate test and the benchmark.
 * MakeCodeSample seeds one Mersenne Twister from the seed and index, paints a grey page with
 * random text, and usually places one code drawn by detail::Modules and chosen from EAN-13, EAN-8,
 * Code 128, Code 39, ITF, QR Code or PDF417; it then rotates, warps, blurs, shades, noises and
 * tints the page. Every random draw comes from that one generator in a fixed order, so adding,
 * removing or reordering a draw changes every later page made from the same seed.
 * MakeCleanCodePage draws the same module images undistorted. CodeSample pairs the picture with
 * the code a reader should find, cleared when none was drawn.
 */
#pragma once
// Synthetic barcode pages for the read-rate test and the benchmark: codes encoded with
// zxing-cpp's writer, drawn on page-like images with text, then rotated, warped, blurred,
// shaded, dimmed and noised by a seeded random generator. Header-only.

#ifndef ZX_USE_UTF8
#define ZX_USE_UTF8 1
#endif
#include <ZXing/BarcodeFormat.h>
#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace tsl::test {

struct CodeSample {
    cv::Mat page;         // CV_8UC3
    std::string type;     // zbar's type name of the code on the page; empty: no code
    std::string text;     // its data
    std::string describe; // the distortions, for failure messages
};

namespace detail {

// Weights the digits 3, 1, 3, … counting from the rightmost, which is the EAN rule for a payload
// without its check digit; for "1234567" the weighted sum is 21+6+15+4+9+2+3 = 60, giving check
// digit 0 and the EAN-8 text "12345670".
inline int EanCheckDigit(const std::string& digits) {
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        const int d = digits[digits.size() - 1 - i] - '0';
        sum += (i % 2 == 0) ? 3 * d : d;
    }
    // The outer modulo turns a sum that is already a multiple of ten into digit 0 rather than 10.
    return (10 - sum % 10) % 10;
}

// One generator draw per digit; leading zeros are allowed, which EAN and ITF accept.
inline std::string Digits(std::mt19937& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += static_cast<char>('0' + rng() % 10);
    }
    return s;
}

// One draw per character; the alphabet must not be empty, since its size is the divisor.
inline std::string FromAlphabet(std::mt19937& rng, const std::string& alphabet, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += alphabet[rng() % alphabet.size()];
    }
    return s;
}

// The code's modules as an 8-bit image (0 ink, 255 paper), one pixel per module, with a quiet
// zone; 1-D codes are one row high.
inline cv::Mat Modules(ZXing::BarcodeFormat format, const std::string& text) {
    ZXing::MultiFormatWriter writer(format);
    using F = ZXing::BarcodeFormat;
    // Only these four formats are treated as 2-D; every other format is drawn as a single row of
    // bars.
    const bool linear =
        format != F::QRCode && format != F::PDF417 && format != F::DataMatrix && format != F::Aztec;
    // Quiet zone in modules: 10 for 1-D codes, 4 for QR Code, 2 for PDF417, Data Matrix and Aztec.
    writer.setMargin(linear ? 10 : (format == F::QRCode ? 4 : 2));
    if (format == F::QRCode) {
        writer.setEncoding(ZXing::CharacterSet::UTF8);
    }
    // A requested size of 1 by 1 lets the writer return the matrix at its own size, one element
    // per module.
    const ZXing::BitMatrix bits = writer.encode(text, 1, 1);
    // For 1-D codes only row 0 is copied, because every row of such a matrix holds the same bars.
    const int rows = linear ? 1 : bits.height();
    cv::Mat m(rows, bits.width(), CV_8UC1);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < bits.width(); ++x) {
            // BitMatrix::get takes the column first; a set bit is a bar and becomes 0 (ink).
            m.at<uint8_t>(y, x) = bits.get(x, y) ? 0 : 255;
        }
    }
    return m;
}

} // namespace detail

// A clean page (CV_8UC3, white) with one code in the middle drawn with `module` pixels per
// module in `ink` on `paper` (blue, green, red).
inline cv::Mat MakeCleanCodePage(ZXing::BarcodeFormat format, const std::string& text,
                                 int module = 3, cv::Scalar ink = cv::Scalar::all(0),
                                 cv::Scalar paper = cv::Scalar::all(255),
                                 cv::Size pageSize = cv::Size(800, 600)) {
    const cv::Mat modules = detail::Modules(format, text);
    const bool linear = modules.rows == 1;
    const int width = modules.cols * module;
    // 1-D codes are stretched to a fixed 80 pixels high; PDF417 rows are drawn three times the
    // module width high.
    const int height =
        linear ? 80 : modules.rows * module * (format == ZXing::BarcodeFormat::PDF417 ? 3 : 1);
    cv::Mat code;
    // Nearest-neighbour scaling keeps exactly two grey levels, so the mask below covers whole
    // bars.
    cv::resize(modules, code, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
    cv::Mat page(pageSize, CV_8UC3, paper);
    const cv::Rect where((pageSize.width - width) / 2, (pageSize.height - height) / 2, width,
                         height);
    // Only pixels that were bars (value 0) take the ink colour; the rest of the rectangle keeps
    // the paper colour.
    page(where).setTo(ink, code == 0);
    return page;
}

// Sample `index` of the set made from `seed`. Every tenth sample carries no code at all.
inline CodeSample MakeCodeSample(unsigned seed, int index, int pageWidth = 1000,
                                 int pageHeight = 750) {
    // Each (seed, index) pair starts its own generator, so any one sample can be rebuilt alone:
    // seed 1, index 5 gives state 7924.
    std::mt19937 rng(seed * 7919u + static_cast<unsigned>(index));
    // Builds a new distribution on each call, but every call advances the shared generator, so it
    // counts as a draw.
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    using F = ZXing::BarcodeFormat;

    CodeSample s;
    const double paper = uniform(150, 255);
    cv::Mat page(pageHeight, pageWidth, CV_8UC1, cv::Scalar(paper));
    // Example: paper 160 and a drawn difference of 200 clamp ink to 0, leaving a contrast of 160
    // rather than 200.
    const double ink = std::max(0.0, paper - uniform(45, 230)); // contrast down to 45 grey levels

    // Printed text around the code.
    const int lines = 4 + static_cast<int>(rng() % 10);
    for (int i = 0; i < lines; ++i) {
        const std::string words =
            detail::FromAlphabet(rng, "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghij 0123456789", 30);
        cv::putText(page, words,
                    cv::Point(static_cast<int>(uniform(0, pageWidth * 0.4)),
                              static_cast<int>(uniform(20, pageHeight - 10))),
                    cv::FONT_HERSHEY_SIMPLEX, uniform(0.4, 1.1), cv::Scalar(ink),
                    1 + static_cast<int>(rng() % 2), cv::LINE_AA);
    }

    // Indexes 9, 19, 29 and so on carry no code; for them angle and module stay 0, so the rotation
    // below is the identity.
    const bool withCode = index % 10 != 9;
    double angle = 0;
    double module = 0;
    if (withCode) {
        // Kinds 5 and 6 both give QR Code, so QR takes two of the eight cases; 7 falls to PDF417.
        const int kind = static_cast<int>(rng() % 8);
        F format = F::QRCode;
        switch (kind) {
        case 0: {
            const std::string d = detail::Digits(rng, 12);
            s.text = d + static_cast<char>('0' + detail::EanCheckDigit(d));
            format = F::EAN13;
            s.type = "EAN-13";
            break;
        }
        case 1: {
            const std::string d = detail::Digits(rng, 7);
            s.text = d + static_cast<char>('0' + detail::EanCheckDigit(d));
            format = F::EAN8;
            s.type = "EAN-8";
            break;
        }
        case 2:
            // Code 128 text of 6 to 17 characters from an alphabet without I, O and lower-case l.
            s.text = detail::FromAlphabet(
                rng, "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz0123456789-_",
                6 + static_cast<int>(rng() % 12));
            format = F::Code128;
            s.type = "CODE-128";
            break;
        case 3:
            s.text = detail::FromAlphabet(rng, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789",
                                          5 + static_cast<int>(rng() % 6));
            format = F::Code39;
            s.type = "CODE-39";
            break;
        case 4:
            // ITF encodes digits in pairs, so the length is always even: 8, 10, 12 or 14.
            s.text = detail::Digits(rng, 2 * (4 + static_cast<int>(rng() % 4)));
            format = F::ITF;
            s.type = "I2/5";
            break;
        case 5:
        case 6:
            s.text = "https://example.org/doc/" +
                     detail::FromAlphabet(rng, "abcdefghijklmnopqrstuvwxyz0123456789",
                                          4 + static_cast<int>(rng() % 40));
            format = F::QRCode;
            s.type = "QR-Code";
            break;
        default:
            s.text = "DOC-" + detail::Digits(rng, 6 + static_cast<int>(rng() % 20));
            format = F::PDF417;
            s.type = "PDF417";
            break;
        }
        const cv::Mat modules = detail::Modules(format, s.text);
        const bool linear = modules.rows == 1;
        // Module width in pixels: small codes are part of the set.
        module = linear ? uniform(1.3, 4.0) : uniform(1.6, 6.0);
        const int width = static_cast<int>(modules.cols * module);
        // Example: 150 modules at 2.0 pixels give width 300, and a factor of 0.12 gives 36 pixels
        // of bar height; 30 is the floor.
        const int height =
            linear ? static_cast<int>(std::max(30.0, uniform(0.12, 0.4) * width))
                   : static_cast<int>(modules.rows * module * (format == F::PDF417 ? 3 : 1));
        // A code over 80 percent of the page in either direction is not drawn and the sample
        // expects nothing.
        if (width < pageWidth * 0.8 && height < pageHeight * 0.8) {
            cv::Mat code;
            // Area interpolation at fractional module widths leaves grey pixels at bar edges, as a
            // camera does.
            cv::resize(modules, code, cv::Size(width, height), 0, 0, cv::INTER_AREA);
            // Maps 0 to ink and 255 to paper: with paper 200 and ink 100, a bar pixel becomes 100
            // and a space 200.
            code.convertTo(code, CV_8UC1, (paper - ink) / 255.0, ink);
            // Anywhere on the page, as long as the turned and warped code stays inside it.
            const double reach = std::min(pageWidth, pageHeight) / 2.0 -
                                 std::hypot(width, height) / 2.0 - 0.08 * pageWidth;
            if (reach <= 0) {
                s.type.clear();
                s.text.clear();
            }
            // The square root spreads centres evenly over the disc's area instead of crowding them
            // near the middle.
            const double r = std::max(0.0, reach) * std::sqrt(uniform(0, 1));
            const double phi = uniform(0, 2 * CV_PI);
            const int x = static_cast<int>(pageWidth / 2.0 + r * std::cos(phi) - width / 2.0);
            const int y = static_cast<int>(pageHeight / 2.0 + r * std::sin(phi) - height / 2.0);
            if (!s.text.empty()) {
                // Pasted after the text lines, so it covers any text beneath its rectangle.
                code.copyTo(page(cv::Rect(x, y, width, height)));
            }
        } else {
            s.type.clear();
            s.text.clear();
        }
        // One sample in three may be turned to any angle; the rest stay within 12 degrees of
        // upright.
        angle = (rng() % 3 == 0) ? uniform(-180, 180) : uniform(-12, 12);
    }

    // Rotation and a perspective warp (a page not quite flat under the camera).
    const cv::Point2f centre(pageWidth / 2.f, pageHeight / 2.f);
    cv::Mat rotation = cv::getRotationMatrix2D(centre, angle, 1.0);
    // Corners uncovered by the turn are filled with the paper grey, not black.
    cv::warpAffine(page, page, rotation, page.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(paper));
    // Each page corner moves independently by up to 6 percent of the page width in x and in y.
    const float jitter = static_cast<float>(uniform(0, 0.06)) * pageWidth;
    const cv::Point2f from[4] = {{0, 0},
                                 {float(pageWidth), 0},
                                 {float(pageWidth), float(pageHeight)},
                                 {0, float(pageHeight)}};
    cv::Point2f to[4];
    for (int i = 0; i < 4; ++i) {
        to[i] = from[i] + cv::Point2f(static_cast<float>(uniform(-jitter, jitter)),
                                      static_cast<float>(uniform(-jitter, jitter)));
    }
    cv::warpPerspective(page, page, cv::getPerspectiveTransform(from, to), page.size(),
                        cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(paper));

    // Defocus, uneven light, sensor noise.
    const double sigma = uniform(0, 1.6);
    // Sigmas of 0.3 or less skip the blur altogether.
    if (sigma > 0.3) {
        cv::GaussianBlur(page, page, cv::Size(), sigma);
    }
    cv::Mat shade(page.size(), CV_32F);
    const double fall = uniform(0, 0.45);
    const double ax = uniform(-1, 1), ay = uniform(-1, 1);
    for (int y = 0; y < shade.rows; ++y) {
        for (int x = 0; x < shade.cols; ++x) {
            // With ax and ay in [−1, 1] and offsets within half a side, t stays in [0, 1], so
            // brightness falls from 1 to 1 − fall (at least 0.55) across the page; at the right
            // edge with ax = 1, ay = 0, t is 0.75.
            const double t =
                (ax * (x - centre.x) / pageWidth + ay * (y - centre.y) / pageHeight + 1) / 2;
            shade.at<float>(y, x) = static_cast<float>(1 - fall * t);
        }
    }
    cv::Mat noisy;
    // Float keeps the shaded values and negative noise from wrapping; the final conversion
    // saturates to 0–255.
    page.convertTo(noisy, CV_32F);
    noisy = noisy.mul(shade);
    cv::Mat noise(page.size(), CV_32F);
    const double noiseSigma = uniform(0, 12);
    // cv::randn draws from OpenCV's process-wide generator, which is reseeded here from the
    // sample's own; ORing with 1 keeps the state non-zero.
    cv::theRNG().state = rng() | 1; // the same page whatever was generated before
    cv::randn(noise, 0, noiseSigma);
    noisy += noise;
    noisy.convertTo(page, CV_8UC1);

    // A slightly tinted colour camera picture.
    cv::Mat channels[3];
    for (int c = 0; c < 3; ++c) {
        // Each channel gets its own scale and no offset, giving a slight colour cast.
        page.convertTo(channels[c], CV_8UC1, uniform(0.85, 1.0), 0);
    }
    cv::merge(channels, 3, s.page);

    // snprintf cuts the description at 159 characters if it runs longer.
    char text[160];
    std::snprintf(text, sizeof text,
                  "#%d %s module %.1f angle %.0f blur %.1f noise %.0f contrast %.0f shade %.2f",
                  index, s.type.empty() ? "none" : s.type.c_str(), module, angle, sigma, noiseSigma,
                  paper - ink, fall);
    s.describe = text;
    return s;
}

} // namespace tsl::test
