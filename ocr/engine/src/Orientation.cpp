/*
 * Estimates which quarter turn makes a page image read upright. It crops, binarises and traces ink
 * blobs, then asks the classifier how well each roughly square blob matches in four rotations and
 * favours the turn with the lowest distance. A single blob with a clear, low distance decides at
 * once. Otherwise up to five acceptable blobs have their four distances summed, and the smallest
 * sum wins. The result is 0, 90, 180 or 270; on every false return `angle` is left at 0.
 */
#include "ocr/Orientation.h"

#include <opencv2/imgproc.hpp>

#include <vector>

namespace tsl {

namespace {

// Best distance of one version of a box; `fallback` when the classifier refuses it.
double BestDistance(COCRInterface& engine, const cv::Mat& image, double fallback) {
    // Recognize receives only a data pointer with cols and rows, so the pixels must be packed
    // without row gaps; a box cut out of a larger image is not packed that way and is cloned.
    const cv::Mat px = image.isContinuous() ? image : image.clone();
    char codes[3] = {0, 0, 0};
    double distance = fallback;
    if (!engine.Recognize(px.data, px.cols, px.rows, codes, 1, &distance)) {
        return fallback;
    }
    return distance;
}

} // namespace

bool OrientationDetector::DetectOrientation(const cv::Mat& image, int& angle) const {
    angle = 0;
    if (image.empty() || !classifier) {
        return false;
    }
    try {
        cv::Rect roi(0, 0, image.cols, image.rows);
        // Drops a 30-pixel strip on the left and on the top only where that side exceeds 60
        // pixels: a 100 x 80 image gives the region x 30, y 30, 70 x 50, while a side of 60 or
        // less is kept whole.
        if (image.cols > 60) {
            roi.x = 30;
            roi.width = image.cols - 30;
        }
        if (image.rows > 60) {
            roi.y = 30;
            roi.height = image.rows - 30;
        }
        cv::Mat grey;
        if (image.channels() > 1) {
            cv::cvtColor(image(roi), grey,
                         image.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        } else {
            grey = image(roi).clone();
        }
        if (grey.depth() != CV_8U) {
            return false;
        }
        // Boxes are cut from this inverted grey image, so ink is bright in what the classifier
        // receives.
        const cv::Mat inverted = 255 - grey;
        cv::Mat marks;
        cv::adaptiveThreshold(grey, marks, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY,
                              31, thresholdOffset);
        // Inverting the threshold result makes dark ink 255, the foreground that findContours
        // traces.
        marks = 255 - marks;
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(marks, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);

        double sums[4] = {0, 0, 0, 0};
        int counted = 0;
        for (const auto& contour : contours) {
            const cv::Rect box = cv::boundingRect(contour);
            // Keeps boxes of at least minBoxArea whose width/height and height/width both reach
            // minBoxAspect, i.e. near-square ones; zero sides are rejected before either division
            // is reached.
            if (box.width * box.height < minBoxArea || box.height == 0 || box.width == 0 ||
                float(box.width) / float(box.height) < minBoxAspect ||
                float(box.height) / float(box.width) < minBoxAspect) {
                continue;
            }
            const cv::Mat cut = inverted(box);
            cv::Mat r90, r180, r270;
            cv::rotate(cut, r90, cv::ROTATE_90_COUNTERCLOCKWISE);
            cv::rotate(cut, r180, cv::ROTATE_180);
            cv::rotate(cut, r270, cv::ROTATE_90_CLOCKWISE);
            // Index i is the box turned i quarter turns counter-clockwise, and i times 90 becomes
            // the angle; only the unturned box falls back to 1.0 when refused, the turned ones to
            // 0.0.
            const double d[4] = {
                BestDistance(*classifier, cut, 1.0), BestDistance(*classifier, r90, 0.0),
                BestDistance(*classifier, r180, 0.0), BestDistance(*classifier, r270, 0.0)};
            int bestIndex = 0;
            double best = d[0];
            for (int i = 1; i < 4; ++i) {
                if (d[i] < best) {
                    best = d[i];
                    bestIndex = i;
                }
            }
            // The runner-up is the nearest of the other three turns. A turn that ties with the
            // best counts too: a character that looks the same half a turn round (中, 田)
            // cannot tell 90 from 270, and such a box must not decide.
            double second = 1.0;
            for (int i = 0; i < 4; ++i) {
                if (i != bestIndex && d[i] >= best && d[i] < second) {
                    second = d[i];
                }
            }
            // Skips weak or ambiguous boxes: best 0.25 with runner-up 0.28 gives a ratio of 0.89,
            // above 0.85, so the box is ignored; the zero test also keeps the division defined.
            if (best > 0.32 || second <= 0 || best / second > 0.85) {
                continue;
            }
            // A clearly matched box decides alone: best 0.1 with runner-up 0.3 gives a ratio of
            // 0.33, below 0.4, and returns at once without summing.
            if (best < 0.2 && best / second < 0.4) {
                angle = bestIndex * 90;
                return true;
            }
            for (int i = 0; i < 4; ++i) {
                sums[i] += d[i];
            }
            // At most five accepted boxes feed the sums.
            if (++counted == 5) {
                break;
            }
        }
        if (counted == 0) {
            return false;
        }
        int bestIndex = 0;
        // Equal sums keep the lower angle, since only a strictly smaller sum replaces the current
        // best.
        for (int i = 1; i < 4; ++i) {
            if (sums[i] < sums[bestIndex]) {
                bestIndex = i;
            }
        }
        angle = bestIndex * 90;
        return true;
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace tsl
