// Barcode reading: zbar on the adaptive-threshold image, then zbar on the plain grey image,
// then zxing-cpp, each later pass only when the earlier ones found nothing. Camera frames and
// other large pictures are searched for code-like places first, and only those are decoded.

#include "barcode/Barcode.h"

#include "BarLines.h"
#include "CodeLocator.h"
#include "Decoders.h"
#include "Readings.h"

#include "imaging/DocumentDetect.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>

namespace tsl {

using namespace readings; // what a pass read, and which readings are trusted

namespace {

constexpr int kThresholdBlock = 131;
constexpr double kThresholdOffset = 30.0;

// The most pixels of a camera frame's code places that the zbar threshold pass tries.
constexpr size_t kCheapPixels = 1'500'000;

// The most pixels of a camera frame's code places that the dear passes (zbar on the grey
// picture, zxing-cpp) try while nothing is read: a large code's place and a few small ones.
constexpr size_t kDearPixels = 600'000;

// The largest place of a camera frame that zbar reads on its plain grey picture.
constexpr size_t kGreyPlacePixels = 600'000;

// A place larger than this is scanned by zbar on every second line.
constexpr size_t kSparseScanPixels = 1'300'000;

// The largest place tried again enlarged twice for small modules.
constexpr int kEnlargedPixels = 200'000;

// The largest place read across its bars, line by line.
constexpr size_t kBarLinePixels = 300'000;
// The largest place of dense modules read so.
constexpr size_t kDenseLinePixels = 40'000;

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

// The page found on a camera frame: `toPage` receives the map from the frame to the page cut
// out along its four corners and made upright at the frame's resolution, `pageSize` its size.
// False when no page is found or it covers nearly the whole frame (the frame is then read as
// it is).
bool FindPageTransform(const cv::Mat& image, cv::Mat& toPage, cv::Size& pageSize) {
    cv::RotatedRect rect;
    Contour outline;
    if (!FindDocumentRect(image, DetectionParams{}, rect, outline) || outline.size() < 4) {
        return false;
    }
    const double share =
        static_cast<double>(rect.size.width) * rect.size.height / (image.total() + 1.0);
    if (share > 0.9 || share < 0.02) {
        return false;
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
    const double w = std::max(cv::norm(q[1] - q[0]), cv::norm(q[2] - q[3]));
    const double h = std::max(cv::norm(q[3] - q[0]), cv::norm(q[2] - q[1]));
    if (w < 16 || h < 16 || w * h > 64e6) {
        return false;
    }
    const std::vector<cv::Point2f> target = {{0, 0},
                                             {static_cast<float>(w), 0},
                                             {static_cast<float>(w), static_cast<float>(h)},
                                             {0, static_cast<float>(h)}};
    toPage = cv::getPerspectiveTransform(q, target);
    pageSize = cv::Size(static_cast<int>(w), static_cast<int>(h));
    return true;
}

// The region of the frame `grey`, enlarged `k` times, as a continuous grey picture. On a found
// page it is cut along the page (level and keystone-free); a region off the page is cut as it
// lies, its bars turned upright.
cv::Mat CutRegion(const cv::Mat& grey, const CodeRegion& region, double k, const cv::Mat& toPage,
                  const cv::Size& pageSize) {
    const cv::Rect& where = region.box;
    const int interpolation = k > 1 ? cv::INTER_CUBIC : cv::INTER_LINEAR;
    if (!toPage.empty()) {
        const std::vector<cv::Point2f> corners = {
            {static_cast<float>(where.x), static_cast<float>(where.y)},
            {static_cast<float>(where.br().x), static_cast<float>(where.y)},
            {static_cast<float>(where.br().x), static_cast<float>(where.br().y)},
            {static_cast<float>(where.x), static_cast<float>(where.br().y)}};
        std::vector<cv::Point2f> onPage;
        cv::perspectiveTransform(corners, onPage, toPage);
        // Only a region lying on the page: what was taken for the page may be a box, a table or
        // the code itself.
        const cv::Rect around = cv::boundingRect(onPage);
        const cv::Rect onTheSheet =
            around & cv::Rect(-64, -64, pageSize.width + 128, pageSize.height + 128);
        if (around.width >= 8 && around.height >= 8 &&
            onTheSheet.area() >= 0.9 * static_cast<double>(around.area())) {
            const cv::Matx33d crop(k, 0, -k * around.x, 0, k, -k * around.y, 0, 0, 1);
            cv::Mat out;
            cv::warpPerspective(grey, out, cv::Mat(crop) * toPage,
                                cv::Size(cvRound(around.width * k), cvRound(around.height * k)),
                                interpolation, cv::BORDER_REPLICATE);
            return out;
        }
    }
    // Bars turned by more than a few degrees: the region turned about its centre, enlarged to
    // hold all of it.
    const double a = std::remainder(region.angle, 90.0);
    if (region.bars && std::abs(a) > 4) {
        const cv::Point2f centre(where.x + where.width / 2.0f, where.y + where.height / 2.0f);
        const cv::RotatedRect turned(centre, cv::Size2f(where.size()), static_cast<float>(a));
        const cv::Rect outer = turned.boundingRect();
        cv::Mat m = cv::getRotationMatrix2D(centre, a, k);
        m.at<double>(0, 2) += k * outer.width / 2.0 - centre.x;
        m.at<double>(1, 2) += k * outer.height / 2.0 - centre.y;
        cv::Mat out;
        cv::warpAffine(grey, out, m, cv::Size(cvRound(outer.width * k), cvRound(outer.height * k)),
                       interpolation, cv::BORDER_REPLICATE);
        return out;
    }
    if (k == 1) {
        return grey(where).clone();
    }
    cv::Mat out;
    cv::resize(grey(where), out, cv::Size(), k, k, interpolation);
    return out;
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
// the local threshold (every `lineStep`-th line), zbar on the grey picture, zxing-cpp. False
// when zbar cannot be set up.
bool ScanPicture(const cv::Mat& grey, bool blackAndWhite, const BarcodeReadOptions& options,
                 std::vector<Reading>& readings, BarcodeResults& results, bool& ran,
                 bool boxMean = false, int lineStep = 1) {
    if (options.thresholdPass) {
        cv::Mat scanned;
        if (blackAndWhite) {
            scanned = grey;
        } else {
            // The Gaussian window of 131 pixels costs a third of a second on a camera frame; a
            // box window of the same size thresholds alike at a small part of the cost.
            const int method = boxMean || grey.total() > kLargeImage
                                   ? cv::ADAPTIVE_THRESH_MEAN_C
                                   : cv::ADAPTIVE_THRESH_GAUSSIAN_C;
            cv::adaptiveThreshold(grey, scanned, 255, method, cv::THRESH_BINARY, kThresholdBlock,
                                  kThresholdOffset);
            if (scanned.empty()) {
                return false;
            }
        }
        if (!ScanWithZbar(scanned, 0, readings, lineStep)) {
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

// Small modules: the picture at twice its size, read by zxing-cpp with its local binariser;
// `thorough` adds its global one and zbar on a local threshold whose window suits the
// enlarged modules (a page image's last try; on a camera frame's place they read nothing that
// the local binariser missed).
void ScanEnlarged(const cv::Mat& large, const BarcodeReadOptions& options,
                  std::vector<Reading>& readings, BarcodeResults& results, bool thorough) {
#ifdef TSL_HAVE_ZXING
    if (options.zxingPass) {
        for (const auto binarizer :
             {ZXing::Binarizer::LocalAverage, ZXing::Binarizer::GlobalHistogram}) {
            if (!thorough && binarizer != ZXing::Binarizer::LocalAverage) {
                return;
            }
            // Enlarged on purpose: reducing it again cannot help.
            ScanWithZxing(large, readings, true, true, binarizer, 3, false);
            results = Accepted(readings);
            if (!results.empty()) {
                return;
            }
        }
    }
#endif
    if (thorough && (options.thresholdPass || options.greyPass)) {
        cv::Mat binary;
        cv::adaptiveThreshold(large, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, 31,
                              10);
        ScanWithZbar(binary, 4, readings);
        results = Accepted(readings);
    }
}

} // namespace

namespace {

// Each accepted symbol once, in the order found.
BarcodeResults Distinct(const BarcodeResults& all) {
    BarcodeResults out;
    for (const BarcodeResult& r : all) {
        if (std::none_of(out.begin(), out.end(), [&](const BarcodeResult& o) {
                return o.format == r.format && o.text == r.text;
            })) {
            out.push_back(r);
        }
    }
    return out;
}

// The work of the decoding stages on a camera frame, in thousands of pixels of the threshold
// pass (which costs about as much per pixel as the local threshold and zbar together): each
// stage is tried only while the frame's work stays within kFrameWork, so the dearest frame
// costs about the search and that much decoding, whatever the machine's load.
constexpr double kFrameWork = 1700;
// Per thousand pixels of what each stage reads.
constexpr double kThresholdWork = 1.0; // the place's local threshold and zbar
constexpr double kZxingWork = 0.6;     // zxing-cpp's searching read of a place
constexpr double kGreyWork = 1.1;      // zbar on a place's plain grey picture
constexpr double kEnlargedWork = 1.2;  // a place enlarged twice, read by zxing-cpp
constexpr double kBarLineWork = 2.5;   // a place read across its bars, line by line
// What reading across a place's bars costs besides its pixels: the decoders set up for each
// of its lines.
constexpr double kBarLineSetUpWork = 60;
// The finder search for small QR codes and zxing-cpp's plain read of the whole frame for
// linear codes, each on a 5 megapixel frame.
constexpr double kFinderWork = 250;
constexpr double kWholeLinearWork = 200;

double Work(double rate, size_t pixels) {
    return rate * static_cast<double>(pixels) / 1000.0;
}

// The EAN and UPC readings of a camera frame that no other pass confirmed: their picture read
// again by the other decoder, as it is and, when small, enlarged twice, until it reads the
// same text. The pictures are single places, so this costs little beside the frame's search.
bool ConfirmEanReadings(const BarcodeReadOptions& options, std::vector<Reading>& readings) {
    for (size_t i = 0; i < readings.size(); ++i) {
        const Reading r = readings[i];
        if (!r.camera || !IsEanFamily(r.type) || r.picture.empty() || IsAccepted(r, readings)) {
            continue;
        }
        const auto confirmedBy = [&](size_t from) {
            bool found = false;
            for (size_t k = from; k < readings.size(); ++k) {
                readings[k].camera = true;
                found = found || (readings[k].type == r.type && readings[k].data == r.data);
            }
            return found;
        };
        const bool small = r.picture.total() <= static_cast<size_t>(kEnlargedPixels);
        cv::Mat large;
        if (small) {
            cv::resize(r.picture, large, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
        }
        const size_t from = readings.size();
        if (ByZbar(r)) {
#ifdef TSL_HAVE_ZXING
            if (options.zxingPass) {
                ScanWithZxing(r.picture, readings, false, true, ZXing::Binarizer::LocalAverage, 2,
                              false);
                if (!confirmedBy(from) && small) {
                    ScanWithZxing(large, readings, false, true, ZXing::Binarizer::LocalAverage, 3,
                                  false);
                    confirmedBy(from);
                }
            }
#endif
            continue;
        }
        if (options.greyPass || options.thresholdPass) {
            if (!ScanWithZbar(r.picture, 1, readings)) {
                return false;
            }
            if (confirmedBy(from)) {
                continue;
            }
            cv::Mat binary;
            cv::adaptiveThreshold(r.picture, binary, 255, cv::ADAPTIVE_THRESH_MEAN_C,
                                  cv::THRESH_BINARY, kThresholdBlock, kThresholdOffset);
            if (!ScanWithZbar(binary, 0, readings)) {
                return false;
            }
            if (!confirmedBy(from) && small && !ScanWithZbar(large, 4, readings)) {
                return false;
            }
            confirmedBy(from);
        }
    }
    return true;
}

// A camera frame or a large page: the places that look like a code are found first, and only
// they are decoded, each as it is (on a found page cut along the page, level and
// keystone-free): zbar on the local threshold of every place (every code zbar reads there is
// reported), then, while nothing is confirmed, zxing-cpp place by place until one reads a
// code; then, while nothing is confirmed, the first places of bars read across their bars,
// line by line; then, while nothing has been read, the small QR codes the search cannot see
// (their finder patterns sought at the frame's own resolution), zbar on the plain grey picture
// of the places, one zxing-cpp reading of the whole frame for codes too small for the search
// (linear codes only where the search found places), then the first place, when small,
// enlarged twice for small modules; last, an EAN or UPC reading no other pass confirmed is
// read again by the other decoder. Each stage tries a bounded number of pixels and all of them
// together a bounded work, so a frame full of code-like print costs about as much as one with
// a single large code, and a frame without a code little more than the search.
bool ReadCodeRegions(const cv::Mat& image, const cv::Mat& grey, const BarcodeReadOptions& options,
                     BarcodeResults& results) {
    const std::vector<CodeRegion> regions = LocateCodes(grey);
    cv::Mat toPage;
    cv::Size pageSize;
    if (!regions.empty() && !FindPageTransform(image, toPage, pageSize)) {
        toPage.release();
    }
    // The frame's work so far; the first place's threshold pass is always tried.
    double work = 0;
    const auto affordable = [&](double more) { return work + more <= kFrameWork; };
    const double frameShare = static_cast<double>(grey.total()) / 5e6;
    std::vector<Reading> readings;
    std::vector<cv::Mat> cuts(regions.size());
    // One pass over the places, each cut once when first tried: every pass costs in step with
    // the area, so it tries a few large places, or many small ones, then no more. The threshold
    // pass reports every code it reads; the others stop at the first.
    const auto tryPlaces = [&](const BarcodeReadOptions& pass, size_t passPixels,
                               size_t placePixels, double rate) {
        size_t pixels = 0;
        for (size_t i = 0; i < cuts.size() && (pass.thresholdPass || results.empty()); ++i) {
            if (cuts[i].empty()) {
                cuts[i] = CutRegion(grey, regions[i], 1, toPage, pageSize);
            }
            pixels += cuts[i].total();
            if (i > 0 && pixels > passPixels) {
                break;
            }
            // A place larger than a quarter of the frame (a code run into print, turned) is
            // thresholded and scanned on every second line: its code, if any, is large.
            const int lineStep = pass.thresholdPass && cuts[i].total() > kSparseScanPixels ? 2 : 1;
            const double more = Work(rate, cuts[i].total()) / lineStep;
            if (cuts[i].total() > placePixels ||
                !((pass.thresholdPass && i == 0) || affordable(more))) {
                continue;
            }
            work += more;
            std::vector<Reading> local;
            BarcodeResults found;
            bool ran = false;
            if (!ScanPicture(cuts[i], false, pass, local, found, ran, true, lineStep)) {
                return false;
            }
            for (Reading& r : local) {
                r.camera = true;
                r.picture = cuts[i];
            }
            readings.insert(readings.end(), local.begin(), local.end());
            results = Accepted(readings);
        }
        return true;
    };
    // The readings from `from` on, read from `picture`, as the frame's.
    const auto readFrom = [&](size_t from, const cv::Mat& picture) {
        for (size_t k = from; k < readings.size(); ++k) {
            readings[k].camera = true;
            readings[k].picture = picture;
        }
        results = Accepted(readings);
    };
    BarcodeReadOptions threshold = options, searching = options, plain = options;
    threshold.greyPass = threshold.zxingPass = false;
    searching.thresholdPass = searching.greyPass = false;
    plain.thresholdPass = plain.zxingPass = false;
    if ((threshold.thresholdPass &&
         !tryPlaces(threshold, kCheapPixels, SIZE_MAX, kThresholdWork)) ||
        (searching.zxingPass && !tryPlaces(searching, kDearPixels, SIZE_MAX, kZxingWork))) {
        return false;
    }
    results = Accepted(readings);
    // Linear codes of small modules, read across their bars: the first places of bars, or a
    // small place of dense modules (a short code's bars blurred together with print around
    // them).
    constexpr size_t kBarLinePlaces = 2;
    for (size_t i = 0, tried = 0; i < regions.size() && tried < kBarLinePlaces && results.empty();
         ++i) {
        if (!regions[i].bars && static_cast<size_t>(regions[i].box.area()) > kDenseLinePixels) {
            continue;
        }
        ++tried;
        // A linear code of small modules is small; a large place of bars is print or a
        // large code, read (or not) by the passes before.
        if (static_cast<size_t>(regions[i].box.area()) > kBarLinePixels) {
            continue;
        }
        if (cuts[i].empty()) {
            cuts[i] = CutRegion(grey, regions[i], 1, toPage, pageSize);
        }
        const double more = kBarLineSetUpWork + Work(kBarLineWork, cuts[i].total());
        if (cuts[i].total() > kBarLinePixels || !affordable(more)) {
            continue;
        }
        work += more;
        const bool cutShort = ScanBarLines(cuts[i], options, readings);
        results = Accepted(readings);
        if (!cutShort || !results.empty()) {
            continue;
        }
        // The place's window ended short of the code's ends, as on a code of small modules
        // whose wide spaces part its bars: padded by half its long side across the bars (the
        // place's angle is that of the gradient across them), a tenth along them.
        CodeRegion padded = regions[i];
        const double side = std::max(padded.box.width, padded.box.height);
        const double across = padded.angle * CV_PI / 180;
        const int padX = cvRound(side * (0.5 * std::abs(std::cos(across)) + 0.1));
        const int padY = cvRound(side * (0.5 * std::abs(std::sin(across)) + 0.1));
        padded.box = cv::Rect(padded.box.x - padX, padded.box.y - padY, padded.box.width + 2 * padX,
                              padded.box.height + 2 * padY) &
                     cv::Rect(0, 0, grey.cols, grey.rows);
        const cv::Mat cut = CutRegion(grey, padded, 1, toPage, pageSize);
        const double again = kBarLineSetUpWork + Work(kBarLineWork, cut.total());
        if (cut.total() > kBarLinePixels || !affordable(again)) {
            continue;
        }
        work += again;
        ScanBarLines(cut, options, readings);
        results = Accepted(readings);
    }
#ifdef TSL_HAVE_ZXING
    // Small QR codes: the search is cheap and, its places being small, so are their reads;
    // they are tried even after a large place used up the frame's work.
    if (results.empty() && options.zxingPass) {
        work += kFinderWork * frameShare;
        for (const cv::Rect& place : LocateSmallQrCodes(grey)) {
            CodeRegion qr;
            qr.box = place;
            // Enlarged when small: the modules are, and zxing-cpp's finder needs a few pixels
            // each. A larger place holds larger modules.
            const double k = place.area() <= kEnlargedPixels / 2 ? 2 : 1;
            work += Work(kEnlargedWork, static_cast<size_t>(k * k * place.area()));
            const size_t from = readings.size();
            const cv::Mat cut = CutRegion(grey, qr, k, toPage, pageSize);
            ScanWithZxing(cut, readings, true, false, ZXing::Binarizer::LocalAverage, 3, false);
            readFrom(from, cut);
            if (!results.empty()) {
                break;
            }
        }
    }
#endif
    // zbar on the plain grey picture of the places that are not too large: dearer than
    // zxing-cpp there, it reads a few codes more.
    if (plain.greyPass && results.empty() &&
        !tryPlaces(plain, kDearPixels, options.zxingPass ? kGreyPlacePixels : SIZE_MAX,
                   kGreyWork)) {
        return false;
    }
#ifdef TSL_HAVE_ZXING
    // Without places nothing was tried yet: the whole frame is read for every type.
    if (results.empty() && options.zxingPass &&
        (regions.empty() || affordable(kWholeLinearWork * frameShare))) {
        work += kWholeLinearWork * frameShare;
        // One symbol, the library's own search: several linear codes in one call may abort it.
        const ZXing::ImageView view(grey.data, grey.cols, grey.rows, ZXing::ImageFormat::Lum,
                                    static_cast<int>(grey.step[0]));
        // At the frame's own size only: a code large enough to be read reduced was found by
        // the search. The search for matrix codes over the whole frame costs four times the
        // search for linear ones and, where places were tried, reads about one code in a
        // hundred more: it runs only on a frame where nothing looked like a code.
        ZXing::DecodeHints hints = ZXing::DecodeHints{}.setTryDownscale(false);
        if (!regions.empty()) {
            hints.setFormats(ZXing::BarcodeFormat::LinearCodes);
        }
        const ZXing::Result r = ZXing::ReadBarcode(view, hints);
        if (r.isValid()) {
            readings.push_back(ReadingOf(r, 2));
            // Its picture: the symbol's bounds with a margin of their size.
            std::vector<cv::Point> corners;
            for (const auto& p : r.position()) {
                corners.emplace_back(p.x, p.y);
            }
            cv::Rect around = cv::boundingRect(corners);
            const int margin = std::max(32, std::max(around.width, around.height) / 2);
            around = cv::Rect(around.x - margin, around.y - margin, around.width + 2 * margin,
                              around.height + 2 * margin) &
                     cv::Rect(0, 0, grey.cols, grey.rows);
            readFrom(readings.size() - 1, around.area() > 0 ? grey(around).clone() : cv::Mat());
        }
    }
#endif
    // The first place only: further ones hold small modules too seldom for their cost.
    constexpr size_t kEnlarged = 1;
    int enlarged = 0;
    for (size_t i = 0; i < std::min(regions.size(), kEnlarged) && results.empty(); ++i) {
        // A large place holds no small modules (a code of small modules is small), and
        // enlarged it would cost too much; so would many places together.
        const int area = regions[i].box.area();
        if (area > kEnlargedPixels || (enlarged > 0 && enlarged + area > kEnlargedPixels)) {
            continue;
        }
        const double more = Work(kEnlargedWork, 4 * static_cast<size_t>(area));
        if (!affordable(more)) {
            continue;
        }
        work += more;
        enlarged += area;
        const size_t from = readings.size();
        const cv::Mat cut = CutRegion(grey, regions[i], 2, toPage, pageSize);
        ScanEnlarged(cut, options, readings, results, false);
        readFrom(from, cut);
    }
    if (!ConfirmEanReadings(options, readings)) {
        return false;
    }
    results = Distinct(Accepted(readings));
    return true;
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
        if (!blackAndWhite && grey.total() > kLargeImage) {
            if (!ReadCodeRegions(image, grey, options, results)) {
                results.clear();
                return false;
            }
            return true;
        }
        std::vector<Reading> readings;
        bool ran = false;
        if (!ScanPicture(grey, blackAndWhite, options, readings, results, ran)) {
            return false;
        }
        // Small modules: the places that look like bars, enlarged twice.
        if (results.empty() && !blackAndWhite && ran) {
            for (const cv::Rect& where : BarLikeRegions(grey)) {
                cv::Mat large;
                cv::resize(grey(where), large, cv::Size(), 2.0, 2.0, cv::INTER_CUBIC);
                ScanEnlarged(large, options, readings, results, true);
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

} // namespace tsl
