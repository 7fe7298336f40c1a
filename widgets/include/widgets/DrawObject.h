#pragma once
// Draw objects hosted by the live view: the base CDrawObject and the crop rectangle tracker.
//
// The view hands every mouse event over in scaled-image coordinates (the picture at the
// current zoom, origin at its top-left) together with the zoom; the object keeps its points
// in frame pixels, so it stays on the same part of the document at every zoom.

#include "core/Rect.h"

#include <opencv2/core.hpp>

#include <Qt>

#include <vector>

namespace tsl {

class CImageCanvas;

struct PointF {
    float x = 0;
    float y = 0;
};

class CDrawObject {
public:
    virtual ~CDrawObject() = default;

    virtual bool OnLButtonDown(unsigned flags, int x, int y, float zoom) = 0;
    virtual void OnMouseMove(unsigned flags, int x, int y, float zoom) = 0;
    virtual void OnLButtonUp(unsigned flags, int x, int y, float zoom) = 0;
    // `picture` holds the visible part `view` (scaled-image pixels) of the picture, BGR.
    virtual void Draw(cv::Mat& picture, const Rect& view, float zoom) = 0;
    virtual bool ClaimsPointer(int x, int y, float zoom) { return false; }
    virtual void Reserved(int, int, int, int) {}
    virtual void SetScale(float zoom) {}
    virtual bool SetSelected(bool selected);
    // `imageWidth` x `imageHeight` is the frame size before the turn.
    virtual void RotatePointsClockwise(int imageWidth, int imageHeight);
    virtual void RotatePointsCounterClockwise(int imageWidth, int imageHeight);
    virtual void RotatePointsHalf(int imageWidth, int imageHeight);
    virtual Rect GetRect() const = 0;
    virtual void SetRect(int left, int top, int right, int bottom) = 0;

    bool IsSelected() const { return selected_; }
    const std::vector<PointF>& Points() const { return points_; }

    int lineWidth = 3;
    cv::Scalar colour{255, 0, 0}; // blue, in B, G, R order
    int blendPercent = 50;

protected:
    bool selected_ = false;
    std::vector<PointF> points_;
};

class CTrackRectangle : public CDrawObject {
public:
    explicit CTrackRectangle(CImageCanvas* canvas = nullptr);

    bool OnLButtonDown(unsigned flags, int x, int y, float zoom) override;
    void OnMouseMove(unsigned flags, int x, int y, float zoom) override;
    void OnLButtonUp(unsigned flags, int x, int y, float zoom) override;
    void Draw(cv::Mat& picture, const Rect& view, float zoom) override;
    bool ClaimsPointer(int x, int y, float zoom) override;
    Rect GetRect() const override;
    void SetRect(int left, int top, int right, int bottom) override;

    virtual void DrawHandles(cv::Mat& picture, const Rect& frame, int offsetX, int offsetY);
    virtual void MoveOrResize(int x, int y, float zoom);

    bool Exists() const { return exists_; }
    bool IsPressed() const { return pressed_; }
    int HitHandle() const { return hitHandle_; }
    Qt::CursorShape Cursor() const { return cursor_; }
    // The rectangle at zoom s in scaled-image pixels (rounded), as drawn, without the margin.
    Rect ScaledRect(float zoom) const;
    // The 8 handle centres around the rectangle at zoom s (scaled-image pixels).
    std::vector<cv::Point> HandleCentres(float zoom) const;

private:
    PointF ToFrame(int x, int y, float zoom, bool pressOrRelease) const;
    int HitTest(int x, int y, float zoom) const;
    bool Inside(int x, int y, float zoom) const;
    void UpdateCursor();
    void Invalidate(const Rect& scaledRect);

    CImageCanvas* canvas_;
    bool exists_ = false;
    bool pressed_ = false;
    int lastX_ = 0;
    int lastY_ = 0;
    int hitHandle_ = -2;
    std::vector<cv::Point> handlePoints_;
    Qt::CursorShape cursor_ = Qt::CrossCursor;
};

// Rounds half away from zero.
int RoundHalfAway(double v);

} // namespace tsl
