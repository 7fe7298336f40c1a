#include "BarLines.h"

#include "Decoders.h"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace tsl::readings {

namespace {

// The largest place whose reading across its bars is confirmed by reading the whole place
// again with the other decoder.
constexpr size_t kLineConfirmPixels = 60'000;

} // namespace

bool ScanBarLines(const cv::Mat& cut, const BarcodeReadOptions& options,
                  std::vector<Reading>& readings) {
    if (cut.rows < 8 || cut.cols < 24) {
        return false;
    }
    cv::Mat upright = cut;
    const auto tensorOf = [](const cv::Mat& m) {
        cv::Mat gx, gy;
        cv::Sobel(m, gx, CV_32F, 1, 0);
        cv::Sobel(m, gy, CV_32F, 0, 1);
        return cv::Vec3d(gx.dot(gx), gy.dot(gy), gx.dot(gy));
    };
    // Measured on the middle of the place, where the code lies, away from print around it.
    cv::Vec3d t = tensorOf(
        upright(cv::Rect(upright.cols / 4, upright.rows / 4, upright.cols / 2, upright.rows / 2)));
    if (t[1] > t[0]) {
        cv::rotate(upright, upright, cv::ROTATE_90_CLOCKWISE);
        t = cv::Vec3d(t[1], t[0], -t[2]);
    }
    // What is left of the bars' slant after the cut: a degree or two of keystone or an angle
    // measured on the reduced picture.
    const double slant = 0.5 * std::atan2(2 * t[2], t[0] - t[1]) * 180 / CV_PI;
    if (std::abs(slant) > 0.3) {
        const cv::Point2f centre(upright.cols / 2.0f, upright.rows / 2.0f);
        cv::Mat turned;
        cv::warpAffine(upright, turned, cv::getRotationMatrix2D(centre, slant, 1.0), upright.size(),
                       cv::INTER_CUBIC, cv::BORDER_REPLICATE);
        upright = turned;
    }
    // The rows that cross bars: their horizontal gradient stands out.
    cv::Mat gx;
    cv::Sobel(upright, gx, CV_32F, 1, 0);
    gx = cv::abs(gx);
    // The rows that cross bars: their horizontal gradient, over the middle half of the width
    // and a few rows, stands out; the run of such rows around the strongest one (print above
    // or below the code is not part of it).
    cv::Mat rowEnergy;
    cv::reduce(gx.colRange(gx.cols / 4, gx.cols * 3 / 4), rowEnergy, 1, cv::REDUCE_AVG);
    cv::blur(rowEnergy, rowEnergy, cv::Size(1, 5));
    double peak = 0;
    cv::Point strongest;
    cv::minMaxLoc(rowEnergy, nullptr, &peak, nullptr, &strongest);
    int top = strongest.y, bottom = strongest.y;
    while (top > 0 && rowEnergy.at<float>(top - 1) >= 0.5 * peak) {
        --top;
    }
    while (bottom + 1 < rowEnergy.rows && rowEnergy.at<float>(bottom + 1) >= 0.5 * peak) {
        ++bottom;
    }
    if (bottom - top < 6) {
        return false;
    }
    // Bars that run into either end of the place: the code goes on beyond it.
    cv::Mat columnEnergy;
    cv::reduce(gx.rowRange(top, bottom + 1), columnEnergy, 0, cv::REDUCE_AVG);
    const int end = std::max(4, columnEnergy.cols / 25);
    const double middle =
        cv::mean(columnEnergy.colRange(columnEnergy.cols / 4, columnEnergy.cols * 3 / 4))[0];
    const bool cutShort = cv::mean(columnEnergy.colRange(0, end))[0] > 0.5 * middle ||
                          cv::mean(columnEnergy.colRange(columnEnergy.cols - end,
                                                         columnEnergy.cols))[0] > 0.5 * middle;
    // Bands: the whole height of the bars, its halves and its thirds, each trimmed a little
    // away from the bars' ends.
    std::vector<cv::Range> bands;
    const int height = bottom - top + 1;
    for (int parts : {1, 2, 3}) {
        for (int p = 0; p < parts; ++p) {
            const int a = top + height * p / parts, b = top + height * (p + 1) / parts;
            const int trim = (b - a) / 8;
            if (b - a - 2 * trim >= 3) {
                bands.emplace_back(a + trim, b - trim);
            }
        }
    }
    constexpr int kScale = 3;
    constexpr int kRows = 6;
    for (const cv::Range& band : bands) {
        cv::Mat line;
        cv::reduce(upright.rowRange(band), line, 0, cv::REDUCE_AVG, CV_32F);
        cv::Mat large;
        cv::resize(line, large, cv::Size(line.cols * kScale, 1), 0, 0, cv::INTER_CUBIC);
        cv::Mat soft;
        cv::GaussianBlur(large, soft, cv::Size(0, 0), 1.5 * kScale, 0.1);
        for (const double gain : {0.0, 1.5, 3.0}) {
            const cv::Mat sharp = large + gain * (large - soft);
            cv::Mat row8;
            cv::normalize(sharp, row8, 0, 255, cv::NORM_MINMAX, CV_8U);
            cv::Mat strip;
            cv::repeat(row8, kRows, 1, strip);
            const size_t from = readings.size();
            // zbar reads the plain line; zxing-cpp more often the sharpened ones.
            if ((options.greyPass || options.thresholdPass) && gain == 0) {
                ScanWithZbar(strip, 6, readings);
            }
#ifdef TSL_HAVE_ZXING
            if (options.zxingPass) {
                const ZXing::ImageView view(strip.data, strip.cols, strip.rows,
                                            ZXing::ImageFormat::Lum,
                                            static_cast<int>(strip.step[0]));
                ZXing::DecodeHints hints;
                hints.setFormats(ZXing::BarcodeFormat::LinearCodes);
                hints.setTryHarder(false).setTryRotate(false).setTryDownscale(false);
                hints.setBinarizer(ZXing::Binarizer::GlobalHistogram);
                hints.setMaxNumberOfSymbols(1);
                for (const ZXing::Result& r : ZXing::ReadBarcodes(view, hints)) {
                    if (r.isValid()) {
                        readings.push_back(ReadingOf(r, 7));
                    }
                }
            }
#endif
            for (size_t k = from; k < readings.size(); ++k) {
                // zbar counts the strip's copied rows as agreeing scan lines: they are one.
                readings[k].quality = 0;
                // The place was read by both decoders before, and its lines by both here:
                // only a small one is worth another look by the other decoder.
                readings[k].camera = true;
                if (cut.total() <= kLineConfirmPixels) {
                    readings[k].picture = cut;
                }
            }
            if (readings.size() > from && !Accepted(readings).empty()) {
                return cutShort;
            }
        }
    }
    return cutShort;
}

} // namespace tsl::readings
