// Draws the demo scenes of `tessalune --demo`: a printed loan form with Chinese text, a table
// and a Code 39 barcode, lying slightly turned on a wooden desk, as a 2592 x 1944 JPEG; and,
// for the portrait camera, a drawn head and shoulders in front of a wall, 1280 x 960.
//   make_demo_scene scene.jpg [portrait.jpg]

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <QRandomGenerator>
#include <cmath>

#include <cstdio>
#include <map>

namespace {

// Code 39: nine elements per character (bar, space, bar, ...), '1' = wide.
const std::map<char, const char*> kCode39 = {
    {'0', "000110100"}, {'1', "100100001"}, {'2', "001100001"}, {'3', "101100000"},
    {'4', "000110001"}, {'5', "100110000"}, {'6', "001110000"}, {'7', "000100101"},
    {'8', "100100100"}, {'9', "001100100"}, {'A', "100001001"}, {'B', "001001001"},
    {'C', "101001000"}, {'D', "000011001"}, {'E', "100011000"}, {'F', "001011000"},
    {'G', "000001101"}, {'H', "100001100"}, {'I', "001001100"}, {'J', "000011100"},
    {'K', "100000011"}, {'L', "001000011"}, {'M', "101000010"}, {'N', "000010011"},
    {'O', "100010010"}, {'P', "001010010"}, {'Q', "000000111"}, {'R', "100000110"},
    {'S', "001000110"}, {'T', "000010110"}, {'U', "110000001"}, {'V', "011000001"},
    {'W', "111000000"}, {'X', "010010001"}, {'Y', "110010000"}, {'Z', "011010000"},
    {'-', "010000101"}, {'*', "010010100"},
};

// Draws `text` as Code 39 at (x, y); returns the width used.
double DrawCode39(QPainter& p, const QString& text, double x, double y, double narrow,
                  double height) {
    // Each character has nine elements, three of them wide, so it spans 6 narrow plus 3 wide
    // units, which is 15 narrow, plus the 1-narrow gap after it: 16 narrow in all, the figure
    // DrawPage relies on.
    const double wide = narrow * 3;
    // The '*' start and stop characters frame the text, so the drawn code always has text.size() +
    // 2 characters.
    const QString full = "*" + text + "*";
    double pos = x;
    for (QChar qc : full) {
        // A QChar outside Latin-1 becomes 0, which is not a key, so it is skipped like lowercase
        // letters or spaces; a skipped character takes no width.
        auto it = kCode39.find(static_cast<char>(qc.toLatin1()));
        if (it == kCode39.end())
            continue;
        for (int i = 0; i < 9; ++i) {
            const double w = it->second[i] == '1' ? wide : narrow;
            // Even indices are bars and are filled; odd indices are spaces and only move pos on.
            if (i % 2 == 0)
                p.fillRect(QRectF(pos, y, w, height), Qt::black);
            pos += w;
        }
        pos += narrow; // gap between characters
    }
    // The width includes the gap after the stop character. For a 13-character text with narrow 2.6
    // this is 15 × 16 × 2.6 = 624.
    return pos - x;
}

void DrawDesk(QPainter& p, int w, int h) {
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(150, 102, 62));
    g.setColorAt(1, QColor(112, 72, 40));
    p.fillRect(0, 0, w, h, g);
    // A fixed seed makes the grain, and so the whole scene, come out the same on every run.
    QRandomGenerator rng(20261213);
    for (int i = 0; i < 900; ++i) {
        const double y = rng.bounded(h);
        const int shade = rng.bounded(40);
        QColor c =
            rng.bounded(2) ? QColor(80, 50, 25, 18 + shade) : QColor(190, 140, 90, 10 + shade / 2);
        p.setPen(QPen(c, 1 + rng.bounded(4)));
        QPainterPath grain;
        grain.moveTo(0, y);
        const double amp = 4 + rng.bounded(18);
        // The divisor is drawn again for every vertex, so the sine period jitters along each
        // streak, and the phase offset i keeps streaks that start at the same y from matching.
        for (int x = 0; x <= w; x += 64)
            grain.lineTo(x, y + amp * std::sin(x / (180.0 + rng.bounded(120)) + i));
        p.drawPath(grain);
    }
}

void DrawPage(QPainter& p, const QRectF& page) {
    p.fillRect(page, QColor(250, 249, 244));
    // The margin scales with the page width; for the 1720-high page (width about 1216) it is about
    // 97 px.
    const double m = page.width() * 0.08;
    const double left = page.left() + m, right = page.right() - m;
    double y = page.top() + m;
    QFont title("WenQuanYi Zen Hei");
    title.setPixelSize(64);
    title.setBold(true);
    p.setFont(title);
    p.setPen(QColor(20, 20, 24));
    p.drawText(QRectF(left, y, right - left, 90), Qt::AlignHCenter | Qt::AlignVCenter,
               QString::fromUtf8("图书借阅登记单"));
    y += 120;

    // barcode with its text below, right-aligned under the title
    const QString code = "TSL-2026-0815";
    const double narrow = 2.6;
    // This repeats the 16-narrow-per-character width of DrawCode39, so the bars end exactly at the
    // right margin; bw confirms it when every character is in the table.
    const double codeWidth = (code.size() + 2) * 16 * narrow;
    const double bx = right - codeWidth;
    const double bw = DrawCode39(p, code, bx, y, narrow, 110);
    QFont small("Liberation Mono");
    small.setPixelSize(28);
    p.setFont(small);
    // The caption starts 4 px below the 110-px bars and is centred over the width actually drawn.
    p.drawText(QRectF(bx, y + 114, bw, 40), Qt::AlignHCenter, code);
    y += 170;

    QFont body("WenQuanYi Zen Hei");
    body.setPixelSize(38);
    p.setFont(body);
    const char* header[] = {"借阅人：林晓雯", "证件号：3301 0420 1987", "登记日期：2026年12月13日",
                            "经办窗口：二号服务台"};
    for (const char* line : header) {
        // A QPointF gives the text baseline, so 40 is added to keep the text inside its 62-px
        // line.
        p.drawText(QPointF(left, y + 40), QString::fromUtf8(line));
        y += 62;
    }
    y += 40;

    // table of borrowed books
    const double rowH = 70;
    // Five boundaries bound four columns; the last column takes whatever is left up to the right
    // margin, about 300 px on the demo page.
    const double cols[] = {left, left + 100, left + 560, left + 720, right};
    const char* cells[][4] = {
        {"序号", "书名", "册数", "归还日期"},       {"1", "城市规划原理", "1", "2027-01-10"},
        {"2", "中国古代建筑史", "2", "2027-01-10"}, {"3", "数字图像处理", "1", "2027-01-24"},
        {"4", "档案管理实务", "1", "2027-01-24"},   {"5", "汉字信息处理", "1", "2027-02-07"}};
    p.setPen(QPen(QColor(40, 40, 40), 3));
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 4; ++c) {
            const QRectF cell(cols[c], y + r * rowH, cols[c + 1] - cols[c], rowH);
            // The header fill goes first so that drawRect puts its border over it.
            if (r == 0)
                p.fillRect(cell, QColor(228, 232, 238));
            p.drawRect(cell);
            p.drawText(cell.adjusted(14, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                       QString::fromUtf8(cells[r][c]));
        }
    }
    // Six rows are always drawn, the header plus five books, so the cursor moves past all of them
    // plus a gap.
    y += 6 * rowH + 60;
    const char* notes[] = {"说明：", "一、借阅期限为四周，可续借一次。",
                           "二、请爱护图书，不得在书上涂写或折页。",
                           "三、逾期归还每册每日收取滞纳金零点二元。"};
    for (const char* line : notes) {
        p.drawText(QPointF(left, y), QString::fromUtf8(line));
        y += 58;
    }
    y += 60;
    p.drawText(QPointF(left, y), QString::fromUtf8("借阅人签字：________"));
    p.drawText(QPointF(left + (right - left) / 2 + 40, y), QString::fromUtf8("经办人：________"));
    // a red seal
    p.setPen(QPen(QColor(200, 30, 40, 200), 8));
    // The caller may leave a brush set, as main does with the shadow brush, so it is cleared here
    // to keep the seal a hollow ring.
    p.setBrush(Qt::NoBrush);
    // The seal sits 60 px above the signature baseline near the right margin, so its 120-px radius
    // overlaps the signature line.
    const QPointF seal(right - 150, y - 60);
    p.drawEllipse(seal, 120, 120);
    QFont sealFont("WenQuanYi Zen Hei");
    sealFont.setPixelSize(44);
    sealFont.setBold(true);
    p.setFont(sealFont);
    p.setPen(QColor(200, 30, 40, 210));
    p.drawText(QRectF(seal.x() - 110, seal.y() - 40, 220, 80), Qt::AlignCenter,
               QString::fromUtf8("借阅专用"));
}

// A person facing the camera: wall, shoulders, neck, head, hair, eyes, nose and mouth.
QImage DrawPortrait(int w, int h) {
    // Format_RGB32 has no alpha, so the wall fill covers every pixel.
    QImage img(w, h, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient wall(0, 0, 0, h);
    wall.setColorAt(0, QColor(196, 206, 214));
    wall.setColorAt(1, QColor(150, 162, 172));
    p.fillRect(0, 0, w, h, wall);
    // s scales every vertical and horizontal measure from a 960-px-high design; x is measured from
    // the centre, so extra width only widens the wall.
    const double cx = w / 2.0, s = h / 960.0;
    // With no pen the shapes are drawn as flat fills without outlines.
    p.setPen(Qt::NoPen);
    // shoulders in a dark blue jacket, a white collar
    QPainterPath body;
    body.moveTo(cx - 420 * s, h);
    body.cubicTo(cx - 400 * s, 760 * s, cx - 260 * s, 700 * s, cx - 120 * s, 690 * s);
    body.lineTo(cx + 120 * s, 690 * s);
    body.cubicTo(cx + 260 * s, 700 * s, cx + 400 * s, 760 * s, cx + 420 * s, h);
    body.closeSubpath();
    p.setBrush(QColor(38, 52, 86));
    p.drawPath(body);
    QPolygonF collar;
    collar << QPointF(cx - 110 * s, 690 * s) << QPointF(cx, 800 * s)
           << QPointF(cx + 110 * s, 690 * s);
    p.setBrush(QColor(240, 240, 236));
    p.drawPolygon(collar);
    const QColor skin(232, 190, 160);
    p.setBrush(skin.darker(108));
    p.drawRect(QRectF(cx - 70 * s, 560 * s, 140 * s, 150 * s)); // neck
    // hair behind the head, the face, ears
    p.setBrush(QColor(34, 28, 26));
    // Shapes are painted back to front: this hair ellipse lies behind the ears and face, and the
    // chord drawn later covers the top of the face.
    p.drawEllipse(QPointF(cx, 365 * s), 205 * s, 235 * s);
    p.setBrush(skin);
    p.drawEllipse(QPointF(cx - 178 * s, 400 * s), 30 * s, 52 * s);
    p.drawEllipse(QPointF(cx + 178 * s, 400 * s), 30 * s, 52 * s);
    p.drawEllipse(QPointF(cx, 405 * s), 180 * s, 220 * s);
    // the hair over the forehead
    p.setBrush(QColor(34, 28, 26));
    // Qt angles are in sixteenths of a degree, so this chord is the upper half of its ellipse.
    p.drawChord(QRectF(cx - 192 * s, 120 * s, 384 * s, 300 * s), 0, 180 * 16);
    // eyebrows, eyes, nose, mouth
    p.setPen(QPen(QColor(50, 38, 32), 9 * s, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(cx - 110 * s, 332 * s), QPointF(cx - 40 * s, 326 * s));
    p.drawLine(QPointF(cx + 40 * s, 326 * s), QPointF(cx + 110 * s, 332 * s));
    p.setPen(Qt::NoPen);
    for (double dx : {-75.0, 75.0}) {
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(cx + dx * s, 372 * s), 30 * s, 16 * s);
        p.setBrush(QColor(60, 40, 30));
        p.drawEllipse(QPointF(cx + dx * s, 372 * s), 13 * s, 13 * s);
    }
    p.setPen(QPen(skin.darker(130), 6 * s, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(cx, 390 * s), QPointF(cx - 14 * s, 462 * s));
    p.drawLine(QPointF(cx - 14 * s, 462 * s), QPointF(cx + 12 * s, 466 * s));
    p.setPen(QPen(QColor(170, 70, 70), 10 * s, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The arc runs from 200° through 140° to 340°, the lower part of the ellipse, which on screen
    // is a smile.
    p.drawArc(QRectF(cx - 60 * s, 470 * s, 120 * s, 60 * s), 200 * 16, 140 * 16);
    // The painter is ended before the image is returned so all drawing is finished in it.
    p.end();
    return img;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_demo_scene scene.jpg [portrait.jpg]\n");
        return 2;
    }
    // QFont and text drawing need a QGuiApplication, so it is created before any painting.
    QGuiApplication app(argc, argv);
    // The portrait is written first; if it fails, the scene is not produced at all.
    if (argc == 3 && !DrawPortrait(1280, 960).save(QString::fromLocal8Bit(argv[2]), "JPG", 90)) {
        std::fprintf(stderr, "make_demo_scene: cannot write %s\n", argv[2]);
        return 1;
    }
    const int W = 2592, H = 1944;
    QImage scene(W, H, QImage::Format_RGB32);
    QPainter p(&scene);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    DrawDesk(p, W, H);

    // The page keeps the A4 ratio 210:297, about 1216 × 1720 px.
    const double pageH = 1720, pageW = pageH * 210.0 / 297.0;
    // Everything after this is drawn in page-centred coordinates, moved 40 px right and turned
    // 3.5° counter-clockwise.
    p.translate(W / 2.0 + 40, H / 2.0);
    p.rotate(-3.5);
    // soft shadow under the page
    for (int i = 12; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(
            QRectF(-pageW / 2 + 10 - i * 2, -pageH / 2 + 14 - i * 2, pageW + i * 4, pageH + i * 4),
            i * 2, i * 2);
    }
    DrawPage(p, QRectF(-pageW / 2, -pageH / 2, pageW, pageH));
    // Ending this painter lets a second one open on the same image; the new painter also starts
    // without the page rotation.
    p.end();

    // light falling off towards the lower right
    QPainter light(&scene);
    // The gradient is clear near 30%/25% of the image and reaches alpha 70 black at 0.9 of its
    // width, darkening mainly the lower right.
    QRadialGradient g(QPointF(W * 0.3, H * 0.25), W * 0.9);
    g.setColorAt(0, QColor(255, 255, 255, 0));
    g.setColorAt(1, QColor(0, 0, 0, 70));
    light.fillRect(scene.rect(), g);
    light.end();

    if (!scene.save(QString::fromLocal8Bit(argv[1]), "JPG", 90)) {
        std::fprintf(stderr, "make_demo_scene: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
