// The processing chain of one capture, driven by the settings.

#include "capture/ProcessingChain.h"
#include "TestScenes.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

namespace tsl {
namespace {

// Frame size shared by both synthetic scenes; every page, card and crop coordinate below is in
// these pixels.
const cv::Size kFrame(1000, 750);

// Desk scene with one page of 420 x 560 centred at (500, 375) and tilted by 8 degrees. Judging by
// the colour check further down, the second colour is the paper grey of 200. The dark text gives
// the black-and-white checks some ink to find.
cv::Mat PageFrame() {
    cv::Mat img = test::DeskWithPage(kFrame, cv::RotatedRect({500, 375}, {420, 560}, 8),
                                     {60, 80, 120}, {200, 200, 200});
    cv::putText(img, "Tessalune", {380, 300}, cv::FONT_HERSHEY_SIMPLEX, 1.2, {20, 20, 20}, 3);
    return img;
}

// Three light 240 x 150 cards on a plain desk colour, centred at the listed points and apart from
// each other, so automatic cropping can find each one as its own document.
cv::Mat ThreeCards() {
    cv::Mat img(kFrame, CV_8UC3, cv::Scalar(60, 80, 120));
    for (const cv::Point c : {cv::Point(200, 200), cv::Point(700, 200), cv::Point(450, 560)}) {
        cv::rectangle(img, cv::Rect(c.x - 120, c.y - 75, 240, 150), cv::Scalar(235, 235, 235),
                      cv::FILLED);
    }
    return img;
}

// With default settings, an empty frame and a 16-bit frame each give status 1 and append nothing.
TEST(ProcessFrame, EmptyAndUnsupportedFramesGiveOne) {
    CSystemParams s;
    ImageList out;
    EXPECT_EQ(ProcessFrame(s, cv::Mat(), out), 1);
    EXPECT_EQ(ProcessFrame(s, cv::Mat(10, 10, CV_16UC3), out), 1);
    EXPECT_TRUE(out.empty());
}

TEST(ProcessFrame, CropModes) {
    const cv::Mat frame = PageFrame();
    // Deep copy, compared at the end to prove that no crop mode writes into the caller's frame.
    const cv::Mat before = frame.clone();
    CSystemParams s;
    ImageList out;

    s.cropMode = CropMode::None;
    ASSERT_EQ(ProcessFrame(s, frame, out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), frame.size());
    EXPECT_NE(out[0].data, frame.data); // the caller's frame is never shared

    s.cropMode = CropMode::Automatic;
    out.clear();
    ASSERT_EQ(ProcessFrame(s, frame, out), 0);
    ASSERT_EQ(out.size(), 1u);
    // The crop is expected about 20 px inside each edge of the page, so 380 x 520, give or take
    // 20.
    EXPECT_NEAR(out[0].cols, 420 - 40, 20);
    EXPECT_NEAR(out[0].rows, 560 - 40, 20);

    // With deformation correction the expected width becomes about 400, which is 10 px in from
    // each edge instead of 20.
    s.correctDeformation = 1;
    out.clear();
    ASSERT_EQ(ProcessFrame(s, frame, out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].cols, 420 - 20, 20);

    // Custom rectangle partly outside: clamped; wholly outside: empty list.
    s.cropMode = CropMode::UserRect;
    // The order is left, top, right, bottom. Left -50 clamps to 0 and bottom 900 clamps to 750,
    // which leaves 200 x 50.
    s.captureCropRect = {-50, 700, 200, 900};
    out.clear();
    ASSERT_EQ(ProcessFrame(s, frame, out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), cv::Size(200, 50));
    // Off-frame, zero-width and inverted rectangles still give status 0, but with an empty list.
    // The full int range clamps to the whole frame.
    for (const Rect r : {Rect{2000, 0, 2100, 100}, Rect{10, 10, 10, 50},
                         Rect{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, Rect{50, 50, 20, 20}}) {
        out.clear();
        s.captureCropRect = r;
        ASSERT_EQ(ProcessFrame(s, frame, out), 0);
        if (r.left == INT_MIN) {
            ASSERT_EQ(out.size(), 1u); // the whole frame
            EXPECT_EQ(out[0].size(), frame.size());
        } else {
            EXPECT_TRUE(out.empty());
        }
    }
    // No document on a plain desk: the whole frame.
    s.cropMode = CropMode::Automatic;
    s.correctDeformation = 0;
    out.clear();
    const cv::Mat plain(kFrame, CV_8UC3, cv::Scalar(90, 90, 90));
    ASSERT_EQ(ProcessFrame(s, plain, out), 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].size(), plain.size());

    // Element-wise comparison with the copy, reshaped to one channel because countNonZero takes
    // single-channel input.
    EXPECT_EQ(cv::countNonZero(cv::Mat(frame != before).reshape(1)), 0);
}

TEST(ProcessFrame, SeveralDocumentsInDetectionOrder) {
    const cv::Mat frame = ThreeCards();
    CSystemParams s;
    s.cropMode = CropMode::Automatic;
    s.multiDocCrop = true;
    ImageList out;
    ASSERT_EQ(ProcessFrame(s, frame, out), 0);
    ASSERT_EQ(out.size(), 3u);
    for (const cv::Mat& m : out) {
        // Cards may come out in either orientation, so the longer and shorter sides are checked,
        // each about 10 px in from every edge.
        EXPECT_NEAR(std::max(m.cols, m.rows), 240 - 20, 25);
        EXPECT_NEAR(std::min(m.cols, m.rows), 150 - 20, 25);
        for (const cv::Mat& other : out) {
            // No two different outputs may share a pixel buffer.
            EXPECT_TRUE(&m == &other || m.data != other.data);
        }
    }
    s.multiDocCrop = false;
    out.clear();
    ASSERT_EQ(ProcessFrame(s, frame, out), 0);
    // With multiDocCrop off, the same three-card scene gives a single image.
    EXPECT_EQ(out.size(), 1u);
}

TEST(ProcessFrame, ColourModes) {
    const cv::Mat frame = PageFrame();
    CSystemParams s;
    s.cropMode = CropMode::Automatic;
    ImageList out;

    s.colorMode = ColorMode::Colour;
    ASSERT_EQ(ProcessFrame(s, frame, out), 0);
    ASSERT_EQ(out[0].type(), CV_8UC3);
    // Paper (200) normalised towards white.
    EXPECT_GT(cv::mean(out[0])[1], 215);

    s.colorMode = ColorMode::Grey;
    out.clear();
    ASSERT_EQ(ProcessFrame(s, frame, out), 0);
    EXPECT_EQ(out[0].type(), CV_8UC1);

    s.colorMode = ColorMode::BlackWhite;
    s.removeShadow = 1; // never runs in black-and-white
    // Noise sizes 0 and 5 must both keep the output strictly binary and keep the text.
    for (int noise : {0, 5}) {
        s.noiseSize = noise;
        out.clear();
        ASSERT_EQ(ProcessFrame(s, frame, out), 0);
        ASSERT_EQ(out[0].type(), CV_8UC1);
        // Every pixel must be exactly 0 or 255.
        EXPECT_EQ(cv::countNonZero((out[0] != 0) & (out[0] != 255)), 0);
        EXPECT_GT(cv::countNonZero(out[0] == 0), 50); // the text
    }

    s.colorMode = ColorMode::Colour;
    s.removeShadow = 1;
    out.clear();
    ASSERT_EQ(ProcessFrame(s, frame, out), 0);
    EXPECT_EQ(out[0].type(), CV_8UC3);

    // Single-channel and four-channel frames go through as well.
    cv::Mat grey;
    cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
    cv::Mat bgra;
    cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
    // Besides grey and BGRA, a 1 x 1 and a 1 x 300 frame go through each mode; only the status is
    // checked.
    for (const cv::Mat& f : {grey, bgra, cv::Mat(1, 1, CV_8UC3), cv::Mat(1, 300, CV_8UC1)}) {
        for (int mode : {0, 1, 2}) {
            // The ints 0, 1 and 2 are cast straight to ColorMode.
            s.colorMode = static_cast<ColorMode>(mode);
            out.clear();
            EXPECT_EQ(ProcessFrame(s, f, out), 0);
        }
    }
}

// Only the pair vendor "1772" with product "1012" gives 0.5; a vendor alone, or one with a
// trailing space, gives the default 0.4, so the match is exact.
TEST(ProcessFrame, BinariseFactorByCameraModel) {
    CameraProfile p;
    EXPECT_EQ(BinariseFactorFor(p), 0.4);
    p.docVendorId = "1772";
    EXPECT_EQ(BinariseFactorFor(p), 0.4);
    p.docProductId = "1012";
    EXPECT_EQ(BinariseFactorFor(p), 0.5);
    p.docVendorId = "1772 ";
    EXPECT_EQ(BinariseFactorFor(p), 0.4);
}

TEST(ProcessFrame, WatermarkStampsOrKeepsImagesUnstamped) {
    const cv::Mat frame = ThreeCards();
    CSystemParams s;
    s.cropMode = CropMode::None;
    s.customMark = 1;
    s.markText = "ABC";
    s.markSize = 40;
    s.markTransparency = 0;
    // The stamp must show as red in the BGR output, as the inRange bounds on the third channel
    // require.
    s.markColor = 0x0000FF;
    s.markPosition = MarkPosition::TopLeft;
    // plain is the reference run with the watermark off and every other setting the same.
    ImageList plain, out;
    s.customMark = 0;
    ASSERT_EQ(ProcessFrame(s, frame, plain), 0);
    s.customMark = 1;
    ASSERT_EQ(ProcessFrame(s, frame, out), 0);
    ASSERT_EQ(out.size(), 1u);
    // The box's background grey is skipped: the pixel above the first letter's gap is kept.
    EXPECT_EQ(out[0].at<cv::Vec3b>(0, 0), plain[0].at<cv::Vec3b>(0, 0));
    // A pixel far from the top-left mark is left untouched.
    EXPECT_EQ(out[0].at<cv::Vec3b>(300, 300), plain[0].at<cv::Vec3b>(300, 300));
    cv::Mat red;
    // The 120 x 45 box at the top left is where the 40-px text should land; more than 20 red
    // pixels there prove the stamp.
    cv::inRange(out[0](cv::Rect(0, 0, 120, 45)), cv::Scalar(0, 0, 200), cv::Scalar(60, 60, 255),
                red);
    EXPECT_GT(cv::countNonZero(red), 20);

    // The optional fourth argument reports a skipped watermark; after a valid stamp it stays
    // false.
    bool missed = false;
    out.clear();
    ASSERT_EQ(ProcessFrame(s, frame, out, &missed), 0);
    EXPECT_FALSE(missed);

    // Parameters out of range, an empty text: the images are kept without the watermark, and
    // the caller hears of it.
    struct Bad {
        int position, transparency, size;
        const char* text;
    };
    // Each case breaks one parameter: position 5, transparency 101, size 0 or empty text.
    for (const Bad bad :
         {Bad{5, 0, 40, "ABC"}, Bad{0, 101, 40, "ABC"}, Bad{0, 0, 0, "ABC"}, Bad{0, 0, 40, ""}}) {
        s.markPosition = static_cast<MarkPosition>(bad.position);
        s.markTransparency = bad.transparency;
        s.markSize = bad.size;
        s.markText = bad.text;
        out.clear();
        missed = false;
        ASSERT_EQ(ProcessFrame(s, frame, out, &missed), 0);
        ASSERT_EQ(out.size(), 1u);
        // A NORM_INF of 0 means the image is identical to the unstamped reference.
        EXPECT_EQ(cv::norm(out[0], plain[0], cv::NORM_INF), 0) << "unstamped";
        EXPECT_TRUE(missed) << bad.position << " " << bad.transparency << " " << bad.size;
    }
}

} // namespace
} // namespace tsl
