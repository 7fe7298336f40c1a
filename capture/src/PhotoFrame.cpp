// A photo or scan handed to the capture path as the document camera would hand over a frame.

#include "capture/CaptureJob.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tsl {

namespace {

// Margins are kept as multiples of 4, the nearest one (halves go up), as the preview does.
int MarginOf(int v) {
    return v < 0 ? v : static_cast<int>(v * 0.25 + 0.5) * 4;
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
        // Through the frame raster, which turns the picture the way the live view does.
        const size_t row = static_cast<size_t>(frame.cols) * 3;
        std::vector<uint8_t> packed(row * static_cast<size_t>(frame.rows));
        for (int y = 0; y < frame.rows; ++y) { // bottom row first
            std::memcpy(packed.data() + row * static_cast<size_t>(frame.rows - 1 - y), frame.ptr(y),
                        row);
        }
        CBottomUpRaster raster;
        if (raster.SetRotated(packed.data(), frame.cols, frame.rows, s.rotation)) {
            cv::Mat turned = raster.Crop();
            if (!turned.empty()) {
                frame = turned;
            }
        }
    }
    return frame;
}

} // namespace tsl
