#pragma once
// CObjectContainer: the live view. Shows the newest frame fitted to the control, zooms with the
// wheel in fixed steps, pans by dragging and hosts the crop rectangle tracker.

#include "widgets/ImageCanvas.h"

#include <QImage>
#include <QWidget>

namespace tsl {

class CObjectContainer : public QWidget {
    Q_OBJECT
public:
    explicit CObjectContainer(QWidget* parent = nullptr);

    // Thread: call on the widget's thread (the frame is copied).
    void SetImage(const cv::Mat& frame, bool adopt = false);
    void EnterRectangleMode() { canvas_.EnterRectangleMode(); }
    void LeaveRectangleMode() { canvas_.LeaveRectangleMode(); }
    bool SetTrackerRect(int l, int t, int r, int b) { return canvas_.SetTrackerRect(l, t, r, b); }
    bool GetTrackerRect(Rect& rect) const { return canvas_.GetTrackerRect(rect); }
    void RotateClockwise() { canvas_.RotateClockwise(); }
    void RotateCounterClockwise() { canvas_.RotateCounterClockwise(); }
    void RotateHalf() { canvas_.RotateHalf(); }

    CImageCanvas& Canvas() { return canvas_; }
    const CImageCanvas& Canvas() const { return canvas_; }

    // Renders what a paint would show into `target` (client size); used by tests and benches.
    void PaintInto(QImage& target) const;

signals:
    // Double click: the tracker is deselected and the owner told.
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    void Draw(QPainter& painter) const;

    CImageCanvas canvas_;
    mutable cv::Mat bgra_; // display buffer in the screen's 32-bit layout
};

} // namespace tsl
