/*
 * Checks how the image canvas fits a frame to its view area, centres it, zooms in steps with the
 * wheel, pans by dragging, rotates, and keeps or refits the zoom when frames or sizes change. Each
 * test drives the public calls in the order a widget would: Resize, SetImage, then Wheel and mouse
 * events. It reads scale, fitMode, displayRect and viewRect directly and compares pixels from
 * Compose with the frame they came from.
 */
#include "widgets/ImageCanvas.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

using tsl::CImageCanvas;
using tsl::Rect;

namespace {

// A frame whose every pixel tells its own position (B = x mod 256, G = y mod 256).
cv::Mat Gradient(int w, int h) {
    // The red channel carries the high parts: R = 16 × (x / 256) + y / 256. For example, pixel
    // (600, 300) is B 88, G 44, R 33.
    cv::Mat m(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(x % 256, y % 256, (x / 256) * 16 + (y / 256));
    return m;
}

struct Canvas : CImageCanvas {
    // Sizes the canvas at construction, so every test starts from a known view area.
    Canvas(int w, int h) { Resize(w, h); }
};

} // namespace

TEST(ImageCanvas, FitsLargeFrameAndCentresIt) {
    Canvas c(700, 500);
    c.SetImage(cv::Mat(1944, 2592, CV_8UC3, cv::Scalar(1, 2, 3)));
    // The fit scale is the smaller ratio, 500 / 1944 ≈ 0.2572. The frame then shrinks to 666 × 499
    // after truncation, and (700 − 666) / 2 = 17 centres it horizontally.
    EXPECT_FLOAT_EQ(c.scale, 0.25720164f);
    EXPECT_TRUE(c.fitMode);
    EXPECT_EQ(c.displayRect, (Rect{17, 0, 17 + 666, 499}));
    EXPECT_EQ(c.viewRect, (Rect{0, 0, 666, 499}));
    EXPECT_EQ(c.scaled.cols, 666);
    EXPECT_EQ(c.scaled.rows, 499);
}

TEST(ImageCanvas, SmallFrameIsShownOneToOneAndGreyStaysGrey) {
    Canvas c(700, 500);
    cv::Mat grey(240, 320, CV_8UC1, cv::Scalar(77));
    c.SetImage(grey);
    EXPECT_EQ(c.scale, 1.0f);
    // A frame smaller than the view is not enlarged. It is centred at ((700 − 320) / 2, (500 −
    // 240) / 2) = (190, 130).
    EXPECT_EQ(c.displayRect, (Rect{190, 130, 510, 370}));
    cv::Mat shown = c.Compose();
    ASSERT_EQ(shown.type(), CV_8UC3);
    // Compose returns only the shown picture, not the whole canvas, so (10, 10) is a frame pixel.
    // A one-channel frame comes back as three equal channels.
    EXPECT_EQ(shown.at<cv::Vec3b>(10, 10), cv::Vec3b(77, 77, 77));
}

TEST(ImageCanvas, WheelStepsFromFitUpToEightAndBack) {
    Canvas c(700, 500);
    c.SetImage(Gradient(2592, 1944));
    c.Wheel(350, 250, -120); // out in fit mode: nothing
    EXPECT_TRUE(c.fitMode);
    EXPECT_FLOAT_EQ(c.scale, 0.25720164f);
    std::vector<float> seen;
    for (int i = 0; i < 12; ++i) {
        c.Wheel(350, 250, 120);
        seen.push_back(c.scale);
    }
    // Zooming in from fit goes 0.5, then whole steps 1 to 8, and stays at 8.
    std::vector<float> expected = {0.5f, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8, 8};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(c.fitMode);
    // Zooming out walks down the same steps and lands on the fit scale below 0.5.
    std::vector<float> down;
    for (int i = 0; i < 10; ++i) {
        c.Wheel(350, 250, -120);
        down.push_back(c.scale);
    }
    // Below 0.5 the next step is the fit scale, which turns fit mode back on. Further zooming out
    // changes nothing.
    std::vector<float> expectedDown = {7, 6, 5, 4, 3, 2, 1, 0.5f, 0.25720164f, 0.25720164f};
    EXPECT_EQ(down, expectedDown);
    EXPECT_TRUE(c.fitMode);
}

TEST(ImageCanvas, WheelKeepsThePointUnderThePointer) {
    Canvas c(700, 500);
    c.SetImage(Gradient(2592, 1944));
    c.Wheel(100, 100, 120); // 0.5
    c.Wheel(100, 100, 120); // 1
    ASSERT_EQ(c.scale, 1.0f);
    // At scale 1 a view coordinate is a frame pixel, so (ax, ay) is the frame pixel under the
    // pointer at (100, 100).
    const int ax = c.viewRect.left + 100 - c.displayRect.left;
    const int ay = c.viewRect.top + 100 - c.displayRect.top;
    c.Wheel(100, 100, 120); // 2
    ASSERT_EQ(c.scale, 2.0f);
    cv::Mat shown = c.Compose();
    // After zooming to 2, the pixel under the same pointer still encodes (ax, ay) in its blue and
    // green channels.
    const cv::Vec3b px = shown.at<cv::Vec3b>(100 - c.displayRect.top, 100 - c.displayRect.left);
    EXPECT_EQ(px[0], ax % 256);
    EXPECT_EQ(px[1], ay % 256);
}

TEST(ImageCanvas, DragPansOnlyWhenZoomedAndStopsAtTheEdges) {
    Canvas c(700, 500);
    cv::Mat frame = Gradient(2592, 1944);
    c.SetImage(frame);
    c.MouseDown(300, 300);
    c.MouseMove(200, 200);
    c.MouseUp(200, 200);
    EXPECT_EQ(c.viewRect, (Rect{0, 0, 666, 499})); // whole image shown: no pan

    // The test reaches 2 by zooming out from 3, so both zoom directions are exercised.
    for (int i = 0; i < 4; ++i)
        c.Wheel(350, 250, 120); // 0.5, 1, 2, 3
    c.Wheel(350, 250, -120);    // 2
    ASSERT_EQ(c.scale, 2.0f);
    const Rect before = c.viewRect;
    c.MouseDown(300, 300);
    c.MouseMove(290, 295);
    // Dragging 10 left and 5 up moves the view 10 right and 5 down, so the picture follows the
    // pointer.
    EXPECT_EQ(c.viewRect.left, before.left + 10);
    EXPECT_EQ(c.viewRect.top, before.top + 5);
    // Every shown pixel is a 2 x 2 block of the frame pixel it stands for.
    cv::Mat shown = c.Compose();
    for (int y : {0, 1, 77, 498})
        for (int x : {0, 1, 333, 699}) {
            // viewRect is in scaled-image coordinates, so halving gives the frame pixel at scale
            // 2.
            const int fx = (c.viewRect.left + x) / 2, fy = (c.viewRect.top + y) / 2;
            ASSERT_EQ(shown.at<cv::Vec3b>(y, x), frame.at<cv::Vec3b>(fy, fx)) << x << "," << y;
        }
    c.MouseMove(-100000, -100000);
    // At scale 2 the scaled image is 5184 × 3888. A huge drag clamps the view to the far corner,
    // keeping a full 700 × 500 window.
    EXPECT_EQ(c.viewRect, (Rect{5184 - 700, 3888 - 500, 5184, 3888}));
    c.MouseMove(100000, 100000);
    EXPECT_EQ(c.viewRect, (Rect{0, 0, 700, 500}));
    c.MouseUp(0, 0);
}

TEST(ImageCanvas, FramesOfTheSameSizeKeepZoomANewSizeRefits) {
    Canvas c(700, 500);
    c.SetImage(Gradient(2592, 1944));
    c.Wheel(350, 250, 120);
    c.Wheel(350, 250, 120);
    EXPECT_EQ(c.scale, 1.0f);
    c.SetImage(Gradient(2592, 1944));
    EXPECT_EQ(c.scale, 1.0f);
    // A frame of a new size refits: 500 / 2592 ≈ 0.193.
    c.SetImage(Gradient(1944, 2592));
    EXPECT_TRUE(c.fitMode);
    EXPECT_LT(c.scale, 0.2f);
}

TEST(ImageCanvas, RotationTurnsPictureAndTracker) {
    Canvas c(700, 500);
    c.SetImage(Gradient(640, 480));
    c.EnterRectangleMode();
    ASSERT_TRUE(c.SetTrackerRect(100, 50, 200, 150));
    c.RotateClockwise();
    EXPECT_EQ(c.rotation, 90);
    EXPECT_EQ(c.image.cols, 480);
    EXPECT_EQ(c.image.rows, 640);
    Rect r;
    ASSERT_TRUE(c.GetTrackerRect(r));
    // A clockwise turn of the 640 × 480 frame maps (x, y) to (479 − y, x). The rows 50 to 150
    // become the columns 329 to 429, and the columns 100 to 200 become the rows.
    EXPECT_EQ(r, (Rect{479 - 150, 100, 479 - 50, 200}));
    c.RotateCounterClockwise();
    c.RotateHalf();
    c.RotateHalf();
    EXPECT_EQ(c.rotation, 0);
    ASSERT_TRUE(c.GetTrackerRect(r));
    EXPECT_EQ(r, (Rect{100, 50, 200, 150}));
    c.LeaveRectangleMode();
    EXPECT_FALSE(c.GetTrackerRect(r));
    EXPECT_FALSE(c.SetTrackerRect(1, 2, 3, 4));
}

TEST(ImageCanvas, ResizeRefitsInFitModeAndEmptyFramesAreIgnored) {
    Canvas c(700, 500);
    c.SetImage(cv::Mat());
    EXPECT_TRUE(c.image.empty());
    c.SetImage(Gradient(640, 480));
    // In fit mode a resize refits: 320 / 640 = 0.5, and the picture fills the new area.
    c.Resize(320, 240);
    EXPECT_FLOAT_EQ(c.scale, 0.5f);
    EXPECT_EQ(c.displayRect, (Rect{0, 0, 320, 240}));
    c.Resize(0, 0); // minimised: nothing breaks
    EXPECT_TRUE(c.Compose().empty() || c.Compose().cols >= 0);
}
