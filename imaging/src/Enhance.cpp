/*
 * Binarises, cleans and evens out pictures of documents: BinariseDocument decides paper (255) or
 * ink (0) per pixel, RemoveNoise whitens small black specks, ClearBorderBlack whitens black
 * regions reached from the picture's edge, and AdaptiveBinarise wraps Gaussian adaptive
 * thresholding. The CImageProcess methods change brightness: NormalisePaperWhite scales the whole
 * picture from the measured paper level, and RemoveShadow lifts the paper towards 245 using an ink
 * mask from AdaptiveBinarise then ClearBorderBlack. Both black tests share kBlackBelow. Library
 * failures and failed allocations are caught: results become empty, false or the input picture.
 */
#include "imaging/Enhance.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace tsl {

namespace {

// Grey values below this count as black in RemoveNoise and ClearBorderBlack.
constexpr uchar kBlackBelow = 125;

// A one-channel picture is returned as the same cv::Mat, sharing its data; four channels are read
// as BGRA, others as BGR.
cv::Mat GreyOf(const cv::Mat& image) {
    if (image.channels() == 1) {
        return image;
    }
    cv::Mat grey;
    cv::cvtColor(image, grey, image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
    return grey;
}

// cv::resize by a factor, at least one pixel each way.
cv::Mat Reduce(const cv::Mat& image, double f) {
    cv::Mat out;
    const int cols = std::max(1, static_cast<int>(std::lround(image.cols * f)));
    const int rows = std::max(1, static_cast<int>(std::lround(image.rows * f)));
    // When the factor rounds a side to 0 pixels, the explicit size clamped to 1 is used. Example:
    // 4 x 40 at 0.1 gives lround(0.4) = 0 columns, so the result is 1 x 4.
    if (static_cast<int>(std::lround(image.cols * f)) >= 1 &&
        static_cast<int>(std::lround(image.rows * f)) >= 1) {
        cv::resize(image, out, cv::Size(), f, f, cv::INTER_LINEAR);
    } else {
        cv::resize(image, out, cv::Size(cols, rows), 0, 0, cv::INTER_LINEAR);
    }
    return out;
}

} // namespace

cv::Mat BinariseDocument(const cv::Mat& image, int kernelSize, int block, double k) {
    if (image.empty()) {
        return {};
    }
    try {
        const cv::Mat g = GreyOf(image);

        // Background decision: darker than the local paper by more than the Otsu level of the
        // differences.
        cv::Mat small = Reduce(g, 0.1);
        cv::Mat median;
        // Kernel grows with `block`, odd, at least 3, on the tenth-size picture: block 101 gives
        // 11, roughly 110 full-size pixels.
        cv::medianBlur(small, median, std::max(3, (block / 20) * 2 + 1));
        cv::Mat diff;
        cv::absdiff(small, median, diff);
        // Only the Otsu level is kept; `diff` is overwritten with its binary mask and not used
        // again.
        const int t = static_cast<int>(
            cv::threshold(diff, diff, 0, 255, cv::THRESH_OTSU | cv::THRESH_BINARY));
        cv::Mat bg;
        // The paper estimate is brought back to full size, then lowered by the Otsu level to give
        // the darkness a pixel may reach and still be paper.
        cv::resize(median, bg, g.size(), 0, 0, cv::INTER_LINEAR);
        cv::subtract(bg, cv::Scalar(t), bg); // saturates at 0
        // Not below the background level is paper: on an evenly lit page the differences can all
        // be 0 (level 0), and a strict comparison would then turn the whole paper black.
        cv::Mat a;
        cv::compare(g, bg, a, cv::CMP_GE);

        // Local-contrast decision.
        cv::Mat blurred;
        // Local range of the blurred picture: max minus min over an n x n square; the constant
        // border value adds nothing to either.
        cv::GaussianBlur(g, blurred, cv::Size(5, 5), 0, 0, cv::BORDER_DEFAULT);
        const int n = std::max(1, kernelSize);
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(n, n));
        cv::Mat mx, mn;
        cv::dilate(blurred, mx, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                   cv::morphologyDefaultBorderValue());
        cv::erode(blurred, mn, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
                  cv::morphologyDefaultBorderValue());
        cv::Mat contrast;
        cv::addWeighted(mx, 1, mn, -1, 0, contrast);
        cv::Mat high;
        // `high` marks pixels whose local range exceeds its Otsu level, where the contrast test
        // decides.
        cv::threshold(contrast, high, 0, 255, cv::THRESH_OTSU | cv::THRESH_BINARY);
        cv::Mat kc;
        contrast.convertTo(kc, CV_8U, k, 0); // rounded and saturated
        cv::Mat level;
        // Worked example: max 200, min 100, k 0.5 gives level 150, so 160 is paper and 140 ink.
        cv::subtract(mx, kc, level);
        cv::Mat l;
        cv::compare(g, level, l, cv::CMP_GT);

        // (L and H) or (A and not H)
        cv::Mat result;
        cv::bitwise_and(l, high, result);
        cv::Mat notHigh;
        cv::bitwise_not(high, notHigh);
        // `a` is overwritten here, so the background decision only counts where `high` is 0.
        cv::bitwise_and(a, notHigh, a);
        cv::bitwise_or(result, a, result);
        return result;
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// False for a picture with more than one channel; a non-positive size or an empty picture leaves
// it unchanged and returns true.
bool RemoveNoise(cv::Mat& image, int size) {
    if (image.channels() != 1) {
        return false;
    }
    if (size <= 0 || image.empty()) {
        return true;
    }
    try {
        // 8-connected black components; those with fewer than `size` pixels become white.
        cv::Mat black = image < kBlackBelow;
        cv::Mat labels, stats, centroids;
        // Label 0 is the non-black background, so the loop starts at 1.
        const int count =
            cv::connectedComponentsWithStats(black, labels, stats, centroids, 8, CV_32S);
        std::vector<uchar> small(static_cast<size_t>(count), 0);
        bool any = false;
        for (int i = 1; i < count; ++i) {
            // With size 10, a 3-pixel speck is whitened and a 10-pixel stroke stays.
            if (stats.at<int>(i, cv::CC_STAT_AREA) < size) {
                small[static_cast<size_t>(i)] = 1;
                any = true;
            }
        }
        // No small component: the picture is left untouched.
        if (!any) {
            return true;
        }
        for (int y = 0; y < image.rows; ++y) {
            const int* lab = labels.ptr<int>(y);
            uchar* row = image.ptr<uchar>(y);
            for (int x = 0; x < image.cols; ++x) {
                if (lab[x] != 0 && small[static_cast<size_t>(lab[x])]) {
                    row[x] = 255;
                }
            }
        }
        return true;
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Seeds are visited top row, bottom row, left column, right column; a seed already whitened by an
// earlier flood returns at once.
bool ClearBorderBlack(cv::Mat& image) {
    if (image.empty() || image.channels() != 1 || image.depth() != CV_8U) {
        return false;
    }
    const int R = image.rows;
    const int C = image.cols;
    std::vector<cv::Point> stack;
    // Pixels more than 50 from every side are interior and are not filled; a picture 102 pixels or
    // less on a side has no interior, so black connected to the edge anywhere is whitened.
    auto interior = [R, C](int x, int y) { return x > 50 && x < C - 50 && y > 50 && y < R - 50; };
    auto flood = [&](int sx, int sy) {
        if (image.at<uchar>(sy, sx) >= kBlackBelow) {
            return;
        }
        image.at<uchar>(sy, sx) = 255;
        // One stack serves every seed and is cleared per flood, keeping its storage.
        stack.clear();
        stack.emplace_back(sx, sy);
        while (!stack.empty()) {
            const cv::Point p = stack.back();
            stack.pop_back();
            for (int x = p.x - 1; x <= p.x + 1; ++x) {
                if (x < 0 || x >= C) {
                    continue;
                }
                for (int y = p.y - 1; y <= p.y + 1; ++y) {
                    if (y < 0 || y >= R) {
                        continue;
                    }
                    if (interior(x, y)) {
                        break; // the rest of this column lies inside
                    }
                    uchar& v = image.at<uchar>(y, x);
                    if (v < kBlackBelow) {
                        v = 255;
                        stack.emplace_back(x, y);
                    }
                }
            }
        }
    };
    for (int x = 0; x < C; ++x) {
        flood(x, 0);
    }
    for (int x = 0; x < C; ++x) {
        flood(x, R - 1);
    }
    for (int y = 0; y < R; ++y) {
        flood(0, y);
    }
    for (int y = 0; y < R; ++y) {
        flood(C - 1, y);
    }
    return true;
}

void AdaptiveBinarise(const cv::Mat& image, int block, int offset, cv::Mat& out) {
    if (image.empty()) {
        return;
    }
    const cv::Mat grey = GreyOf(image);
    // Block made at least 3 and odd: 4 becomes 5, 0 becomes 3. `out` is left untouched for an
    // empty picture.
    if (block < 3) {
        block = 3;
    }
    block |= 1;
    cv::adaptiveThreshold(grey, out, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY, block,
                          offset);
}

void CImageProcess::NormalisePaperWhite(const cv::Mat& image, cv::Mat& out, int target) const {
    if (image.empty()) {
        return;
    }
    try {
        const cv::Mat g = GreyOf(image);
        const cv::Mat s = Reduce(g, 0.2);
        cv::Mat paper;
        // Pixels above the Otsu level of the fifth-size picture are taken for paper and measured.
        cv::threshold(s, paper, 0, 255, cv::THRESH_OTSU | cv::THRESH_BINARY);
        cv::Scalar mean, stddev;
        cv::meanStdDev(s, mean, stddev, paper);
        const double denominator = mean[0] + stddev[0];
        // Paper already white, or nothing measurable (no paper pixels, an all-black page): keep.
        if (mean[0] > target || !(denominator > 0)) {
            out = image;
            return;
        }
        cv::Mat result;
        // Scales by target / (mean + stddev), saturating. Example: mean 180, stddev 20, target 230
        // gives 1.15, so 200 becomes 230.
        image.convertTo(result, image.type(), target / denominator, 0);
        out = result;
    } catch (const cv::Exception&) {
        out = image;
    } catch (const std::bad_alloc&) {
        out = image;
    }
}

void CImageProcess::RemoveShadow(const cv::Mat& image, cv::Mat& out, int a) const {
    if (image.empty()) {
        return;
    }
    // A threshold outside 0...255 falls back to 50.
    if (a < 0 || a > 255) {
        a = 50;
    }
    try {
        const bool colour = image.channels() >= 3;
        cv::Mat v;
        std::vector<cv::Mat> hsv;
        if (!colour) {
            v = image.channels() == 1 ? image : GreyOf(image);
        } else {
            cv::Mat bgr = image;
            if (image.channels() == 4) {
                cv::cvtColor(image, bgr, cv::COLOR_BGRA2BGR);
            }
            std::vector<cv::Mat> ch;
            cv::split(bgr, ch);
            cv::Mat mn;
            cv::min(ch[0], ch[1], mn);
            cv::min(mn, ch[2], mn);
            cv::Mat conv;
            cv::cvtColor(bgr, conv, cv::COLOR_BGR2HSV);
            cv::split(conv, hsv);
            v = hsv[2];
            cv::Mat chroma, colourMask;
            // V is the largest channel, so this is max minus min; where it is at most `a`, hue and
            // saturation are zeroed and the pixel becomes grey. Example: a 50, BGR (200, 190, 180)
            // gives 20, so grey.
            cv::absdiff(v, mn, chroma);
            cv::threshold(chroma, colourMask, a, 255, cv::THRESH_BINARY);
            cv::bitwise_and(hsv[0], colourMask, hsv[0]);
            cv::bitwise_and(hsv[1], colourMask, hsv[1]);
        }

        // Background brightness: median of a reduced copy, scaled back.
        cv::Mat small = Reduce(v, 0.2);
        // A 21-pixel median on the fifth-size picture spans about 105 full-size pixels, wider than
        // strokes of ink.
        cv::medianBlur(small, small, 21);
        cv::Mat background;
        cv::resize(small, background, v.size(), 0, 0, cv::INTER_LINEAR);

        // Ink mask: 255 paper, 0 ink.
        cv::Mat h;
        AdaptiveBinarise(v, 15, 10, h);
        // Dark regions touching the edge become paper in the mask, so they are lifted rather than
        // kept.
        ClearBorderBlack(h);

        // Paper lifted so that the background reaches 245; ink kept as it is.
        cv::Mat lift;
        // Saturates at 0, so a background brighter than 245 is not darkened. Example: background
        // 180 gives 65, lifting paper at 185 to 250.
        cv::subtract(cv::Scalar(245), background, lift);
        cv::Mat w;
        cv::add(v, lift, w);
        cv::bitwise_and(w, h, w);
        cv::Mat inkMask;
        cv::bitwise_not(h, inkMask);
        cv::Mat k;
        cv::bitwise_and(v, inkMask, k);
        cv::Mat value;
        // The mask is 0 or 255, so the lifted paper and the untouched ink never overlap and the
        // sum takes one of them per pixel.
        cv::add(w, k, value);

        if (!colour) {
            out = value;
            return;
        }
        // Only the value channel changes; hue and saturation stay as masked above.
        hsv[2] = value;
        cv::Mat merged, result;
        cv::merge(hsv, merged);
        cv::cvtColor(merged, result, cv::COLOR_HSV2BGR);
        out = result;
    } catch (const cv::Exception&) {
        out = image;
    } catch (const std::bad_alloc&) {
        out = image;
    }
}

} // namespace tsl
