/*
 * Paints the application's built-in pictures and button backgrounds with QPainter at run time.
 * SkinPicture picks one of four fixed drawings by id and returns a null image for an unknown id.
 * ButtonPicture paints a rounded, vertically shaded button of any size for each ButtonLook.
 */
#include "widgets/Skin.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace tsl {

// A 120x90 placeholder: a rounded frame with a hill shape and a small circle, in greys on a light
// background.
static QImage EmptySlot() {
    QImage img(120, 90, QImage::Format_RGB888);
    img.fill(QColor(232, 234, 238));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(190, 194, 202), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(38, 24, 44, 34), 4, 4);
    p.setBrush(QColor(190, 194, 202));
    QPainterPath hill;
    hill.moveTo(40, 56);
    hill.lineTo(54, 40);
    hill.lineTo(64, 50);
    hill.lineTo(70, 44);
    hill.lineTo(80, 56);
    hill.closeSubpath();
    p.drawPath(hill);
    p.drawEllipse(QPointF(70, 33), 4, 4);
    return img;
}

// A 120x90 page with a folded top-right corner and five grey lines.
static QImage DocumentPicture() {
    QImage img(120, 90, QImage::Format_RGB888);
    img.fill(QColor(243, 243, 243));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath page;
    page.moveTo(42, 10);
    page.lineTo(70, 10);
    page.lineTo(82, 22);
    page.lineTo(82, 80);
    page.lineTo(42, 80);
    page.closeSubpath();
    p.setPen(QPen(QColor(70, 90, 130), 2));
    p.setBrush(Qt::white);
    p.drawPath(page);
    p.drawLine(70, 10, 70, 22);
    p.drawLine(70, 22, 82, 22);
    p.setPen(QPen(QColor(150, 160, 180), 2));
    for (int y = 32; y <= 70; y += 8)
        p.drawLine(48, y, 76, y);
    return img;
}

// A 16x15 picture on a transparent background: a circle with two lines from its centre.
static QImage Decoration() {
    QImage img(16, 15, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 80, 120), 1.5));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(1.5, 1, 12.5, 12.5));
    p.drawLine(QPointF(7.75, 7.25), QPointF(7.75, 3.5));
    p.drawLine(QPointF(7.75, 7.25), QPointF(10.5, 8.5));
    return img;
}

// A 64x64 picture on transparent, painted back to front so later shapes cover earlier ones.
static QImage AppIcon() {
    QImage img(64, 64, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // a page on the desk
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(54, 98, 160));
    p.drawRoundedRect(QRectF(2, 40, 60, 20), 4, 4);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(16, 44, 32, 12));
    // the camera arm and head
    p.setBrush(QColor(40, 40, 48));
    p.drawRect(QRectF(8, 12, 4, 30));
    p.drawRoundedRect(QRectF(8, 6, 40, 10), 4, 4);
    p.setBrush(QColor(120, 200, 255));
    p.drawEllipse(QPointF(40, 16), 5, 5);
    return img;
}

QImage SkinPicture(int id) {
    switch (id) {
    case kPictureAppIcon:
        return AppIcon();
    case kPictureDecoration:
        return Decoration();
    case kPictureEmptySlot:
        return EmptySlot();
    case kPictureDocument:
        return DocumentPicture();
    default:
        return {};
    }
}

// Returns a null image for an empty size. Pressed is darker at the top than at the bottom, the
// reverse of the other looks. The half-pixel offset puts the 1 pixel border on pixel centres so it
// stays sharp, and the width and height each lose one to keep the border inside.
QImage ButtonPicture(QSize size, ButtonLook look) {
    if (size.isEmpty())
        return {};
    QImage img(size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QColor top, bottom, border;
    switch (look) {
    case ButtonLook::Normal:
        top = QColor(252, 253, 255);
        bottom = QColor(214, 224, 238);
        border = QColor(132, 150, 180);
        break;
    case ButtonLook::Hovered:
        top = QColor(236, 246, 255);
        bottom = QColor(176, 208, 244);
        border = QColor(60, 120, 200);
        break;
    case ButtonLook::Pressed:
        top = QColor(150, 186, 230);
        bottom = QColor(204, 224, 248);
        border = QColor(40, 90, 170);
        break;
    case ButtonLook::Disabled:
        top = QColor(240, 240, 240);
        bottom = QColor(226, 226, 226);
        border = QColor(190, 190, 190);
        break;
    }
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setBrush(g);
    p.setPen(QPen(border, 1));
    p.drawRoundedRect(QRectF(0.5, 0.5, size.width() - 1, size.height() - 1), 3, 3);
    return img;
}

} // namespace tsl
