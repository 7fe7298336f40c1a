/*
 * Paints the program's logo into an RGB image of the requested size, filled with a background
 * colour first. A mark is drawn in a 256-unit square scaled to the image height at the left, and
 * the program's name is fitted, shrinking its font, into the room to the right of it.
 */
#include "OwnLogo.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tsl {

QImage DrawOwnLogo(const QSize& size) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(QColor(0x1f, 0x5f, 0x6b));
    // An empty size returns the filled image without starting a painter on it.
    if (size.isEmpty()) {
        return image;
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal h = size.height();
    // the mark, drawn on a square of the logo's height
    p.save();
    // Mark coordinates are given in a 256 x 256 square, so a 55-pixel-high logo scales them by 55
    // / 256, about 0.21.
    p.scale(h / 256.0, h / 256.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x14, 0x3f, 0x47));
    p.drawPolygon(QPolygonF({{40, 206}, {216, 206}, {200, 184}, {56, 184}}));
    p.save();
    // Translate, rotate and translate back turn the page by -8 degrees about its own point (112,
    // 150) instead of the origin; the following restore undoes only this turn.
    p.translate(112, 150);
    p.rotate(-8);
    p.translate(-112, -150);
    p.setBrush(QColor(0xf4, 0xf1, 0xe8));
    p.drawRoundedRect(QRectF(62, 104, 100, 84), 4, 4);
    p.setBrush(QColor(0x6d, 0x7f, 0x86));
    const int widths[] = {62, 76, 54, 70};
    for (int i = 0; i < 4; ++i) {
        p.drawRoundedRect(QRectF(74, 118 + 14 * i, widths[i], 7), 3, 3);
    }
    p.restore();
    p.setBrush(QColor(0xd8, 0xe6, 0xe8));
    p.drawRoundedRect(QRectF(184, 60, 14, 130), 7, 7);
    p.drawRoundedRect(QRectF(170, 184, 42, 12), 6, 6);
    p.setPen(QPen(QColor(0xd8, 0xe6, 0xe8), 14, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(191, 66), QPointF(120, 52));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xf2, 0xb1, 0x34));
    p.drawRoundedRect(QRectF(92, 38, 46, 26), 8, 8);
    p.setBrush(QColor(0x14, 0x3f, 0x47));
    p.drawEllipse(QPointF(115, 64), 9, 9);
    p.restore();
    // the name
    const QString name = QStringLiteral("Tessalune");
    // The text room starts 0.92 h from the left and ends 0.04 h before the right edge; a logo
    // narrower than that gives a negative width, so the loop shrinks the font to its floor.
    const QRectF room(h * 0.92, 0, size.width() - h * 0.96, h);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setBold(true);
    int pixels = std::max(6, int(h * 0.36));
    font.setPixelSize(pixels);
    // The font shrinks one pixel at a time until the name fits or 6 pixels are reached; for h =
    // 100 it starts at 36 pixels.
    while (pixels > 6 && QFontMetricsF(font).horizontalAdvance(name) > room.width()) {
        font.setPixelSize(--pixels);
    }
    p.setFont(font);
    p.setPen(QColor(0xf4, 0xf1, 0xe8));
    p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, name);
    return image;
}

} // namespace tsl
