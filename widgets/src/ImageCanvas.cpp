/*
 * Holds the current frame as a 3-channel image and shows it at a zoom, using three rectangles.
 * clientRect is the widget area, viewRect is the visible part of the zoomed image in its own
 * pixels, and displayRect is where that part sits in the client. Layout and ClampView set these,
 * Render cuts and scales exactly viewRect into scaled, and Compose draws the optional rectangle
 * tool on a copy for painting. Mouse input is converted to zoomed-image coordinates for the tool
 * or used to pan, and the wheel steps the zoom. A scale of -1 marks an image that still needs
 * fitting.
 */
#include "widgets/ImageCanvas.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tsl {

CImageCanvas::CImageCanvas() = default;
CImageCanvas::~CImageCanvas() = default;

bool CImageCanvas::IsStep(float s) {
    for (float step : kZoomSteps)
        if (s == step)
            return true;
    return false;
}

// Returns the first step larger than s; when none is larger it falls back to entry 10.
static float StepAbove(float s) {
    for (float step : CImageCanvas::kZoomSteps)
        if (step > s)
            return step;
    return CImageCanvas::kZoomSteps[10];
}

int CImageCanvas::ScaledWidth() const {
    return static_cast<int>(std::floor(static_cast<double>(image.cols) * scale));
}

int CImageCanvas::ScaledHeight() const {
    return static_cast<int>(std::floor(static_cast<double>(image.rows) * scale));
}

// Returns the largest scale that shows the whole image, never above 1: a 4000x3000 image in an
// 800x500 client gives min(500/3000, 800/4000) = 0.1667. An empty image or zero width gives 1.
float CImageCanvas::FitScale() const {
    if (image.empty() || clientRect.Width() <= 0)
        return 1.0f;
    float fh = static_cast<float>(clientRect.Height()) / static_cast<float>(image.rows);
    float fw = static_cast<float>(clientRect.Width()) / static_cast<float>(image.cols);
    float f = std::min(fh, fw);
    return f > 1.0f ? 1.0f : f;
}

void CImageCanvas::Repaint(bool erase) {
    if (onRepaint)
        onRepaint(erase);
}

void CImageCanvas::SetCursorShape(Qt::CursorShape shape) {
    if (onCursor)
        onCursor(shape);
}

void CImageCanvas::InvalidateScaled(const Rect&) {
    // The whole display area is cheap to recompose; a partial update would save little.
    Repaint(false);
}

// Places image point (ax, ay) at client point (cx, cy) at scale s; out-of-range values fall back
// to the image centre and the client centre. Along an axis where the zoomed image fits, it is
// centred and fully visible; otherwise it fills the client and scrolls. For example, a 1000x800
// image at scale 2 in an 800x600 client, with both centres, gives a viewRect from 600,500 to
// 1400,1100.
void CImageCanvas::Layout(float s, double ax, double ay, int cx, int cy) {
    if (s < 0)
        s = 1;
    scale = s;
    const int W = image.cols;
    const int H = image.rows;
    if (ax < 0 || ay < 0 || ax >= W || ay >= H) {
        ax = W / 2.0;
        ay = H / 2.0;
    }
    const int CW = clientRect.Width();
    const int CH = clientRect.Height();
    if (cx < 0 || cy < 0 || cx >= CW || cy >= CH) {
        cx = CW / 2;
        cy = CH / 2;
    }
    const int dW = ScaledWidth();
    const int dH = ScaledHeight();
    const int vl = RoundHalfAway(ax * s) - cx;
    const int vt = RoundHalfAway(ay * s) - cy;
    if (dW <= CW && dH <= CH) {
        viewRect = {0, 0, dW, dH};
        int l = (CW - dW) / 2, t = (CH - dH) / 2;
        displayRect = {l, t, l + dW, t + dH};
    } else if (dW >= CW && dH >= CH) {
        displayRect = clientRect;
        viewRect = {vl, vt, vl + CW, vt + CH};
    } else if (dW > CW) {
        viewRect = {vl, 0, vl + CW, dH};
        int t = (CH - dH) / 2;
        displayRect = {0, t, CW, t + dH};
    } else {
        viewRect = {0, vt, dW, vt + CH};
        int l = (CW - dW) / 2;
        displayRect = {l, 0, l + dW, CH};
    }
    ClampView();
}

// Shifts the view back inside the zoomed image along each axis and keeps its size when it fits:
// with limit 2000, left -30 and right 770 become 0 and 800.
void CImageCanvas::ClampView() {
    const int dW = ScaledWidth();
    const int dH = ScaledHeight();
    auto clamp = [](int& a, int& b, int limit) {
        if (a < 0) {
            b -= a;
            a = 0;
            b = std::min(b, limit);
        }
        if (b > limit) {
            a = std::max(0, a - (b - limit));
            b = limit;
        }
    };
    clamp(viewRect.left, viewRect.right, dW);
    clamp(viewRect.top, viewRect.bottom, dH);
}

// Fills scaled with the pixels of viewRect. It is left empty on a failure, or for a scale that is
// neither the fit scale nor a step, and Compose then returns nothing.
void CImageCanvas::Render() {
    scaled.release();
    if (image.empty() || viewRect.Width() <= 0 || viewRect.Height() <= 0)
        return;
    try {
        if (fitMode) {
            const int dW = ScaledWidth(), dH = ScaledHeight();
            if (dW <= 0 || dH <= 0)
                return;
            if (dW == image.cols && dH == image.rows) {
                scaled = image.clone();
            } else {
                // Averaging shrink: an integer box filter first (fast path), then bilinear.
                const int k = std::min(image.cols / dW, image.rows / dH);
                // At scale 0.3 a 4000x3000 image gives k = 3: an area shrink to 1333x1000, then a
                // linear resize to 1200x900.
                cv::Mat src = image;
                if (k >= 2) {
                    cv::resize(image, src, cv::Size(image.cols / k, image.rows / k), 0, 0,
                               cv::INTER_AREA);
                }
                cv::resize(src, scaled, cv::Size(dW, dH), 0, 0,
                           k >= 2 ? cv::INTER_LINEAR : cv::INTER_AREA);
            }
            return;
        }
        if (!IsStep(scale))
            return; // only the steps and the fit scale are rendered
        const double s = scale;
        // At or below 1, the view is mapped back to a source window in the image and shrunk; at
        // exactly 1, nearest-neighbour copies pixels one to one.
        if (scale <= 1.0f) {
            cv::Rect src(RoundHalfAway(viewRect.left / s), RoundHalfAway(viewRect.top / s), 0, 0);
            src.width = std::min(RoundHalfAway(viewRect.right / s), image.cols) - src.x;
            src.height = std::min(RoundHalfAway(viewRect.bottom / s), image.rows) - src.y;
            if (src.width <= 0 || src.height <= 0)
                return;
            cv::resize(image(src), scaled, cv::Size(viewRect.Width(), viewRect.Height()), 0, 0,
                       scale == 1.0f ? cv::INTER_NEAREST : cv::INTER_AREA);
            return;
        }
        // Above 1, the image pixels under the view are enlarged by whole repetition and the view's
        // offset inside the first one is cut away. At scale 3 with viewRect.left 10, the tile
        // starts at column 3 and the crop at 1.
        const int is = static_cast<int>(scale);
        const int sl = viewRect.left / is;
        const int st = viewRect.top / is;
        const int sr = std::min((viewRect.right + is - 1) / is, image.cols);
        const int sb = std::min((viewRect.bottom + is - 1) / is, image.rows);
        if (sr <= sl || sb <= st)
            return;
        cv::Mat big;
        cv::resize(image(cv::Rect(sl, st, sr - sl, sb - st)), big,
                   cv::Size((sr - sl) * is, (sb - st) * is), 0, 0, cv::INTER_NEAREST);
        cv::Rect part(viewRect.left - sl * is, viewRect.top - st * is, viewRect.Width(),
                      viewRect.Height());
        part &= cv::Rect(0, 0, big.cols, big.rows);
        scaled = big(part).clone();
    } catch (const cv::Exception&) {
        scaled.release();
    } catch (const std::bad_alloc&) {
        scaled.release();
    }
}

// Accepts 8-bit frames with 1, 3 or 4 channels and turns them into BGR; any other frame is
// ignored. A new size resets scale to -1, so the image is fitted and laid out again; the same size
// keeps the zoom and view. With adopt the frame's buffer is shared, otherwise an unconverted frame
// is copied.
void CImageCanvas::SetImage(const cv::Mat& frame, bool adopt) {
    if (frame.empty() || frame.depth() != CV_8U)
        return;
    try {
        cv::Mat bgr;
        if (frame.channels() == 1)
            cv::cvtColor(frame, bgr, cv::COLOR_GRAY2BGR);
        else if (frame.channels() == 4)
            cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
        else if (frame.channels() == 3)
            bgr = frame;
        else
            return;
        if (image.empty() || image.cols != bgr.cols || image.rows != bgr.rows)
            scale = -1;
        if (adopt || bgr.data != frame.data) {
            image = bgr; // a converted frame is a fresh buffer already
        } else {
            // never write into the previous buffer: it may have been adopted from its owner
            image = bgr.clone();
        }
        // Counts only frames that got this far.
        ++framesShown;
    } catch (const cv::Exception&) {
        return;
    } catch (const std::bad_alloc&) {
        return;
    }
    if (scale < 0) {
        fitScale = FitScale();
        fitMode = true;
        Layout(fitScale, -1, -1, -1, -1);
        Render();
        Repaint(true);
    } else {
        Render();
        Repaint(false);
    }
}

// Until an image has been fitted, only clientRect changes. Outside fit mode each axis is handled
// on its own: if the zoomed image fits it is centred; otherwise the view keeps its left or top
// edge, takes the new client size, and ClampView pulls it back inside.
void CImageCanvas::Resize(int width, int height) {
    clientRect = {0, 0, std::max(width, 0), std::max(height, 0)};
    if (image.empty() || scale < 0)
        return;
    fitScale = FitScale();
    if (fitMode) {
        Layout(fitScale, -1, -1, -1, -1);
    } else {
        const int CW = clientRect.Width(), CH = clientRect.Height();
        const int dW = ScaledWidth(), dH = ScaledHeight();
        if (dW <= CW) {
            viewRect.left = 0;
            viewRect.right = dW;
            displayRect.left = (CW - dW) / 2;
            displayRect.right = displayRect.left + dW;
        } else {
            viewRect.right = viewRect.left + CW;
            displayRect.left = 0;
            displayRect.right = CW;
        }
        if (dH <= CH) {
            viewRect.top = 0;
            viewRect.bottom = dH;
            displayRect.top = (CH - dH) / 2;
            displayRect.bottom = displayRect.top + dH;
        } else {
            viewRect.bottom = viewRect.top + CH;
            displayRect.top = 0;
            displayRect.bottom = CH;
        }
        ClampView();
    }
    Render();
    Repaint(true);
}

// Mode 1 is the rectangle tool; entering it again keeps the existing rectangle.
void CImageCanvas::EnterRectangleMode() {
    if (mode == 1)
        return;
    mode = 1;
    drawObject = std::make_unique<CTrackRectangle>(this);
    Repaint(false);
}

void CImageCanvas::LeaveRectangleMode() {
    mode = 0;
    drawObject.reset();
    SetCursorShape(Qt::ArrowCursor);
    Repaint(false);
}

// Coordinates are in image pixels; returns false outside rectangle mode.
bool CImageCanvas::SetTrackerRect(int left, int top, int right, int bottom) {
    if (mode != 1 || !drawObject)
        return false;
    drawObject->SetRect(left, top, right, bottom);
    Repaint(false);
    return true;
}

bool CImageCanvas::GetTrackerRect(Rect& rect) const {
    if (mode != 1 || !drawObject)
        return false;
    rect = drawObject->GetRect();
    return true;
}

// rotation counts degrees even without an image. The rectangle's points are turned using the old
// size. The image point at the view centre, mapped the same way, becomes the anchor for the new
// layout, so the same detail stays centred. The fit scale is recomputed because width and height
// swap.
void CImageCanvas::RotateClockwise() {
    rotation = (rotation + 90) % 360;
    if (image.empty())
        return;
    const int W = image.cols, H = image.rows;
    if (drawObject)
        drawObject->RotatePointsClockwise(W, H);
    const double s = scale > 0 ? scale : 1.0;
    const double cx = (viewRect.left + viewRect.right) / 2.0 / s;
    const double cy = (viewRect.top + viewRect.bottom) / 2.0 / s;
    cv::Mat turned;
    cv::rotate(image, turned, cv::ROTATE_90_CLOCKWISE);
    image = turned; // a new buffer: an adopted frame stays untouched
    fitScale = FitScale();
    Layout(fitMode ? fitScale : scale, H - 1 - cy, cx, -1, -1);
    Render();
    Repaint(true);
}

// Works like RotateClockwise, with the point mapping (x, y) to (y, W-1-x).
void CImageCanvas::RotateCounterClockwise() {
    rotation = (rotation + 270) % 360;
    if (image.empty())
        return;
    const int W = image.cols, H = image.rows;
    if (drawObject)
        drawObject->RotatePointsCounterClockwise(W, H);
    const double s = scale > 0 ? scale : 1.0;
    const double cx = (viewRect.left + viewRect.right) / 2.0 / s;
    const double cy = (viewRect.top + viewRect.bottom) / 2.0 / s;
    cv::Mat turned;
    cv::rotate(image, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
    image = turned; // a new buffer: an adopted frame stays untouched
    fitScale = FitScale();
    Layout(fitMode ? fitScale : scale, cy, W - 1 - cx, -1, -1);
    Render();
    Repaint(true);
}

void CImageCanvas::RotateHalf() {
    rotation = (rotation + 180) % 360;
    if (image.empty())
        return;
    const int W = image.cols, H = image.rows;
    if (drawObject)
        drawObject->RotatePointsHalf(W, H);
    const double s = scale > 0 ? scale : 1.0;
    const double cx = (viewRect.left + viewRect.right) / 2.0 / s;
    const double cy = (viewRect.top + viewRect.bottom) / 2.0 / s;
    cv::Mat turned;
    cv::rotate(image, turned, cv::ROTATE_180);
    image = turned; // a new buffer: an adopted frame stays untouched
    fitScale = FitScale();
    Layout(fitMode ? fitScale : scale, W - 1 - cx, H - 1 - cy, -1, -1);
    Render();
    Repaint(true);
}

// Zooms one step around the pointer: the image pixel under it becomes the anchor and stays under
// it. Zooming in goes 0.5 to 1 and 3 to 4; zooming out goes 3 to 2 and 1 to 0.5; the range is
// 0.125 to 8. A scale between steps is first rounded up to the next step. A result below the fit
// scale snaps to it and turns fit mode on: with fit 0.3, zooming out from 0.5 gives 0.3.
void CImageCanvas::Wheel(int x, int y, int delta) {
    if (image.empty() || scale < 0 || !clientRect.Contains(x, y))
        return;
    float s = scale;
    double ax = -1, ay = -1;
    int cx = -1, cy = -1;
    if (displayRect.Contains(x, y)) {
        ax = RoundHalfAway((viewRect.left + x - displayRect.left) / static_cast<double>(s));
        ay = RoundHalfAway((viewRect.top + y - displayRect.top) / static_cast<double>(s));
        cx = x;
        cy = y;
    }
    if (delta <= 0) {
        if (fitMode)
            return;
        // Already at the smallest step with the whole image showing, so there is nothing left to
        // do.
        if (s <= 0.125f && s >= fitScale)
            return;
        if (!IsStep(s))
            s = StepAbove(s);
        s = s >= 2 ? s - 1 : s * 0.5f;
        s = std::max(s, 0.125f);
    } else {
        if (s >= 8)
            return;
        if (IsStep(s))
            s = s >= 1 ? s + 1 : s * 2;
        else
            s = StepAbove(s);
    }
    if (fitScale > s) {
        fitMode = true;
        s = fitScale;
    } else {
        fitMode = false;
    }
    Layout(s, ax, ay, cx, cy);
    Render();
    Repaint(true);
    if (drawObject)
        drawObject->SetScale(s);
}

// sx and sy are the pointer in zoomed-image coordinates, the space the rectangle tool works in.
void CImageCanvas::MouseDown(int x, int y) {
    if (!clientRect.Contains(x, y))
        return;
    dragging = true;
    if (mode == 1 && drawObject) {
        const int sx = x + viewRect.left - displayRect.left;
        const int sy = y + viewRect.top - displayRect.top;
        if (!drawObject->OnLButtonDown(0, sx, sy, scale > 0 ? scale : 1)) {
            drawObject->SetSelected(false);
            Repaint(false);
        }
    }
    lastX = x;
    lastY = y;
}

// The tool sees every move first. The view pans only when the tool does not claim the pointer and
// the image is not fitted, moving opposite to the mouse so the picture follows it. Render runs
// only if clamping left a change.
void CImageCanvas::MouseMove(int x, int y) {
    const int sx = x + viewRect.left - displayRect.left;
    const int sy = y + viewRect.top - displayRect.top;
    const float s = scale > 0 ? scale : 1;
    if (drawObject)
        drawObject->OnMouseMove(0, sx, sy, s);
    if (!drawObject || !drawObject->ClaimsPointer(sx, sy, s)) {
        SetCursorShape(Qt::ArrowCursor);
        if (dragging && !fitMode && !image.empty()) {
            Rect before = viewRect;
            viewRect.left += lastX - x;
            viewRect.right += lastX - x;
            viewRect.top += lastY - y;
            viewRect.bottom += lastY - y;
            ClampView();
            if (!(viewRect == before)) {
                Render();
                Repaint(false);
            }
        }
    }
    lastX = x;
    lastY = y;
}

void CImageCanvas::MouseUp(int x, int y) {
    dragging = false;
    if (mode == 1 && drawObject) {
        const int sx = x + viewRect.left - displayRect.left;
        const int sy = y + viewRect.top - displayRect.top;
        drawObject->OnLButtonUp(0, sx, sy, scale > 0 ? scale : 1);
    }
    Repaint(false);
}

void CImageCanvas::DoubleClick() {
    if (drawObject)
        drawObject->SetSelected(false);
    Repaint(false);
    if (onDoubleClick)
        onDoubleClick();
}

// Without a tool, the cached scaled image is returned as is. With one, the tool draws on a copy so
// scaled itself is not altered; a Draw failure still returns that copy.
cv::Mat CImageCanvas::Compose() const {
    if (scaled.empty())
        return {};
    if (!drawObject)
        return scaled;
    cv::Mat display = scaled.clone();
    {
        try {
            drawObject->Draw(display, viewRect, scale > 0 ? scale : 1);
        } catch (const cv::Exception&) {
        }
    }
    return display;
}

} // namespace tsl
