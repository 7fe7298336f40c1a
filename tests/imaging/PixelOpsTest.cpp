/*
 * Tests the pixel helpers from ImageBuffer: grey conversion, packing a grey row into one bit per
 * pixel, clamped cropping into an ImageList, cut margins on a full-frame Rect, and blue/red
 * channel swapping. Most tests are case tables checked one by one. Besides values and types,
 * several tests check that the output does not share the input's pixel buffer and that empty input
 * gives empty output.
 */
#include "imaging/ImageBuffer.h"

#include <gtest/gtest.h>

namespace tsl {
namespace {

// OpenCV keeps three-channel pixels in blue, green, red order, so Scalar(b, g, r) puts blue in
// channel 0.
cv::Mat Pixel(uint8_t b, uint8_t g, uint8_t r) {
    return cv::Mat(1, 1, CV_8UC3, cv::Scalar(b, g, r));
}

TEST(ToGrey, WeightsBlueGreenRedPixels) {
    struct Case {
        uint8_t b, g, r;
        int grey;
    };
    // Expected greys use the weights 0.114, 0.587 and 0.299, rounded to the nearest value: pure
    // blue gives 29.07 and so 29, red 76.2 and so 76, green 149.7 and so 150. The last row, 134.9,
    // only passes if the result is rounded rather than truncated.
    const Case cases[] = {
        {255, 0, 0, 29},  // pure blue
        {0, 0, 255, 76},  // pure red
        {0, 255, 0, 150}, // pure green
        {255, 255, 255, 255}, {0, 0, 0, 0},
        {40, 120, 200, 135}, // 0.114*40 + 0.587*120 + 0.299*200 = 134.9
    };
    for (const auto& c : cases) {
        const cv::Mat grey = ToGrey(Pixel(c.b, c.g, c.r));
        ASSERT_EQ(grey.type(), CV_8UC1);
        EXPECT_EQ(grey.at<uint8_t>(0, 0), c.grey) << int(c.b) << "," << int(c.g) << "," << int(c.r);
    }
}

TEST(ToGrey, GreyInputIsClonedAndEmptyStaysEmpty) {
    cv::Mat grey(3, 3, CV_8UC1, cv::Scalar(77));
    cv::Mat out = ToGrey(grey);
    ASSERT_EQ(out.type(), CV_8UC1);
    // A grey input is not handed back as it is: the output must have its own buffer even though
    // its values are unchanged.
    EXPECT_NE(out.data, grey.data);
    EXPECT_EQ(cv::countNonZero(out != 77), 0);
    EXPECT_TRUE(ToGrey(cv::Mat()).empty());
}

TEST(PackBilevelRow, ThresholdBitOrderAndPadding) {
    struct Case {
        std::vector<uint8_t> row;
        std::vector<uint8_t> bytes;
    };
    // Pixels below 125 become set bits and pixels of 125 or more stay clear. In the 9-wide row,
    // pixel 7 sets bit 0x01 of the first byte and pixel 8 sets bit 0x80 of the second byte, whose
    // other seven bits stay zero.
    const Case cases[] = {
        {{125}, {0x00}},                            // exactly 125 is white
        {{124}, {0x80}},                            // 124 is black
        {{0, 255, 0, 255, 0, 255, 0, 255}, {0xAA}}, // first pixel in the top bit
        {{255, 255, 255, 255, 255, 255, 255, 0, 0},
         {0x01, 0x80}}, // 9 wide: low bits of byte 2 zero
        {std::vector<uint8_t>(16, 0), {0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PackBilevelRow(c.row.data(), int(c.row.size())), c.bytes);
    }
    // A null row and a zero width both give an empty vector.
    EXPECT_TRUE(PackBilevelRow(nullptr, 8).empty());
    const uint8_t one = 0;
    EXPECT_TRUE(PackBilevelRow(&one, 0).empty());
}

TEST(PackBilevelRow, AgreesWithThePixelRuleAtEveryWidthAndOffset) {
    cv::RNG rng(3);
    for (int width : {1, 7, 8, 15, 16, 17, 31, 33, 48, 1001}) {
        // Offsets 0 to 2 start the row at unaligned addresses, so a packer that reads whole words
        // only at aligned positions would disagree with the reference.
        for (int offset = 0; offset < 3; ++offset) { // unaligned rows
            std::vector<uint8_t> buffer(size_t(width + offset));
            for (auto& v : buffer) {
                // Three values in four fall in 120..129, clustering around the 125 threshold; the
                // rest span the full byte range.
                v = uint8_t(rng.uniform(0, 4) == 0 ? rng.uniform(0, 256) : rng.uniform(120, 130));
            }
            const uint8_t* row = buffer.data() + offset;
            // Reference packing, one byte per started group of eight pixels: width 17 gives 3
            // bytes, and pixel k goes to bit 0x80 >> (k % 8).
            std::vector<uint8_t> expected((size_t(width) + 7) / 8, 0);
            for (int k = 0; k < width; ++k) {
                if (row[k] < 125) {
                    expected[size_t(k) / 8] |= uint8_t(0x80 >> (k % 8));
                }
            }
            EXPECT_EQ(PackBilevelRow(row, width), expected) << width << "+" << offset;
        }
    }
}

TEST(CropToRect, ClampsToTheImageAndCopiesRows) {
    cv::Mat image(50, 100, CV_8UC3);
    cv::randu(image, 0, 256);
    struct Case {
        int x, y, w, h;
        bool ok;
        cv::Rect expected;
    };
    // The image is 100 x 50. {-10, 0, 30, 10} clamps to x 0..20, so the crop is 20 wide. {90, 45,
    // 30, 30} keeps 10 x 5. In the last case x + w is 0, so the clamped width is zero and the crop
    // is refused.
    const Case cases[] = {
        {-10, 0, 30, 10, true, {0, 0, 20, 10}},
        {100, 0, 30, 10, false, {}},
        {90, 45, 30, 30, true, {90, 45, 10, 5}},
        {-5, -5, 200, 200, true, {0, 0, 100, 50}},
        {10, 10, 0, 5, false, {}},
        {10, 10, -3, 5, false, {}},
        {0, 50, 10, 10, false, {}},
        {-2147483647, 0, 2147483647, 10, false, {}}, // no overflow into a valid rectangle
    };
    for (const auto& c : cases) {
        ImageList list;
        EXPECT_EQ(CropToRect(image, list, c.x, c.y, c.w, c.h), c.ok) << c.x << "," << c.y;
        // A refused crop appends nothing to the list.
        ASSERT_EQ(list.size(), c.ok ? 1u : 0u);
        if (c.ok) {
            EXPECT_EQ(list[0].type(), CV_8UC3);
            EXPECT_EQ(cv::Size(list[0].cols, list[0].rows), c.expected.size());
            EXPECT_EQ(cv::norm(list[0], image(c.expected), cv::NORM_INF), 0);
            // A data pointer outside the source's range shows the crop holds its own copy, not a
            // view.
            EXPECT_FALSE(list[0].data >= image.datastart && list[0].data < image.dataend)
                << "the crop must not share the image's pixels";
        }
    }
    ImageList list;
    EXPECT_FALSE(CropToRect(cv::Mat(), list, 0, 0, 10, 10));
}

TEST(CropToRect, UsesTheRowStepAndAppendsInOrder) {
    cv::Mat big(20, 30, CV_8UC1);
    cv::randu(big, 0, 256);
    // The view's row step is 30 pixels while its width is 10. A crop at (2, 3) in the view is (7,
    // 8) in the big matrix, which only matches if the crop walks rows by the step.
    const cv::Mat view = big(cv::Rect(5, 5, 10, 10)); // row step 30, width 10
    // The list starts with one element, so the crop must be appended at index 1, not replace index
    // 0.
    ImageList list{cv::Mat(1, 1, CV_8UC1)};
    ASSERT_TRUE(CropToRect(view, list, 2, 3, 4, 5));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(cv::norm(list[1], big(cv::Rect(7, 8, 4, 5)), cv::NORM_INF), 0);
}

TEST(ApplyCutMargins, Rules) {
    const Rect full{0, 0, 640, 480};
    struct Case {
        int l, t, r, b;
        Rect expected;
    };
    // The Rect holds edges: margins 10/20/30/40 on 640 x 480 give right 610 and bottom 440. Any
    // negative margin, left plus right reaching the width, or an overflowing sum leaves the frame
    // whole. A top margin of 479 still leaves one row.
    const Case cases[] = {
        {0, 0, 0, 0, full},
        {10, 20, 30, 40, {10, 20, 610, 440}},
        {-1, 20, 30, 40, full}, // -1 anywhere disables all four
        {10, 20, 30, -1, full},
        {10, -7, 30, 40, full},
        {320, 0, 320, 0, full}, // CutLeft + CutRight = W leaves the frame whole
        {400, 0, 300, 0, full},
        {0, 479, 0, 0, {0, 479, 640, 480}},
        {2147483647, 0, 2147483647, 0, full},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ApplyCutMargins(full, c.l, c.t, c.r, c.b), c.expected)
            << c.l << "/" << c.t << "/" << c.r << "/" << c.b;
    }
}

// Channels 0 and 2 are swapped in a copy, the input keeps its order, a fourth channel stays in
// place, and one-channel input comes back copied but unchanged.
TEST(SwapToRgb, SwapsAClonedBuffer) {
    cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat rgb = SwapToRgb(bgr);
    ASSERT_EQ(rgb.type(), CV_8UC3);
    EXPECT_EQ(rgb.at<cv::Vec3b>(1, 2), cv::Vec3b(3, 2, 1));
    EXPECT_EQ(bgr.at<cv::Vec3b>(1, 2), cv::Vec3b(1, 2, 3));
    const cv::Mat rgba = SwapToRgb(cv::Mat(1, 1, CV_8UC4, cv::Scalar(1, 2, 3, 4)));
    EXPECT_EQ(rgba.at<cv::Vec4b>(0, 0), cv::Vec4b(3, 2, 1, 4));
    cv::Mat grey(2, 2, CV_8UC1, cv::Scalar(9));
    const cv::Mat same = SwapToRgb(grey);
    EXPECT_NE(same.data, grey.data);
    EXPECT_EQ(cv::norm(same, grey, cv::NORM_INF), 0);
    EXPECT_TRUE(SwapToRgb(cv::Mat()).empty());
}

} // namespace
} // namespace tsl
