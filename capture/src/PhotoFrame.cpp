// A photo or scan handed to the capture path as the document camera would hand over a frame.

#include "capture/CaptureJob.h"
#include "imaging/Rotate.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tsl {

namespace {

// Margins are kept as multiples of 4, the nearest one (halves go up), as the preview does.
int MarginOf(int v) {
    if (v < 0) {
        return v;
    }
    const int64_t rounded = (int64_t(v) + 2) / 4 * 4; // 64-bit: no overflow near the int limit
    return static_cast<int>(std::min<int64_t>(rounded, std::numeric_limits<int>::max() / 4 * 4));
}

} // namespace

cv::Mat PhotoAsCameraFrame(const cv::Mat& photo, const CSystemParams& s) {
    cv::Mat frame = photo;
    const Rect full{0, 0, photo.cols, photo.rows};
    const Rect r = ApplyCutMargins(full, MarginOf(s.cutLeft), MarginOf(s.cutTop),
                                   MarginOf(s.cutRight), MarginOf(s.cutBottom));
    if (!(r == full)) {
        ImageList cut;
        if (CropToRect(photo, cut, r.left, r.top, r.Width(), r.Height())) {
            frame = cut.front();
        }
    }
    if (frame.type() == CV_8UC3 && (s.rotation == 90 || s.rotation == 180 || s.rotation == 270)) {
        // The live view's own quarter turn.
        cv::Mat turned = RotateFrame(frame.data, frame.cols, frame.rows, frame.step[0], s.rotation,
                                     cv::Rect(0, 0, frame.cols, frame.rows));
        if (!turned.empty()) {
            frame = turned;
        }
    }
    return frame;
}

} // namespace tsl
