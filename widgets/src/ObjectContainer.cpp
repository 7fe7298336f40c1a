/*
 * A Qt widget that hosts a CImageCanvas and forwards size, wheel and left-button mouse events to
 * it in widget pixels. The canvas calls back to request a repaint, set the cursor or emit
 * doubleClicked. Painting asks the canvas for the composed picture and draws it at displayRect.
 */
#include "widgets/ObjectContainer.h"

#include <opencv2/imgproc.hpp>

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

namespace tsl {

CObjectContainer::CObjectContainer(QWidget* parent) : QWidget(parent) {
    // The paint code covers every pixel itself, so Qt need not erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    canvas_.onRepaint = [this](bool) { update(); };
    canvas_.onCursor = [this](Qt::CursorShape shape) {
        if (cursor().shape() != shape)
            setCursor(shape);
    };
    canvas_.onDoubleClick = [this] { emit doubleClicked(); };
    canvas_.Resize(width(), height());
}

void CObjectContainer::SetImage(const cv::Mat& frame, bool adopt) {
    canvas_.SetImage(frame, adopt);
}

void CObjectContainer::Draw(QPainter& painter) const {
    const QColor background(CImageCanvas::kBackground, CImageCanvas::kBackground,
                            CImageCanvas::kBackground);
    const Rect& d = canvas_.displayRect;
    cv::Mat display = canvas_.Compose();
    const QRect client(0, 0, canvas_.clientRect.Width(), canvas_.clientRect.Height());
    if (display.empty()) {
        painter.fillRect(client, background);
        return;
    }
    // Only the border around the picture is filled: the picture itself covers the rest.
    const QRect pic(d.left, d.top, display.cols, display.rows);
    // QRect right() and bottom() are the last pixels inside, hence the +1 and the differences
    // below. The side strips span the full height; the top and bottom strips span only the
    // picture's width.
    if (pic.left() > 0)
        painter.fillRect(QRect(0, 0, pic.left(), client.height()), background);
    if (pic.right() < client.right())
        painter.fillRect(QRect(pic.right() + 1, 0, client.right() - pic.right(), client.height()),
                         background);
    if (pic.top() > 0)
        painter.fillRect(QRect(pic.left(), 0, pic.width(), pic.top()), background);
    if (pic.bottom() < client.bottom())
        painter.fillRect(
            QRect(pic.left(), pic.bottom() + 1, pic.width(), client.bottom() - pic.bottom()),
            background);
    // bgra_ is a member, so it outlives the QImage that wraps its bytes without copying. BGRA with
    // alpha 255 matches the byte order Format_RGB32 uses on little-endian machines.
    cv::cvtColor(display, bgra_, cv::COLOR_BGR2BGRA);
    QImage view(bgra_.data, bgra_.cols, bgra_.rows, static_cast<qsizetype>(bgra_.step),
                QImage::Format_RGB32);
    painter.drawImage(pic.topLeft(), view);
}

void CObjectContainer::PaintInto(QImage& target) const {
    QPainter painter(&target);
    Draw(painter);
}

void CObjectContainer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Draw(painter);
}

void CObjectContainer::resizeEvent(QResizeEvent*) {
    canvas_.Resize(width(), height());
}

void CObjectContainer::wheelEvent(QWheelEvent* e) {
    const QPoint p = e->position().toPoint();
    // A positive vertical delta zooms in; zero or negative zooms out.
    canvas_.Wheel(p.x(), p.y(), e->angleDelta().y());
    e->accept();
}

void CObjectContainer::mousePressEvent(QMouseEvent* e) {
    // Only the left button reaches the canvas.
    if (e->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    const QPoint p = e->position().toPoint();
    canvas_.MouseDown(p.x(), p.y());
}

void CObjectContainer::mouseMoveEvent(QMouseEvent* e) {
    const QPoint p = e->position().toPoint();
    canvas_.MouseMove(p.x(), p.y());
}

void CObjectContainer::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint p = e->position().toPoint();
    canvas_.MouseUp(p.x(), p.y());
}

void CObjectContainer::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        canvas_.DoubleClick();
}

} // namespace tsl
