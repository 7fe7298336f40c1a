// The live outline uses the document detector of the imaging library.

#include "CameraInternal.h"
#include "imaging/DocumentDetect.h"
#include "imaging/MultiDocument.h"

namespace tsl::detail {

CShowVideoThread::OutlineDetector DefaultOutlineDetector() {
    return [](const cv::Mat& frame, bool multi) {
        std::vector<cv::RotatedRect> boxes;
        try {
            if (multi) {
                if (!FindDocumentRects(frame, 9, 3, 0.2, 0.03, 8.0, boxes)) {
                    boxes.clear();
                }
            } else {
                cv::RotatedRect rect;
                Contour outline;
                if (FindDocumentRect(frame, 9, 3, 8.0, 0.2, rect, outline)) {
                    boxes.push_back(rect);
                }
            }
        } catch (const cv::Exception&) {
            boxes.clear();
        } catch (const std::bad_alloc&) {
            boxes.clear();
        }
        return boxes;
    };
}

} // namespace tsl::detail
