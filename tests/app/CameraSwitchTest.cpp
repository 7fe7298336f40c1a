// The arithmetic of the camera switch: the cycle of views, crop rectangles carried to a new
// portrait size, the side-by-side rectangles and the size limit of the side-by-side view.

#include "CameraSwitch.h"

#include <gtest/gtest.h>

using namespace tsl;

TEST(CameraSwitch, CycleIsDocumentPortraitBothDocument) {
    EXPECT_EQ(NextCameraView(CameraView::Document), CameraView::Portrait);
    EXPECT_EQ(NextCameraView(CameraView::Portrait), CameraView::Both);
    EXPECT_EQ(NextCameraView(CameraView::Both), CameraView::Document);
}

TEST(CameraSwitch, CropRectangleFollowsTheTrueFactor) {
    struct Case {
        Rect in;
        int ow, oh, nw, nh;
        Rect out;
    } cases[] = {
        // 640 x 480 -> 1280 x 960: twice
        {{10, 20, 110, 220}, 640, 480, 1280, 960, {20, 40, 220, 440}},
        // 640 x 480 -> 800 x 600: 1.25, where whole factors would have left it unscaled
        {{100, 100, 400, 300}, 640, 480, 800, 600, {125, 125, 500, 375}},
        // 1280 x 960 -> 320 x 240: a quarter, where whole factors would have given 0
        {{100, 100, 500, 300}, 1280, 960, 320, 240, {25, 25, 125, 75}},
        // rounded, and clamped to the new picture
        {{1, 1, 639, 479}, 640, 480, 320, 240, {1, 1, 320, 240}},
        // empty rectangles and unknown sizes stay as they are
        {{0, 0, 0, 0}, 640, 480, 1280, 960, {0, 0, 0, 0}},
        {{5, 5, 5, 50}, 640, 480, 1280, 960, {5, 5, 5, 50}},
        {{10, 10, 20, 20}, -1, -1, 1280, 960, {10, 10, 20, 20}},
    };
    for (const Case& c : cases) {
        const Rect r = ScaleCropRectToSize(c.in, c.ow, c.oh, c.nw, c.nh);
        EXPECT_EQ(r, c.out) << c.in.left << "," << c.in.top << " " << c.ow << "->" << c.nw;
    }
}

TEST(CameraSwitch, DualViewInsetSitsTopRightAndHidesNothing) {
    QRect portrait, document;
    const QRect view(10, 20, 800, 600);
    DualViewRects(view, portrait, document);
    EXPECT_EQ(portrait, QRect(10 + 800 - 150 + 1, 21, 148, 137));
    EXPECT_EQ(document, QRect(10, 20 + 139, 800, 600 - 139));
    EXPECT_FALSE(portrait.intersects(document));
    // a view smaller than the inset: both stay inside it
    DualViewRects(QRect(0, 0, 100, 100), portrait, document);
    EXPECT_TRUE(QRect(0, 0, 100, 100).contains(portrait));
    EXPECT_EQ(document.height(), 0);

    EXPECT_FALSE(PortraitTooLargeForDualView(320, 240));
    EXPECT_FALSE(PortraitTooLargeForDualView(160, 120));
    EXPECT_TRUE(PortraitTooLargeForDualView(640, 480));
    EXPECT_TRUE(PortraitTooLargeForDualView(321, 240));
}
