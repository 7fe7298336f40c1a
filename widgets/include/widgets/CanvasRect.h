#pragma once
// Integer rectangle (left, top, right, bottom; right and bottom exclusive) used by the live view.

namespace tsl {

struct CanvasRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const CanvasRect&) const = default;
};

} // namespace tsl
