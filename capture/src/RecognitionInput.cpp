// The page image a recognition job works on: a camera frame through the processing chain.

#include "capture/CaptureJob.h"
#include "capture/ProcessingChain.h"
#include "core/Guard.h"
#include "ocr/OcrJob.h"

namespace tsl {

cv::Mat ProcessForRecognition(const CSystemParams& recognitionSettings, const cv::Mat& frame) {
    return Guarded(
        [&] {
            ImageList images;
            return ProcessFrame(recognitionSettings, frame, images) == 0 ? LargestImage(images)
                                                                         : cv::Mat();
        },
        cv::Mat());
}

} // namespace tsl
