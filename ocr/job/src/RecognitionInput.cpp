// The page image a recognition job works on: a camera frame through the processing chain.

#include "imaging/ProcessingChain.h"
#include "ocr/OcrJob.h"

#include <new>

namespace tsl {

cv::Mat ProcessForRecognition(const CSystemParams& recognitionSettings, const cv::Mat& frame) {
    ImageList images;
    try {
        if (ProcessFrame(recognitionSettings, frame, images) != 0) {
            return {};
        }
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
    return LargestImage(images);
}

} // namespace tsl
