// The live outline uses the document detector of the imaging library when it is built in.

#include "CameraInternal.h"

namespace tsl::detail {

CShowVideoThread::OutlineDetector DefaultOutlineDetector() {
    return {};
}

} // namespace tsl::detail
