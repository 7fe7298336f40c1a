/*
 * Keeps a rectangle drawn over an image in image-pixel coordinates and lets the mouse create, move
 * and resize it. The canvas passes each event in zoomed-image coordinates together with the
 * current zoom. Points are stored divided by the zoom and multiplied back for hit tests and
 * drawing. While exists_ is false, a press, moves and a release draw a new rectangle. After that,
 * a press inside it or on one of eight handles selects it, and drags then edit it.
 */
#include "widgets/DrawObject.h"

#include "widgets/ImageCanvas.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tsl {

// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
int RoundHalfAway(double v) {
    return static_cast<int>(v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

bool CDrawObject::SetSelected(bool selected) {
    bool previous = selected_;
    selected_ = selected;
    return previous;
}

// The point (x, y) becomes (H-1-y, x) in the turned image, whose width is the old height; in a 4x3
// image (0, 0) goes to (2, 0). Needs the size from before the turn.
void CDrawObject::RotatePointsClockwise(int imageWidth, int imageHeight) {
    for (PointF& p : points_)
        p = {static_cast<float>(imageHeight - 1) - p.y, p.x};
}

// The point (x, y) becomes (y, W-1-x); with W = 4 the corner (3, 0) goes to (0, 0).
void CDrawObject::RotatePointsCounterClockwise(int imageWidth, int imageHeight) {
    for (PointF& p : points_)
        p = {p.y, static_cast<float>(imageWidth - 1) - p.x};
}

void CDrawObject::RotatePointsHalf(int imageWidth, int imageHeight) {
    for (PointF& p : points_)
        p = {static_cast<float>(imageWidth - 1) - p.x, static_cast<float>(imageHeight - 1) - p.y};
}

CTrackRectangle::CTrackRectangle(CImageCanvas* canvas) : canvas_(canvas) {}

// When zoomed out, one screen pixel spans 1/zoom image pixels, so half that span is added; press
// and release round it down. At zoom 0.3 the shift is 1 on press and about 1.67 on moves.
PointF CTrackRectangle::ToFrame(int x, int y, float zoom, bool pressOrRelease) const {
    PointF p{x / zoom, y / zoom};
    if (zoom < 1) {
        const float add = pressOrRelease ? std::floor(0.5f / zoom) : 0.5f / zoom;
        p.x += add;
        p.y += add;
    }
    return p;
}

// Takes the bounding box of the points, so the corners may be stored in any order; returns an
// empty Rect when nothing is drawn.
Rect CTrackRectangle::GetRect() const {
    if (points_.empty())
        return {};
    float minX = points_[0].x, maxX = points_[0].x, minY = points_[0].y, maxY = points_[0].y;
    for (const PointF& p : points_) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return {RoundHalfAway(minX), RoundHalfAway(minY), RoundHalfAway(maxX), RoundHalfAway(maxY)};
}

void CTrackRectangle::SetRect(int left, int top, int right, int bottom) {
    points_ = {{static_cast<float>(left), static_cast<float>(top)},
               {static_cast<float>(right), static_cast<float>(bottom)}};
    exists_ = true;
}

// Same box, multiplied by zoom before rounding: at zoom 2 an edge at 10.4 lands on 21.
Rect CTrackRectangle::ScaledRect(float zoom) const {
    if (points_.empty())
        return {};
    float minX = points_[0].x, maxX = points_[0].x, minY = points_[0].y, maxY = points_[0].y;
    for (const PointF& p : points_) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return {RoundHalfAway(minX * zoom), RoundHalfAway(minY * zoom), RoundHalfAway(maxX * zoom),
            RoundHalfAway(maxY * zoom)};
}

// A rectangle with zero width or height gets a 3 pixel margin instead of 2.
static Rect Enlarged(Rect r) {
    const int m = (r.Width() == 0 || r.Height() == 0) ? 3 : 2;
    return {r.left - m, r.top - m, r.right + m, r.bottom + m};
}

// Handles run clockwise from top-left: 0 top-left, 1 top, 2 top-right, 3 right, 4 bottom-right, 5
// bottom, 6 bottom-left, 7 left; UpdateCursor and MoveOrResize rely on these indices. One is taken
// off right and bottom because they are exclusive.
std::vector<cv::Point> CTrackRectangle::HandleCentres(float zoom) const {
    const Rect R = Enlarged(ScaledRect(zoom));
    const int l = R.left, t = R.top, r = R.right - 1, b = R.bottom - 1;
    const int mx = (l + r) / 2, my = (t + b) / 2;
    return {{l, t}, {mx, t}, {r, t}, {r, my}, {r, b}, {mx, b}, {l, b}, {l, my}};
}

bool CTrackRectangle::Inside(int x, int y, float zoom) const {
    const Rect r = ScaledRect(zoom);
    return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

// Returns 0..7 for a handle within 10 pixels on both axes, otherwise -1 inside or -2 outside. On a
// small rectangle where several handles are that close, the highest index wins.
int CTrackRectangle::HitTest(int x, int y, float zoom) const {
    int hit = Inside(x, y, zoom) ? -1 : -2;
    const std::vector<cv::Point> centres = HandleCentres(zoom);
    for (int i = 0; i < static_cast<int>(centres.size()); ++i) {
        if (std::abs(x - centres[i].x) <= 10 && std::abs(y - centres[i].y) <= 10)
            hit = i;
    }
    return hit;
}

// For -2 nothing is sent; the canvas sets the arrow itself once ClaimsPointer returns false.
void CTrackRectangle::UpdateCursor() {
    switch (hitHandle_) {
    case 0:
    case 4:
        cursor_ = Qt::SizeFDiagCursor;
        break;
    case 2:
    case 6:
        cursor_ = Qt::SizeBDiagCursor;
        break;
    case 1:
    case 5:
        cursor_ = Qt::SizeVerCursor;
        break;
    case 3:
    case 7:
        cursor_ = Qt::SizeHorCursor;
        break;
    case -1:
        cursor_ = Qt::SizeAllCursor;
        break;
    default:
        cursor_ = Qt::ArrowCursor;
        break;
    }
    if (canvas_ && hitHandle_ != -2)
        canvas_->SetCursorShape(cursor_);
}

void CTrackRectangle::Invalidate(const Rect& scaledRect) {
    if (canvas_)
        canvas_->InvalidateScaled(scaledRect);
}

// Before a rectangle exists, a press starts one and returns true. Afterwards a press selects it
// only on the inside or on a handle; a false return lets the canvas deselect and pan.
bool CTrackRectangle::OnLButtonDown(unsigned, int x, int y, float zoom) {
    pressed_ = true;
    lastX_ = x;
    lastY_ = y;
    if (!exists_) {
        points_ = {ToFrame(x, y, zoom, true)};
        cursor_ = Qt::CrossCursor;
        if (canvas_)
            canvas_->SetCursorShape(cursor_);
        Invalidate({});
        return true;
    }
    const int hit = HitTest(x, y, zoom);
    selected_ = hit != -2;
    if (selected_)
        hitHandle_ = hit;
    return selected_;
}

void CTrackRectangle::OnMouseMove(unsigned, int x, int y, float zoom) {
    if (!exists_) {
        cursor_ = Qt::CrossCursor;
        if (canvas_)
            canvas_->SetCursorShape(cursor_);
        if (pressed_ && !points_.empty()) {
            points_ = {points_[0], ToFrame(x, y, zoom, false)};
            Invalidate({});
        }
        return;
    }
    if (pressed_) {
        if (selected_) {
            MoveOrResize(x, y, zoom);
            lastX_ = x;
            lastY_ = y;
        }
        return;
    }
    // Refreshes hitHandle_ while hovering; ClaimsPointer reads it right after this call.
    if (selected_) {
        hitHandle_ = HitTest(x, y, zoom);
        UpdateCursor();
    }
}

void CTrackRectangle::MoveOrResize(int x, int y, float zoom) {
    if (points_.empty())
        return;
    // The delta is in image pixels: at zoom 2 a 6 pixel move shifts an edge by 3.
    const float dx = (x - lastX_) / zoom;
    const float dy = (y - lastY_) / zoom;
    float minX = points_[0].x, maxX = points_[0].x, minY = points_[0].y, maxY = points_[0].y;
    for (const PointF& p : points_) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    switch (hitHandle_) {
    case 0:
        minX += dx;
        minY += dy;
        break;
    case 1:
        minY += dy;
        break;
    case 2:
        maxX += dx;
        minY += dy;
        break;
    case 3:
        maxX += dx;
        break;
    case 4:
        maxX += dx;
        maxY += dy;
        break;
    case 5:
        maxY += dy;
        break;
    case 6:
        minX += dx;
        maxY += dy;
        break;
    case 7:
        minX += dx;
        break;
    case -1:
        minX += dx;
        maxX += dx;
        minY += dy;
        maxY += dy;
        break;
    default:
        return;
    }
    points_ = {{minX, minY}, {maxX, maxY}};
    // The repaint area grows by the distance moved, which covers the old position, plus the scaled
    // line width (at least 4) and 1. A 5 pixel move with lineWidth 1 at zoom 2 gives 5 + 4 + 1 =
    // 10.
    const int margin = std::max(std::abs(x - lastX_), std::abs(y - lastY_)) +
                       std::max(RoundHalfAway(lineWidth * zoom), 4) + 1;
    Rect r = ScaledRect(zoom);
    Invalidate({r.left - margin, r.top - margin, r.right + margin, r.bottom + margin});
}

// Release fixes the second corner; the new rectangle starts selected with no handle picked.
void CTrackRectangle::OnLButtonUp(unsigned, int x, int y, float zoom) {
    if (!exists_ && pressed_ && !points_.empty()) {
        points_ = {points_[0], ToFrame(x, y, zoom, true)};
        exists_ = true;
        selected_ = true;
        hitHandle_ = -2;
    }
    pressed_ = false;
    lastX_ = x;
    lastY_ = y;
}

// Decides whether the pointer belongs to the rectangle rather than to panning: always during
// creation, never while unselected, and otherwise when it is inside or on a handle.
bool CTrackRectangle::ClaimsPointer(int x, int y, float zoom) {
    if (!exists_)
        return true;
    if (!selected_)
        return false;
    if (Inside(x, y, zoom))
        return true;
    return hitHandle_ != -2;
}

void CTrackRectangle::Draw(cv::Mat& picture, const Rect& view, float zoom) {
    if (points_.empty() || picture.empty() || picture.type() != CV_8UC3)
        return;
    const Rect R = Enlarged(ScaledRect(zoom));
    const int ox = view.left, oy = view.top;
    const cv::Scalar grey(100, 100, 100);
    // Builds a white overlay with the enlarged rectangle filled grey and outlined in colour. The
    // mask drops only grey pixels, so the inside stays untouched while everything else is mixed
    // with white and the outline with colour. At blendPercent 60 an outside pixel of 100 becomes
    // 0.6*100 + 0.4*255 = 162.
    cv::Mat overlay(picture.size(), CV_8UC3, cv::Scalar(255, 255, 255));
    const cv::Point tl(R.left - ox, R.top - oy), br(R.right - 1 - ox, R.bottom - 1 - oy);
    cv::rectangle(overlay, tl, br, grey, cv::FILLED);
    cv::rectangle(overlay, tl, br, colour, 5);
    cv::Mat mask;
    cv::inRange(overlay, grey, grey, mask);
    cv::bitwise_not(mask, mask);
    const double w = blendPercent / 100.0;
    cv::Mat blended;
    cv::addWeighted(picture, w, overlay, 1.0 - w, 0.0, blended);
    blended.copyTo(picture, mask);
    if (selected_ && exists_)
        DrawHandles(picture, R, ox, oy);
}

void CTrackRectangle::DrawHandles(cv::Mat& picture, const Rect& R, int ox, int oy) {
    const cv::Vec3b blue(255, 0, 0);
    auto put = [&](int x, int y, const cv::Vec3b& c) {
        x -= ox;
        y -= oy;
        if (x >= 0 && y >= 0 && x < picture.cols && y < picture.rows)
            picture.at<cv::Vec3b>(y, x) = c;
    };
    // dotted outline
    for (int x = R.left; x < R.right; x += 2) {
        put(x, R.top, blue);
        put(x, R.bottom - 1, blue);
    }
    for (int y = R.top; y < R.bottom; y += 2) {
        put(R.left, y, blue);
        put(R.right - 1, y, blue);
    }
    const Rect r0 = R;
    const int l = r0.left, t = r0.top, r = r0.right - 1, b = r0.bottom - 1;
    const int mx = (l + r) / 2, my = (t + b) / 2;
    handlePoints_ = {{l, t}, {mx, t}, {r, t}, {r, my}, {r, b}, {mx, b}, {l, b}, {l, my}};
    for (const cv::Point& c : handlePoints_) {
        for (int y = c.y - 4; y <= c.y + 4; ++y)
            for (int x = c.x - 4; x <= c.x + 4; ++x) {
                const bool border = y == c.y - 4 || y == c.y + 4 || x == c.x - 4 || x == c.x + 4;
                put(x, y, border ? blue : cv::Vec3b(255, 255, 255));
            }
    }
}

} // namespace tsl
