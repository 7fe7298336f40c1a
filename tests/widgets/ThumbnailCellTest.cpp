/*
 * Tests the thumbnail cell against a fixture that saves a 400 x 300 PNG into a temporary directory
 * and initialises a cell in the frame (5, 75)-(135, 175). The static opener hook and the cell's
 * post handler both write into a Recorder, so each test checks what was posted and opened after
 * Flush has run pending events. The cases cover aspect-preserving fitting, the hover, press and
 * release flow, placeholders, unreadable files, a cell initialised as inert, and the page number
 * painted into the picture.
 */
#include "widgets/ThumbnailCell.h"
#include "widgets/Skin.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

using tsl::CThumbnailCell;
using tsl::Rect;

namespace {

struct Recorder {
    std::vector<std::tuple<int, int, int>> posts;
    QStringList opened;
};

struct CellFixture : ::testing::Test {
    void SetUp() override {
        // The opener is static and shared by every cell, and this lambda captures the fixture, so
        // TearDown clears it again.
        CThumbnailCell::SetOpener([this](const QString& p) {
            rec.opened << p;
            return true;
        });
        QImage img(400, 300, QImage::Format_RGB888);
        img.fill(Qt::darkGreen);
        file = dir.filePath("page.png");
        ASSERT_TRUE(img.save(file));
        // The trailing true is what lets this cell react to the mouse; the inert test passes false
        // and gets no hover or clicks.
        cell.Init(0x450, 2, 5, 75, 135, 175, &owner, true);
        cell.SetPostHandler([this](int m, int i, int k) { rec.posts.emplace_back(m, i, k); });
    }
    void TearDown() override { CThumbnailCell::SetOpener({}); }
    void Flush() { QCoreApplication::processEvents(); }

    QTemporaryDir dir;
    QString file;
    QWidget owner;
    CThumbnailCell cell;
    Recorder rec;
};

} // namespace

// The 130 x 100 frame inset by 2 leaves 126 x 96. The 4:3 picture is bound by width, so 126 * 3 /
// 4 = 94.5 gives 94 rows, and the 2 spare rows split to put the top at 78.
TEST(ThumbnailBox, FitsInsideTheFrameKeepingAspect) {
    // A 2592 x 1944 picture in 130 x 100 at (5, 75): x 7..133, y 78..172.
    EXPECT_EQ(tsl::ThumbnailBox({5, 75, 135, 175}, 2592, 1944), (Rect{7, 78, 133, 172}));
    // A tall picture takes the full height.
    const Rect tall = tsl::ThumbnailBox({0, 0, 130, 100}, 1000, 2000);
    EXPECT_EQ(tall.top, 2);
    EXPECT_EQ(tall.bottom, 98);
    // A zero-width frame or a zero-width picture gives an empty box.
    EXPECT_EQ(tsl::ThumbnailBox({0, 0, 0, 100}, 10, 10), Rect{});
    EXPECT_EQ(tsl::ThumbnailBox({0, 0, 100, 100}, 0, 10), Rect{});
}

TEST_F(CellFixture, LoadsScaledPictureAndOpensOnACompletedClick) {
    ASSERT_TRUE(cell.LoadPicture(file));
    // The 400 x 300 picture is 4:3 as well, so it scales to the same 126 x 94 box.
    EXPECT_EQ(cell.Picture().size(), QSize(126, 94));
    EXPECT_EQ(cell.GetPath(), file);
    cell.OnMouseMove(50, 100);
    EXPECT_TRUE(cell.IsHover());
    EXPECT_TRUE(cell.OnLeftDown(50, 100));
    // A release two pixels from the press, still inside the frame, completes the click: it posts
    // kind 1 and opens the path, while a right press posts kind 2.
    EXPECT_TRUE(cell.OnLeftUp(52, 101));
    Flush();
    ASSERT_EQ(rec.posts.size(), 1u);
    EXPECT_EQ(rec.posts[0], std::make_tuple(0x450, 2, 1));
    EXPECT_EQ(rec.opened, QStringList{file});
    EXPECT_TRUE(cell.OnRightDown(50, 100));
    Flush();
    EXPECT_EQ(rec.posts.back(), std::make_tuple(0x450, 2, 2));
    // x 500 lies past the frame's right edge at 135.
    EXPECT_FALSE(cell.OnRightDown(500, 100)); // outside
}

TEST_F(CellFixture, ClickEndingOutsideOpensNothing) {
    ASSERT_TRUE(cell.LoadPicture(file));
    EXPECT_TRUE(cell.OnLeftDown(50, 100));
    // The release at x 300 is outside the frame, so nothing is posted or opened and the pressed
    // state is cleared.
    EXPECT_FALSE(cell.OnLeftUp(300, 100));
    Flush();
    EXPECT_TRUE(rec.posts.empty());
    EXPECT_TRUE(rec.opened.isEmpty());
    EXPECT_FALSE(cell.IsPressed());
}

TEST_F(CellFixture, PlaceholderWithoutPathPressesButNeverOpens) {
    ASSERT_TRUE(cell.SetPlaceholder(tsl::kPictureEmptySlot));
    EXPECT_TRUE(cell.OnLeftDown(50, 100));
    EXPECT_TRUE(cell.IsPressed());
    EXPECT_FALSE(cell.OnLeftUp(50, 100));
    EXPECT_FALSE(cell.OnRightDown(50, 100));
    Flush();
    EXPECT_TRUE(rec.posts.empty());
    EXPECT_TRUE(rec.opened.isEmpty());
    // An unknown placeholder id fails, and the cell still reports no picture.
    EXPECT_FALSE(cell.SetPlaceholder(9999));
    EXPECT_FALSE(cell.HasPicture());
}

TEST_F(CellFixture, UnreadableFileLeavesNoPictureAndKeepsOldPath) {
    ASSERT_TRUE(cell.LoadPicture(file));
    QFile bad(dir.filePath("bad.jpg"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not an image");
    bad.close();
    // A failed load drops the old picture but keeps the old path, and with no picture the cell
    // ignores presses.
    EXPECT_FALSE(cell.LoadPicture(bad.fileName()));
    EXPECT_FALSE(cell.HasPicture());
    EXPECT_EQ(cell.GetPath(), file);
    EXPECT_FALSE(cell.OnLeftDown(50, 100));
}

TEST_F(CellFixture, InertCellIgnoresTheMouseAndPageNumberIsPainted) {
    CThumbnailCell logo;
    logo.Init(0x450, -1, 5, 10, 135, 65, &owner, false);
    ASSERT_TRUE(logo.LoadPicture(file));
    logo.SetPostHandler([this](int m, int i, int k) { rec.posts.emplace_back(m, i, k); });
    logo.OnMouseMove(50, 30);
    EXPECT_FALSE(logo.IsHover());
    EXPECT_FALSE(logo.OnLeftDown(50, 30));
    EXPECT_FALSE(logo.OnLeftUp(50, 30));
    EXPECT_FALSE(logo.OnRightDown(50, 30));

    ASSERT_TRUE(cell.LoadPicture(file));
    // Index 4 shows as the digit 5, and Paint draws it into the cell's stored picture, which is
    // what the scan below reads.
    cell.SetPageNumber(4);
    QImage canvas(200, 200, QImage::Format_RGB888);
    canvas.fill(Qt::white);
    QPainter p(&canvas);
    cell.Paint(p);
    p.end();
    // Picture top-left holds the digit "5" on a white patch; the rest of the picture is kept.
    const QImage& pic = cell.Picture();
    int white = 0, dark = 0;
    // The top-left 14 x 16 patch must hold many light pixels plus a few dark strokes.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 14; ++x) {
            const int g = qGray(pic.pixel(x, y));
            white += g > 230;
            dark += g < 140;
        }
    EXPECT_GT(white, 20);
    EXPECT_GT(dark, 5);
    EXPECT_EQ(pic.pixelColor(pic.width() - 1, pic.height() - 1), QColor(Qt::darkGreen));
    // x 5 is the frame's left edge, left of the picture's first column at 7, and is painted mid
    // grey.
    EXPECT_EQ(canvas.pixelColor(5, 120), QColor(128, 128, 128));
}
