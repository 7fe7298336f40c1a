#pragma once
// CImageCanvas: the zoom, pan, rotation and rendering state of the live view, without the
// widget around it (CObjectContainer forwards its Qt events here).
//
// Zoom steps: 1/8, 1/4, 1/2, 1 … 8, or the fit scale at which the whole picture fits the
// client area. Only the visible part of the picture is resampled for each new frame.

#include "core/Rect.h"
#include "widgets/DrawObject.h"

#include <opencv2/core.hpp>

#include <Qt>

#include <cstdint>
#include <functional>
#include <memory>

namespace tsl {

class CImageCanvas {
public:
    static constexpr float kZoomSteps[11] = {0.125f, 0.25f, 0.5f, 1, 2, 3, 4, 5, 6, 7, 8};
    static constexpr int kBackground = 243; // grey level of the empty client area

    CImageCanvas();
    ~CImageCanvas();

    // --- frames and client area ---------------------------------------------------------
    // BGR or grey, 8-bit. The frame is copied, unless `adopt` is set: then a BGR frame is kept
    // by reference (the caller hands over a buffer it never changes again).
    void SetImage(const cv::Mat& frame, bool adopt = false);
    void Resize(int width, int height);
    float FitScale() const;

    // --- draw object --------------------------------------------------------------------
    void EnterRectangleMode();
    void LeaveRectangleMode();
    bool SetTrackerRect(int left, int top, int right, int bottom);
    bool GetTrackerRect(Rect& rect) const;

    // --- view rotation (picture and draw object) ----------------------------------------
    void RotateClockwise();
    void RotateCounterClockwise();
    void RotateHalf();

    // --- mouse, in client coordinates ---------------------------------------------------
    void Wheel(int x, int y, int delta);
    void MouseDown(int x, int y);
    void MouseMove(int x, int y);
    void MouseUp(int x, int y);
    void DoubleClick();

    // Layout about an image anchor (ax, ay) and a client anchor (cx, cy) at zoom s.
    void Layout(float s, double ax, double ay, int cx, int cy);

    // The picture as it is to be shown at displayRect: the scaled visible part with the draw
    // object drawn over it (BGR). Empty when nothing is shown.
    cv::Mat Compose() const;
    // A repaint request from the draw object (scaled-image rectangle).
    void InvalidateScaled(const Rect& scaled);
    void SetCursorShape(Qt::CursorShape shape);

    // Called when the widget must repaint (erase = the background changes too).
    std::function<void(bool erase)> onRepaint;
    std::function<void(Qt::CursorShape)> onCursor;
    std::function<void()> onDoubleClick;

    // --- state (read by tests and the widget) --------------------------------------------
    int mode = 0;
    std::unique_ptr<CDrawObject> drawObject;
    bool dragging = false;
    int rotation = 0;
    cv::Mat image;  // copy of the last frame, BGR, top row first
    cv::Mat scaled; // rendered viewRect of the picture at `scale`
    Rect viewRect;
    Rect clientRect;
    Rect displayRect;
    float scale = -1;
    float fitScale = 1;
    bool fitMode = true;
    int lastX = 0;
    int lastY = 0;
    uint64_t framesShown = 0; // frames taken by SetImage

    static bool IsStep(float s);

private:
    void Render();
    void ClampView();
    int ScaledWidth() const;
    int ScaledHeight() const;
    void Repaint(bool erase);
};

} // namespace tsl
