#pragma once
// The rules of the camera switch ("切换"): document view -> portrait view -> both side by side
// -> document view. The camera controller applies them; here are the parts that are plain
// arithmetic, so that they can be checked on their own.

#include "core/Rect.h"

#include <QRect>

namespace tsl {

// Which cameras the live view shows.
enum class CameraView {
    Document, // the document camera alone
    Portrait, // the portrait camera alone
    Both,     // the document camera with the portrait camera as an inset at the top right
};

// The portrait inset of the side-by-side view, in pixels.
inline constexpr int kPortraitInsetWidth = 150;
inline constexpr int kPortraitInsetHeight = 139;
// Side by side, the portrait camera streams at most this many pixels (320 x 240): two cameras
// on one USB port share its bandwidth.
inline constexpr int kDualViewPortraitWidth = 320;
inline constexpr int kDualViewPortraitHeight = 240;

// The view that follows `current` when "切换" is pressed.
CameraView NextCameraView(CameraView current);

// A crop rectangle drawn on a picture of oldWidth x oldHeight moved onto a picture of
// newWidth x newHeight of the same scene: scaled by the true factors (rounded), clamped to the
// new picture. An empty rectangle (no width or no height) or an unknown size gives it back as
// it is.
Rect ScaleCropRectToSize(const Rect& rect, int oldWidth, int oldHeight, int newWidth,
                         int newHeight);

// The two previews of the side-by-side view inside the live view's rectangle `view`: the
// portrait inset of 150 x 139 at its top right (1 pixel inside its frame), and the document
// preview below the inset's band, so that the inset hides none of the document picture.
void DualViewRects(const QRect& view, QRect& portrait, QRect& document);

// True when the side-by-side view must reopen the portrait camera smaller: its configured size
// has more pixels than 320 x 240.
bool PortraitTooLargeForDualView(int width, int height);

} // namespace tsl
