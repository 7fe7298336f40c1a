/*
 * Builds a fixed-width column of one logo cell and kSlots thumbnail cells, and forwards paint and
 * mouse events to every cell. Cell messages become either the slotClicked signal or a context menu
 * with delete and browse actions. New outputs fill the slots round-robin by count_. Once all slots
 * are used, the rectangles rotate so that the slot just written moves to the bottom position.
 * clickedSlot_ carries the slot the menu was opened for from OnCellMessage to the two action
 * slots.
 */
#include "ThumbnailStrip.h"

#include "OwnLogo.h"

#include "Branding.h"
#include "widgets/Skin.h"

#include <QAction>
#include <QDesktopServices>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include <cstdio>

namespace tsl {

namespace {
constexpr int kCellMessage = 0x450;
constexpr int kFirstSlotTop = 75;
} // namespace

ThumbnailStrip::ThumbnailStrip(int height, QWidget* parent) : QWidget(parent) {
    setObjectName("thumbnailStrip");
    setFixedWidth(kWidth);
    setMouseTracking(true);
    // Index -1 keeps the logo apart from the slot indices, and it gets no post handler.
    logo_.Init(kCellMessage, -1, 5, 10, 135, 65, this, false);
    logo_.SetPicture(DrawOwnLogo(QSize(129, 55)));
    // Each slot's pitch is the height below the logo split evenly, and each cell ends 5 px short
    // of the next. For height 475: (475 - 75) / 4 = 100, so slot 0 spans y 75 to 170.
    const int s = (height - kFirstSlotTop) / kSlots;
    for (int i = 0; i < kSlots; ++i) {
        slots_[i].Init(kCellMessage, i, 5, kFirstSlotTop + i * s, 135,
                       kFirstSlotTop + (i + 1) * s - 5, this, true);
        slots_[i].SetPlaceholder(kPictureEmptySlot);
        // The message id is dropped; only the slot index and the message kind reach OnCellMessage.
        slots_[i].SetPostHandler([this](int, int slot, int kind) { OnCellMessage(slot, kind); });
    }
    deleteFile_ = new QAction(QString::fromUtf8("删除文件"), this);
    openFile_ = new QAction(QString::fromUtf8("浏览文件"), this);
    connect(deleteFile_, &QAction::triggered, this, &ThumbnailStrip::DeleteClickedFile);
    connect(openFile_, &QAction::triggered, this, &ThumbnailStrip::OpenClickedFile);
}

void ThumbnailStrip::SetLogo(const QImage& logo) {
    if (!logo.isNull())
        logo_.SetPicture(logo.scaled(129, 55, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

void ThumbnailStrip::AddThumbnail(const QString& path, int kind, const QString& pictureSource,
                                  const QImage& picture) {
    // Slots are reused in turn: the fifth output (count_ 4) overwrites slot 0, which the rotation
    // below moves to the bottom while slots 1 to 3 move up one.
    const int slot = count_ % kSlots;
    CThumbnailCell& cell = slots_[slot];
    // A ready picture is used when the cell can fit it; otherwise the file is decoded.
    if (kind == 0) {
        if (picture.isNull() || !cell.FitPicture(picture))
            cell.LoadPicture(pictureSource.isEmpty() ? path : pictureSource);
        cell.SetPath(path);
    } else if (kind == 1) {
        cell.SetPlaceholder(kPictureDocument);
        cell.SetPath(path);
    } else {
        cell.LoadPicture(path);
    }
    cell.ResetState();
    // No rotation while free slots remain: these are filled top to bottom in their own rectangles.
    if (count_ >= kSlots) {
        // newest at the bottom: every slot takes the rectangle of the slot before it
        const Rect last = slots_[kSlots - 1].GetRect();
        for (int i = kSlots - 1; i > 0; --i)
            slots_[i].SetRect(slots_[i - 1].GetRect());
        slots_[0].SetRect(last);
    }
    ++count_;
    update();
}

void ThumbnailStrip::OnCellMessage(int slot, int kind) {
    if (slot < 0 || slot >= kSlots)
        return;
    // Kind 1 is a left click and kind 2 a right press; other kinds are ignored.
    if (kind == 1) {
        emit slotClicked(slot);
        return;
    }
    if (kind != 2)
        return;
    clickedSlot_ = slot;
    QMenu menu(this);
    menu.addAction(deleteFile_);
    menu.addAction(openFile_);
    // Dismissing the menu returns null. A chosen action has already run its slot, which clears
    // clickedSlot_ itself.
    if (!menu.exec(mapToGlobal(lastRightClick_)))
        clickedSlot_ = -1;
}

void ThumbnailStrip::DeleteClickedFile() {
    if (clickedSlot_ < 0 || clickedSlot_ >= kSlots)
        return;
    CThumbnailCell& cell = slots_[clickedSlot_];
    const std::string path = cell.GetPath().toStdString();
    // A slot without a path is still emptied, with nothing removed from disk.
    if (!path.empty())
        std::remove(path.c_str());
    cell.Clear();
    cell.SetPlaceholder(kPictureEmptySlot);
    cell.ResetState();
    clickedSlot_ = -1;
    update();
}

void ThumbnailStrip::OpenClickedFile() {
    if (clickedSlot_ < 0 || clickedSlot_ >= kSlots)
        return;
    CThumbnailCell::Open(slots_[clickedSlot_].GetPath());
    clickedSlot_ = -1;
    update();
}

void ThumbnailStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(243, 243, 243));
    logo_.Paint(p);
    for (CThumbnailCell& c : slots_)
        c.Paint(p);
}

void ThumbnailStrip::mouseMoveEvent(QMouseEvent* e) {
    const QPoint pt = e->position().toPoint();
    for (CThumbnailCell& c : slots_)
        c.OnMouseMove(pt.x(), pt.y());
    // Off the logo, a hand cursor is removed only when no slot reports hover.
    if (logo_.GetRect().Contains(pt.x(), pt.y())) {
        setCursor(Qt::PointingHandCursor);
    } else if (cursor().shape() == Qt::PointingHandCursor) {
        bool overSlot = false;
        for (CThumbnailCell& c : slots_)
            overSlot = overSlot || c.IsHover();
        if (!overSlot)
            unsetCursor();
    }
}

void ThumbnailStrip::mousePressEvent(QMouseEvent* e) {
    const QPoint pt = e->position().toPoint();
    if (e->button() == Qt::LeftButton) {
        for (CThumbnailCell& c : slots_)
            c.OnLeftDown(pt.x(), pt.y());
        // The link opens only when IsWebLink accepts it; otherwise a click on the logo does
        // nothing here.
        if (logo_.GetRect().Contains(pt.x(), pt.y()) && IsWebLink(link_))
            QDesktopServices::openUrl(QUrl(QString::fromStdString(link_)));
    } else if (e->button() == Qt::RightButton) {
        // Stored before the cells see the press, because the menu that a slot's message opens is
        // placed at this point.
        lastRightClick_ = pt;
        for (CThumbnailCell& c : slots_)
            c.OnRightDown(pt.x(), pt.y());
    }
}

void ThumbnailStrip::mouseReleaseEvent(QMouseEvent* e) {
    // Only left releases reach the cells; the context menu comes from the right press alone.
    if (e->button() != Qt::LeftButton)
        return;
    const QPoint pt = e->position().toPoint();
    for (CThumbnailCell& c : slots_)
        c.OnLeftUp(pt.x(), pt.y());
}

} // namespace tsl
