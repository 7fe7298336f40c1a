#pragma once
// The one integer rectangle of Tessalune: left, top, right, bottom in picture coordinates
// (y = 0 at the top). Crop rectangles, the live view's tracker and the stored "POSITION" keys
// all use it; where right and bottom are exclusive, Width() and Height() are the sizes.

namespace tsl {

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const Rect&) const = default;
};

} // namespace tsl
