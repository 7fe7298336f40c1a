// The live outline uses the document detector of the imaging library.

#include "CameraInternal.h"
#include "imaging/DocumentDetect.h"
#include "imaging/MultiDocument.h"

namespace tsl::detail {

// In multi mode the detector returns every box found, and in single mode at most one. A failed
// detection or any caught exception yields an empty list, so callers must handle zero boxes.
CShowVideoThread::OutlineDetector DefaultOutlineDetector() {
    return [](const cv::Mat& frame, bool multi) {
        std::vector<cv::RotatedRect> boxes;
        try {
            if (multi) {
                if (!FindDocumentRects(frame, DetectionParams{}, boxes)) {
                    boxes.clear();
                }
            } else {
                cv::RotatedRect rect;
                Contour outline;
                if (FindDocumentRect(frame, DetectionParams{}, rect, outline)) {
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
