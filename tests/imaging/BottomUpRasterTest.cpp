/*
 * Tests CBottomUpRaster, a 3-byte-per-pixel raster stored with its bottom picture row first. Set
 * stores the pixels unturned, while SetRotated and RotateInto turn them by a quarter-turn multiple
 * on the way in. Crop gives top-down OpenCV matrices, and SaveWhole and SaveBitmap write BMP
 * files. The tests compare each result with OpenCV's own rotation, crop or file reading of the
 * same pixels. They also check that refused input leaves the stored pixels and the files on disk
 * untouched.
 */
#include "imaging/ImageBuffer.h"

#include "ScratchDir.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <numeric>

namespace tsl {
namespace {

// A W x H raster whose bytes are all different (mod 256) so that misplaced pixels show.
std::vector<uint8_t> Numbered(int w, int h) {
    std::vector<uint8_t> px(size_t(w) * h * 3);
    for (size_t i = 0; i < px.size(); ++i) {
        // Since 7 is odd, i * 7 hits every byte value once in each run of 256, and i / 256 shifts
        // later runs: byte 0 is 0 but byte 256 is 1793 mod 256 = 1.
        px[i] = uint8_t(i * 7 + i / 256);
    }
    return px;
}

// Reads a little-endian 32-bit BMP header field; the top byte is widened to uint32_t first so that
// shifting it by 24 cannot reach an int's sign bit.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}

// The reference picture is the unturned raster's Crop() turned by OpenCV; SetRotated must give the
// same size and pixels, and RotateInto must write the same bytes into a caller's buffer.
TEST(FrameRaster, RotationsMatchTheTurnedPicture) {
    const struct {
        int angle;
        int code; // -1: no turn
    } turns[] = {{0, -1},
                 {90, cv::ROTATE_90_CLOCKWISE},
                 {180, cv::ROTATE_180},
                 {270, cv::ROTATE_90_COUNTERCLOCKWISE}};
    // The sizes cover a single pixel, wide and tall shapes, and odd sides, so a swapped width and
    // height or an off-by-one shows up.
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(4, 2), cv::Size(7, 5), cv::Size(2, 9)}) {
        const auto px = Numbered(size.width, size.height);
        CBottomUpRaster source;
        ASSERT_TRUE(source.Set(px.data(), size.width, size.height));
        const cv::Mat picture = source.Crop();
        for (const auto& t : turns) {
            CBottomUpRaster raster;
            ASSERT_TRUE(raster.SetRotated(px.data(), size.width, size.height, t.angle));
            cv::Mat expected;
            if (t.code >= 0) {
                cv::rotate(picture, expected, t.code);
            } else {
                expected = picture;
            }
            int w = 0;
            int h = 0;
            // After 90 or 270 degrees, width and height swap, e.g. 4 x 2 becomes 2 x 4.
            raster.GetSize(w, h);
            EXPECT_EQ(cv::Size(w, h), expected.size()) << size << " angle " << t.angle;
            EXPECT_EQ(cv::norm(raster.Crop(), expected, cv::NORM_INF), 0)
                << size << " angle " << t.angle;

            // A rotation keeps the pixel count, so the target has the source's byte size.
            std::vector<uint8_t> target(px.size());
            ASSERT_TRUE(
                source.RotateInto(px.data(), target.data(), size.width, size.height, t.angle));
            EXPECT_TRUE(std::equal(target.begin(), target.end(), raster.Pixels()));
        }
    }
}

// Works one 90-degree turn by hand: the 2 x 4 result's first stored row holds source column 3 read
// from stored row 0 upward, and the next stored row holds column 2.
TEST(FrameRaster, QuarterTurnOfFourByTwoReadsTheLastColumnUpward) {
    // Stored rows (bottom first) of a 4 x 2 raster; pixel (stored row, column) = 10*row + col.
    std::vector<uint8_t> px;
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 4; ++col) {
            px.insert(px.end(), 3, uint8_t(10 * row + col));
        }
    }
    CBottomUpRaster raster;
    ASSERT_TRUE(raster.SetRotated(px.data(), 4, 2, 90));
    EXPECT_EQ(raster.Width(), 2);
    EXPECT_EQ(raster.Height(), 4);
    // Each pixel is 3 bytes, so index 3 is the second pixel and index 6 starts the second stored
    // row of a 2-wide raster.
    EXPECT_EQ(raster.Pixels()[0], 3);  // stored row 0, column 3
    EXPECT_EQ(raster.Pixels()[3], 13); // stored row 1, column 3
    EXPECT_EQ(raster.Pixels()[6], 2);  // next result row: column 2
}

TEST(FrameRaster, RejectsBadInputWithoutTouchingThePixels) {
    const auto px = Numbered(3, 2);
    CBottomUpRaster raster;
    ASSERT_TRUE(raster.Set(px.data(), 3, 2));
    // Only 0, 90, 180 and 270 are accepted, so 360 and -90 are refused as well.
    for (int angle : {45, -90, 360, 1}) {
        EXPECT_FALSE(raster.SetRotated(px.data(), 3, 2, angle));
    }
    EXPECT_FALSE(raster.Set(nullptr, 3, 2));
    EXPECT_FALSE(raster.Set(px.data(), 0, 2));
    EXPECT_FALSE(raster.Set(px.data(), 3, -1));
    // None of the refused calls may change the earlier 3 x 2 content.
    EXPECT_EQ(raster.Width(), 3);
    EXPECT_TRUE(std::equal(px.begin(), px.end(), raster.Pixels()));

    std::vector<uint8_t> target(px.size());
    EXPECT_FALSE(raster.RotateInto(nullptr, target.data(), 3, 2, 90));
    EXPECT_FALSE(raster.RotateInto(px.data(), nullptr, 3, 2, 90));
    EXPECT_FALSE(raster.RotateInto(px.data(), target.data(), 3, 2, 30));

    // An empty raster has no pixel array, crops to an empty matrix, and refuses to write a file.
    CBottomUpRaster empty;
    EXPECT_EQ(empty.Pixels(), nullptr);
    EXPECT_TRUE(empty.Crop().empty());
    EXPECT_FALSE(empty.SaveWhole("/tmp/never-written.bmp"));
}

TEST(FrameRaster, SwappedSizeReusesTheArrayAndRotatingItselfWorks) {
    const auto px = Numbered(6, 4);
    CBottomUpRaster raster;
    ASSERT_TRUE(raster.Set(px.data(), 6, 4));
    // PixelPointer gives the address of the raster's internal pointer; 6 x 4 and 4 x 6 need the
    // same byte count, so the array is reused and neither address may move.
    uint8_t* const* pointer = raster.PixelPointer();
    uint8_t* before = *pointer;
    ASSERT_TRUE(raster.SetRotated(px.data(), 6, 4, 90)); // 4 x 6 now
    EXPECT_EQ(*raster.PixelPointer(), before);
    EXPECT_EQ(raster.PixelPointer(), pointer);

    // Turning the raster's own pixels by 180 twice gives them back.
    CBottomUpRaster self;
    ASSERT_TRUE(self.Set(px.data(), 6, 4));
    // The source here is the raster's own storage, so SetRotated must read it fully before
    // overwriting it.
    ASSERT_TRUE(self.SetRotated(self.Pixels(), 6, 4, 180));
    ASSERT_TRUE(self.SetRotated(self.Pixels(), 6, 4, 180));
    EXPECT_TRUE(std::equal(px.begin(), px.end(), self.Pixels()));
}

TEST(FrameRaster, CropTakesPictureRowsFromTheTop) {
    const auto px = Numbered(5, 4);
    CBottomUpRaster raster;
    ASSERT_TRUE(raster.Set(px.data(), 5, 4));
    // The rect is exclusive at right and bottom: {1, 1, 4, 3} covers columns 1 to 3 and picture
    // rows 1 to 2, giving 3 x 2.
    const cv::Mat piece = raster.Crop(Rect{1, 1, 4, 3});
    ASSERT_EQ(piece.type(), CV_8UC3);
    ASSERT_EQ(piece.size(), cv::Size(3, 2));
    // Picture row 1 is stored row 4 - 1 - 1 = 2.
    EXPECT_EQ(piece.ptr<uint8_t>(0)[0], px[(2 * 5 + 1) * 3]);
    // Crop row 1 is picture row 2, which is stored row 4 - 1 - 2 = 1.
    EXPECT_EQ(piece.ptr<uint8_t>(1)[0], px[(1 * 5 + 1) * 3]);

    // Refused are negative left or top, right past width 5, bottom past height 4, zero width (left
    // equals right) and right or bottom before left or top.
    const Rect invalid[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {0, 0, 6, 2},
                            {0, 0, 2, 5},  {3, 0, 3, 2},  {3, 2, 1, 1}};
    for (const auto& r : invalid) {
        EXPECT_TRUE(raster.Crop(r).empty()) << r.left << "," << r.top << "," << r.right;
    }
}

TEST(FrameRaster, BitmapFilesReadBackAsThePicture) {
    test::ScratchDir dir;
    // At width 4 a row is 12 bytes, already a multiple of 4; at width 5 it is 15 bytes and padded
    // to 16.
    for (const cv::Size size : {cv::Size(4, 3), cv::Size(5, 3)}) { // rows with and without padding
        const auto px = Numbered(size.width, size.height);
        CBottomUpRaster raster;
        ASSERT_TRUE(raster.Set(px.data(), size.width, size.height));

        const std::string whole = dir / ("whole" + std::to_string(size.width) + ".bmp");
        ASSERT_TRUE(raster.SaveWhole(whole));
        const auto bytes = dir.Read("whole" + std::to_string(size.width) + ".bmp");
        // For width 5: (15 + 3) / 4 * 4 = 16, so the file is 54 + 16 * 3 = 102 bytes.
        const size_t padded = (size_t(size.width) * 3 + 3) / 4 * 4;
        EXPECT_EQ(bytes.size(), 54 + padded * size.height);
        // Offset 2 holds the file size, offset 10 the pixel data offset (14-byte file header plus
        // 40-byte info header), and offset 38 the horizontal resolution.
        EXPECT_EQ(Le32(bytes, 2), bytes.size());
        EXPECT_EQ(Le32(bytes, 10), 54u);
        EXPECT_EQ(Le32(bytes, 38), 0u);
        EXPECT_EQ(cv::norm(cv::imread(whole), raster.Crop(), cv::NORM_INF), 0);

        // The part covers picture rows 1 and 2, so its header height at offset 22 is 2.
        const Rect rect{1, 1, size.width, 3};
        const std::string part = dir / ("part" + std::to_string(size.width) + ".bmp");
        ASSERT_TRUE(raster.SaveBitmap(part, rect));
        const auto partBytes = dir.Read("part" + std::to_string(size.width) + ".bmp");
        // Unlike the whole-raster file, the part file stores 96 in both resolution fields, at
        // offsets 38 and 42.
        EXPECT_EQ(Le32(partBytes, 38), 96u);
        EXPECT_EQ(Le32(partBytes, 42), 96u);
        EXPECT_EQ(Le32(partBytes, 22), 2u); // positive height: bottom-up
        EXPECT_EQ(cv::norm(cv::imread(part), raster.Crop(rect), cv::NORM_INF), 0);
    }
}

// An existing file is neither replaced nor altered, and a rect past the width or a missing folder
// fails without creating anything, so taken.bmp stays the folder's only entry.
TEST(FrameRaster, BitmapWritesNeverReplaceOrLeaveFiles) {
    test::ScratchDir dir;
    const auto px = Numbered(4, 4);
    CBottomUpRaster raster;
    ASSERT_TRUE(raster.Set(px.data(), 4, 4));
    dir.Write("taken.bmp", {'k', 'e', 'e', 'p'});
    EXPECT_FALSE(raster.SaveWhole(dir / "taken.bmp"));
    EXPECT_FALSE(raster.SaveBitmap(dir / "taken.bmp", Rect{0, 0, 2, 2}));
    EXPECT_EQ(dir.Read("taken.bmp"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_FALSE(raster.SaveBitmap(dir / "bad.bmp", Rect{0, 0, 5, 2}));
    EXPECT_FALSE(raster.SaveWhole(dir / "missing/x.bmp"));
    EXPECT_FALSE(raster.SaveBitmap(dir / "missing/x.bmp", Rect{0, 0, 2, 2}));
    EXPECT_EQ(dir.List(), std::vector<std::string>{"taken.bmp"});
}

} // namespace
} // namespace tsl
