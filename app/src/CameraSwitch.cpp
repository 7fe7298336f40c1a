/*
 * Plain arithmetic for the camera switch: the order of views, moving a crop rectangle to a new
 * resolution, placing the side-by-side previews and the pixel test for the dual view.
 */
#include "CameraSwitch.h"

#include <algorithm>
#include <cmath>

namespace tsl {

CameraView NextCameraView(CameraView current) {
    switch (current) {
    case CameraView::Document:
        return CameraView::Portrait;
    case CameraView::Portrait:
        return CameraView::Both;
    case CameraView::Both:
    default:
        return CameraView::Document;
    }
}

// Example: (100, 50, 300, 200) from 640 x 480 to 1280 x 720 gives fx 2, fy 1.5 and (200, 75, 600,
// 300).
Rect ScaleCropRectToSize(const Rect& rect, int oldWidth, int oldHeight, int newWidth,
                         int newHeight) {
    if (rect.left == rect.right || rect.top == rect.bottom || oldWidth <= 0 || oldHeight <= 0 ||
        newWidth <= 0 || newHeight <= 0)
        return rect;
    const double fx = static_cast<double>(newWidth) / oldWidth;
    const double fy = static_cast<double>(newHeight) / oldHeight;
    auto sx = [&](int x) { return std::clamp(static_cast<int>(std::lround(x * fx)), 0, newWidth); };
    auto sy = [&](int y) {
        return std::clamp(static_cast<int>(std::lround(y * fy)), 0, newHeight);
    };
    return {sx(rect.left), sy(rect.top), sx(rect.right), sy(rect.bottom)};
}

void DualViewRects(const QRect& view, QRect& portrait, QRect& document) {
    const int width = std::min(kPortraitInsetWidth, view.width());
    const int height = std::min(kPortraitInsetHeight, view.height());
    // right() is left + width − 1, hence the +1. In an 800 x 600 view the inset is x 650–799, y
    // 0–138, shrunk to (651, 1) 148 x 137; the document gets y 139 onward, 461 high.
    portrait = QRect(view.right() + 1 - width, view.top(), width, height).adjusted(1, 1, -1, -1);
    document =
        QRect(view.left(), view.top() + height, view.width(), std::max(0, view.height() - height));
}

// Products are taken in long long so large sizes cannot overflow; exactly 320 x 240 is not too
// large.
bool PortraitTooLargeForDualView(int width, int height) {
    return static_cast<long long>(width) * height >
           static_cast<long long>(kDualViewPortraitWidth) * kDualViewPortraitHeight;
}

} // namespace tsl
