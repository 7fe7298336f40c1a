#include "imaging/DocumentPresence.h"

#include "imaging/DocumentDetect.h"
#include "imaging/MultiDocument.h"

#include <algorithm>
#include <new>

namespace tsl {

namespace {

constexpr double kWorkingSide = 520;

} // namespace

bool IsDocumentPresent(const cv::Mat& frame, const DetectionParams& params, double areaRatio) {
    try {
        if (frame.empty() || frame.depth() != CV_8U || frame.rows < 8 || frame.cols < 8) {
            return false;
        }
        const double frameArea = static_cast<double>(frame.rows) * frame.cols;
        // The finders are made for a working picture of about 500 pixels across (a fifth of
        // a camera frame). Smart shooting passes frames already reduced to a fifth: reducing
        // those by a fifth again would leave too few pixels to see a card, so they are
        // searched at their own size.
        DetectionParams working = params;
        const double longSide = std::max(frame.cols, frame.rows);
        working.scale = std::clamp(kWorkingSide / longSide, params.scale, 1.0);
        cv::RotatedRect rect;
        Contour outline;
        if (!FindDocumentRect(frame, working, rect, outline) ||
            !(static_cast<double>(rect.size.width) * rect.size.height / frameArea > areaRatio)) {
            return false;
        }
        // The page finder takes whatever encloses strong edges; a document must also have a
        // document's shape.
        DetectionParams shape = working;
        shape.multiShare = std::min(params.multiShare, areaRatio);
        std::vector<cv::RotatedRect> documents;
        FindDocumentRects(frame, shape, documents);
        for (const cv::RotatedRect& d : documents) {
            if (static_cast<double>(d.size.width) * d.size.height / frameArea > areaRatio / 2) {
                return true;
            }
        }
        return false;
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace tsl
