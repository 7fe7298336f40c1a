/*
 * Provides a thumbnail cell: it shows a picture scaled to fit its rectangle, draws a raised,
 * sunken or plain frame, and reports clicks. The owner calls Init, then one of the picture
 * setters, calls Paint from its paint event and forwards mouse events; ThumbnailBox computes the
 * aspect-keeping target box. A left click posts kind 1 and opens path_ through the shared opener,
 * a right click posts kind 2. The opener and the failure handler are function-local statics shared
 * by all cells, and posts are queued to the owner when one is set.
 */
#include "widgets/ThumbnailCell.h"

#include "widgets/Skin.h"

#include <QDesktopServices>
#include <QImageReader>
#include <QPainter>
#include <QUrl>

#include <cmath>

namespace tsl {

namespace {
// Defaults to opening the file with the desktop's associated application; SetOpener replaces it
// for every cell.
CThumbnailCell::OpenFn& Opener() {
    static CThumbnailCell::OpenFn opener = [](const QString& path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    return opener;
}
// Empty until SetOpenFailedHandler sets it; Open checks it before calling.
CThumbnailCell::OpenFailedFn& OpenFailed() {
    static CThumbnailCell::OpenFailedFn handler;
    return handler;
}
} // namespace

// Fits a w by h picture centred in the cell keeping its aspect, with margins; degenerate input
// gives an empty Rect. E.g. a 100 by 50 cell and a 200 by 200 picture give rw 0.5 and rh 0.25, so
// height limits and half is 25, a 50 px wide box before the final inset.
Rect ThumbnailBox(const Rect& cell, int w, int h) {
    const int W = cell.Width(), H = cell.Height();
    if (W < 1 || H < 1 || w < 1 || h < 1)
        return {};
    const int cx = (cell.left + cell.right) / 2, cy = (cell.top + cell.bottom) / 2;
    Rect box;
    const double rw = static_cast<double>(W) / w, rh = static_cast<double>(H) / h;
    // A larger width ratio means width has room to spare, so height limits: the box spans the cell
    // height less 1 px each side and its width comes from rh.
    if (rw > rh) {
        box.top = cell.top + 1;
        box.bottom = cell.bottom - 1;
        const int half = static_cast<int>(rh * w / 2);
        box.left = cx - half;
        box.right = cx + half;
    } else {
        box.left = cell.left + 1;
        box.right = cell.right - 1;
        const int half = static_cast<int>(rw * h / 2);
        box.top = cy - half;
        box.bottom = cy + half;
    }
    // A second 1 px inset on every side keeps the picture clear of the frame Paint draws at the
    // cell edge.
    box = {box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
    if (box.Width() < 1 || box.Height() < 1)
        return {};
    return box;
}

CThumbnailCell::CThumbnailCell(int index) : index_(index) {}

bool CThumbnailCell::Init(int message, int index, int left, int top, int right, int bottom,
                          QWidget* owner, bool framed) {
    message_ = message;
    index_ = index;
    rect_ = {left, top, right, bottom};
    owner_ = owner;
    framed_ = framed;
    return true;
}

// Clears first so a failed skin lookup leaves no old picture; the placeholder is not scaled to the
// cell, unlike FitPicture.
bool CThumbnailCell::SetPlaceholder(int bitmapId) {
    picture_ = QImage();
    placeholder_ = bitmapId;
    QImage pic = SkinPicture(bitmapId);
    if (pic.isNull())
        return false;
    picture_ = pic.convertToFormat(QImage::Format_RGB888);
    return true;
}

bool CThumbnailCell::SetPicture(const QImage& picture) {
    picture_ = picture.isNull() ? QImage() : picture.convertToFormat(QImage::Format_RGB888);
    return !picture_.isNull();
}

// Stretching with IgnoreAspectRatio is fine because the box already has the picture's aspect.
bool CThumbnailCell::FitPicture(const QImage& picture) {
    picture_ = QImage();
    if (picture.isNull() || rect_.Width() < 1 || rect_.Height() < 1)
        return false;
    const Rect box = ThumbnailBox(rect_, picture.width(), picture.height());
    if (box.Width() < 1 || box.Height() < 1)
        return false;
    picture_ =
        picture.convertToFormat(QImage::Format_RGB888)
            .scaled(box.Width(), box.Height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return true;
}

bool CThumbnailCell::LoadPicture(const QString& path) {
    picture_ = QImage();
    if (rect_.Width() < 1 || rect_.Height() < 1)
        return false;
    QImageReader reader(path);
    // Auto-transform is off so the box computed from the header size matches the decoded
    // orientation.
    reader.setAutoTransform(false);
    const QSize full = reader.size();
    Rect box;
    if (full.isValid()) {
        // decode straight at the box size where the codec can (JPEG scales while decoding)
        box = ThumbnailBox(rect_, full.width(), full.height());
        if (box.Width() < 1 || box.Height() < 1)
            return false;
        // Decodes smaller only when the image is at least twice the box in both directions, and
        // then at twice the box size so smooth scaling keeps detail; e.g. 4000 by 3000 into a 200
        // by 150 box decodes at 400 by 300.
        if (reader.supportsOption(QImageIOHandler::ScaledSize) && full.width() >= 2 * box.Width() &&
            full.height() >= 2 * box.Height())
            reader.setScaledSize(QSize(box.Width() * 2, box.Height() * 2));
    }
    QImage decoded = reader.read();
    if (decoded.isNull())
        return false;
    // When the header gives no size the box comes from the decoded image.
    if (!full.isValid())
        box = ThumbnailBox(rect_, decoded.width(), decoded.height());
    if (box.Width() < 1 || box.Height() < 1)
        return false;
    picture_ =
        decoded.convertToFormat(QImage::Format_RGB888)
            .scaled(box.Width(), box.Height(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // path_ is set only here; mouse moves, left releases and right presses ignore cells without a
    // path.
    path_ = path;
    return true;
}

void CThumbnailCell::Clear() {
    picture_ = QImage();
    path_.clear();
    // -1 turns off the page-number label.
    pageNumber_ = -1;
}

// Invalidates 3 px past every side so the frame lines are repainted; the argument is ignored.
void CThumbnailCell::Redraw(bool) {
    if (owner_)
        owner_->update(QRect(rect_.left - 3, rect_.top - 3, rect_.Width() + 6, rect_.Height() + 6));
}

void CThumbnailCell::ResetState() {
    hover_ = false;
    pressed_ = false;
    Redraw(false);
}

void CThumbnailCell::Paint(QPainter& painter) {
    const int cx = (rect_.left + rect_.right) / 2, cy = (rect_.top + rect_.bottom) / 2;
    if (!picture_.isNull()) {
        // The label is drawn into picture_ itself on every paint, numbered from 1.
        if (pageNumber_ >= 0) {
            QPainter text(&picture_);
            text.setPen(Qt::black);
            const QString label = QString::number(pageNumber_ + 1);
            const QRect bounds = text.fontMetrics().boundingRect(label);
            text.fillRect(QRect(0, 0, bounds.width() + 2, text.fontMetrics().height()), Qt::white);
            text.drawText(QRect(0, 0, bounds.width() + 2, text.fontMetrics().height()),
                          Qt::AlignLeft | Qt::AlignTop, label);
        }
        painter.drawImage(QPoint(cx - picture_.width() / 2 + 1, cy - picture_.height() / 2 + 1),
                          picture_);
    }
    QColor topLeft, bottomRight;
    // Hover without press draws raised edges, hover with press sunken ones; otherwise only framed
    // cells get a grey frame and unframed idle cells none.
    if (hover_ && !pressed_) {
        topLeft = Qt::white;
        bottomRight = Qt::black;
    } else if (hover_ && pressed_) {
        topLeft = Qt::black;
        bottomRight = Qt::white;
    } else if (framed_) {
        topLeft = bottomRight = QColor(128, 128, 128);
    } else {
        return;
    }
    // Right and bottom less one keep the lines inside the rectangle.
    const int l = rect_.left, t = rect_.top, r = rect_.right - 1, b = rect_.bottom - 1;
    painter.setPen(topLeft);
    painter.drawLine(l, t, r, t);
    painter.drawLine(l, t, l, b);
    painter.setPen(bottomRight);
    painter.drawLine(l, b, r, b);
    painter.drawLine(r, t, r, b);
}

bool CThumbnailCell::Inside(int x, int y) const {
    return rect_.Contains(x, y);
}

// With an owner the call is queued on the owner with copies of the callback and ids, so it runs
// after the current mouse handler; without one it runs at once.
void CThumbnailCell::Post(int kind) {
    if (!post_)
        return;
    if (owner_) {
        PostFn post = post_;
        const int message = message_, index = index_;
        QMetaObject::invokeMethod(
            owner_, [post, message, index, kind] { post(message, index, kind); },
            Qt::QueuedConnection);
    } else {
        post_(message_, index_, kind);
    }
}

void CThumbnailCell::OnMouseMove(int x, int y) {
    if (index_ == -1 || picture_.isNull() || path_.isEmpty())
        return;
    const bool inside = Inside(x, y);
    // The cursor is set on each move inside and reset only when the hover ends.
    if (inside && owner_)
        owner_->setCursor(Qt::PointingHandCursor);
    if (inside && !hover_) {
        hover_ = true;
        Redraw(false);
    } else if (!inside && hover_) {
        hover_ = false;
        if (owner_)
            owner_->unsetCursor();
        Redraw(false);
    }
}

bool CThumbnailCell::OnLeftDown(int x, int y) {
    if (index_ == -1 || picture_.isNull())
        return false;
    // A press outside clears pressed_ so a later release opens nothing.
    if (!Inside(x, y)) {
        pressed_ = false;
        return false;
    }
    pressed_ = true;
    Redraw(false);
    return true;
}

bool CThumbnailCell::OnLeftUp(int x, int y) {
    if (index_ == -1 || picture_.isNull() || path_.isEmpty())
        return false;
    if (!pressed_)
        return false;
    // State is reset and repainted before the position check, so press, drag out and release
    // cancels without opening.
    pressed_ = false;
    hover_ = false;
    Redraw(false);
    if (!Inside(x, y))
        return false;
    Post(1);
    Open(path_);
    return true;
}

bool CThumbnailCell::OnRightDown(int x, int y) {
    if (index_ == -1 || path_.isEmpty() || picture_.isNull() || !Inside(x, y))
        return false;
    // Needs no earlier press, unlike the left button.
    Post(2);
    return true;
}

void CThumbnailCell::SetOpener(OpenFn opener) {
    Opener() = std::move(opener);
}

bool CThumbnailCell::Open(const QString& path) {
    // A missing opener counts as a failure, so the failure handler still runs.
    const bool opened = Opener() ? Opener()(path) : false;
    if (!opened && OpenFailed())
        OpenFailed()(path);
    return opened;
}

void CThumbnailCell::SetOpenFailedHandler(OpenFailedFn handler) {
    OpenFailed() = std::move(handler);
}

} // namespace tsl
