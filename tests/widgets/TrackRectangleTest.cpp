/*
 * Tests the rectangle tracker, which takes pointer positions as screen offsets plus a zoom factor
 * and keeps its rectangle in image coordinates. The cases cover drawing a new rectangle,
 * normalising through SetRect, moving, and resizing through eight handles with their cursors. They
 * also cover deselecting on an outside press, rotating points within a frame of given size, and
 * drawing the washed-out surround. HitHandle reports 0 to 7 for the handles, -1 inside and -2
 * outside. The last test drives the same behaviour through the container widget's mouse and wheel
 * events.
 */
#include "widgets/ImageCanvas.h"

#include <gtest/gtest.h>

using tsl::CTrackRectangle;
using tsl::Rect;

TEST(TrackRectangle, ClickWithoutMovingMakesAZeroSizeRectangle) {
    CTrackRectangle t;
    EXPECT_TRUE(t.ClaimsPointer(5, 5, 1)); // no rectangle yet: the tracker owns the pointer
    EXPECT_EQ(t.Cursor(), Qt::CrossCursor);
    // A press and release at the same point still creates and selects a rectangle, of zero size.
    t.OnLButtonDown(0, 40, 30, 1);
    t.OnLButtonUp(0, 40, 30, 1);
    EXPECT_TRUE(t.Exists());
    EXPECT_TRUE(t.IsSelected());
    EXPECT_EQ(t.GetRect(), (Rect{40, 30, 40, 30}));
}

// At zoom 0.25 each screen pixel covers 4 image pixels, so screen x 10 covers image 40..43 and
// lands on its middle, 42.
TEST(TrackRectangle, DrawingAtLowZoomLandsInTheMiddleOfTheCoveredPixels) {
    CTrackRectangle t;
    t.OnLButtonDown(0, 10, 20, 0.25f); // 40 + floor(2) = 42, 80 + 2 = 82
    t.OnMouseMove(0, 50, 60, 0.25f);
    t.OnLButtonUp(0, 50, 60, 0.25f); // 200 + 2, 240 + 2
    EXPECT_EQ(t.GetRect(), (Rect{42, 82, 202, 242}));
}

TEST(TrackRectangle, SetRectRoundTripsAndNormalises) {
    CTrackRectangle t;
    EXPECT_EQ(t.GetRect(), (Rect{0, 0, 0, 0}));
    t.SetRect(100, 50, 400, 300);
    EXPECT_EQ(t.GetRect(), (Rect{100, 50, 400, 300}));
    t.SetRect(400, 300, 100, 50);
    EXPECT_EQ(t.GetRect(), (Rect{100, 50, 400, 300}));
}

// At zoom 2, screen (500, 300) is image (250, 150), inside the rectangle, and the 10 px drag moves
// it by 5 image pixels.
TEST(TrackRectangle, MovingAtZoomTwoMovesHalfTheScreenDistance) {
    CTrackRectangle t;
    t.SetRect(100, 50, 400, 300);
    t.SetSelected(true);
    // inside at zoom 2: (500, 300)
    t.OnMouseMove(0, 500, 300, 2);
    EXPECT_EQ(t.HitHandle(), -1);
    EXPECT_EQ(t.Cursor(), Qt::SizeAllCursor);
    ASSERT_TRUE(t.OnLButtonDown(0, 500, 300, 2));
    t.OnMouseMove(0, 510, 300, 2);
    t.OnLButtonUp(0, 510, 300, 2);
    EXPECT_EQ(t.GetRect(), (Rect{105, 50, 405, 300}));
}

TEST(TrackRectangle, HandlesResizeAndCrossingCornersKeepsItValid) {
    CTrackRectangle t;
    t.SetRect(100, 50, 400, 300);
    t.SetSelected(true);
    struct Case {
        int handle;
        Qt::CursorShape cursor;
    };
    // Handle centres at zoom 1: the rectangle enlarged by 2, right and bottom minus 1.
    const std::vector<cv::Point> c = t.HandleCentres(1);
    ASSERT_EQ(c.size(), 8u);
    EXPECT_EQ(c[0], cv::Point(98, 48));
    EXPECT_EQ(c[4], cv::Point(401, 301));
    const Case cases[] = {{0, Qt::SizeFDiagCursor}, {1, Qt::SizeVerCursor},
                          {2, Qt::SizeBDiagCursor}, {3, Qt::SizeHorCursor},
                          {4, Qt::SizeFDiagCursor}, {5, Qt::SizeVerCursor},
                          {6, Qt::SizeBDiagCursor}, {7, Qt::SizeHorCursor}};
    // Each probe is 3 px off a handle centre, so the handles must accept at least that distance;
    // opposite handles share a cursor.
    for (const Case& k : cases) {
        t.OnMouseMove(0, c[k.handle].x + 3, c[k.handle].y - 3, 1);
        EXPECT_EQ(t.HitHandle(), k.handle);
        EXPECT_EQ(t.Cursor(), k.cursor);
    }
    t.OnMouseMove(0, 700, 700, 1);
    EXPECT_EQ(t.HitHandle(), -2);
    EXPECT_FALSE(t.ClaimsPointer(700, 700, 1));

    // bottom-right handle dragged past the top-left corner
    t.OnMouseMove(0, 401, 301, 1);
    ASSERT_EQ(t.HitHandle(), 4);
    ASSERT_TRUE(t.OnLButtonDown(0, 401, 301, 1));
    // The drag moves the bottom-right corner by (-350, -300) to (50, 0), past the top-left (100,
    // 50), and the result comes back normalised.
    t.OnMouseMove(0, 51, 1, 1);
    t.OnLButtonUp(0, 51, 1, 1);
    EXPECT_EQ(t.GetRect(), (Rect{50, 0, 100, 50}));
}

TEST(TrackRectangle, PressOutsideDeselectsAndLetsTheViewPan) {
    CTrackRectangle t;
    t.SetRect(100, 50, 400, 300);
    t.SetSelected(true);
    // A press outside returns false so the view can pan, and it deselects; an unselected rectangle
    // no longer claims the pointer, even inside it.
    EXPECT_FALSE(t.OnLButtonDown(0, 600, 600, 1));
    EXPECT_FALSE(t.IsSelected());
    EXPECT_FALSE(t.ClaimsPointer(200, 200, 1));
    t.OnLButtonUp(0, 600, 600, 1);
    EXPECT_TRUE(t.OnLButtonDown(0, 200, 200, 1)); // inside selects again
    EXPECT_TRUE(t.IsSelected());
}

TEST(TrackRectangle, RotationsMapPointsWithinTheFrame) {
    CTrackRectangle t;
    t.SetRect(100, 50, 100, 50);
    // Clockwise in a 640 x 480 frame maps (x, y) to (479 - y, x), so (100, 50) becomes (429, 100).
    // Counter-clockwise in the turned 480 x 640 frame maps it back, and a half turn gives (639 -
    // 100, 479 - 50).
    t.RotatePointsClockwise(640, 480);
    EXPECT_EQ(t.GetRect(), (Rect{429, 100, 429, 100}));
    t.RotatePointsCounterClockwise(480, 640);
    EXPECT_EQ(t.GetRect(), (Rect{100, 50, 100, 50}));
    t.RotatePointsHalf(640, 480);
    EXPECT_EQ(t.GetRect(), (Rect{539, 429, 539, 429}));
}

TEST(TrackRectangle, DrawWashesOutsideKeepsInsideAndShowsHandles) {
    CTrackRectangle t;
    t.SetRect(20, 20, 60, 60);
    cv::Mat picture(100, 100, CV_8UC3, cv::Scalar(0, 100, 200));
    t.Draw(picture, Rect{0, 0, 100, 100}, 1);
    // Outside pixels move halfway to white: (0 + 255) / 2 = 127.5 rounds to 128, 100 goes to 178
    // and 200 to 228.
    EXPECT_EQ(picture.at<cv::Vec3b>(5, 5), cv::Vec3b(128, 178, 228)); // halfway to white
    EXPECT_EQ(picture.at<cv::Vec3b>(40, 40), cv::Vec3b(0, 100, 200)); // untouched
    const cv::Vec3b edge = picture.at<cv::Vec3b>(18, 40);             // frame line
    // Row 18 is two pixels above the top. The frame line there is a half blend of the original (0,
    // 100, 200) with (255, 0, 0), giving (128, 50, 100).
    EXPECT_EQ(edge, cv::Vec3b(128, 50, 100));
    t.SetSelected(true);
    cv::Mat selected(100, 100, CV_8UC3, cv::Scalar(0, 100, 200));
    t.Draw(selected, Rect{0, 0, 100, 100}, 1);
    // Handle 0 is centred at (18, 18), the corner moved out by 2, and its border reaches up to row
    // 14.
    EXPECT_EQ(selected.at<cv::Vec3b>(18, 18), cv::Vec3b(255, 255, 255)); // handle 0 fill
    EXPECT_EQ(selected.at<cv::Vec3b>(14, 18), cv::Vec3b(255, 0, 0));     // its border
}

#include "widgets/ObjectContainer.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {
// Press and release carry LeftButton as the acting button and moves carry none, while buttons
// gives the state held during the event.
void Send(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
    QMouseEvent e(type, QPointF(p), QPointF(w->mapToGlobal(p)),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}
} // namespace

TEST(ObjectContainer, MouseDrawsMovesAndTheWheelZoomsThroughTheWidget) {
    tsl::CObjectContainer view;
    view.resize(700, 500);
    view.show();
    view.SetImage(cv::Mat(480, 640, CV_8UC3, cv::Scalar(50, 60, 70)));
    // The 640 x 480 image is centred in the 700 x 500 widget at scale 1, so offsets from d map
    // one-to-one to image pixels.
    const tsl::Rect d = view.Canvas().displayRect; // 640 x 480 at (30, 10)
    view.EnterRectangleMode();
    Send(&view, QEvent::MouseButtonPress, {d.left + 100, d.top + 50}, Qt::LeftButton);
    Send(&view, QEvent::MouseMove, {d.left + 300, d.top + 200}, Qt::LeftButton);
    Send(&view, QEvent::MouseButtonRelease, {d.left + 300, d.top + 200}, Qt::NoButton);
    tsl::Rect r;
    ASSERT_TRUE(view.GetTrackerRect(r));
    EXPECT_EQ(r, (tsl::Rect{100, 50, 300, 200}));
    // drag the inside by (10, 5)
    Send(&view, QEvent::MouseMove, {d.left + 150, d.top + 100}, Qt::NoButton);
    EXPECT_EQ(view.cursor().shape(), Qt::SizeAllCursor);
    Send(&view, QEvent::MouseButtonPress, {d.left + 150, d.top + 100}, Qt::LeftButton);
    Send(&view, QEvent::MouseMove, {d.left + 160, d.top + 105}, Qt::LeftButton);
    Send(&view, QEvent::MouseButtonRelease, {d.left + 160, d.top + 105}, Qt::NoButton);
    ASSERT_TRUE(view.GetTrackerRect(r));
    EXPECT_EQ(r, (tsl::Rect{110, 55, 310, 205}));

    // zoom in about a point inside the rectangle: it stays under the pointer
    const QPointF at(d.left + 210, d.top + 130);
    // One wheel notch of 120 doubles the scale and leaves fit mode.
    QWheelEvent wheel(at, view.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    EXPECT_EQ(view.Canvas().scale, 2.0f);
    EXPECT_FALSE(view.Canvas().fitMode);
    QImage shot(700, 500, QImage::Format_RGB32);
    view.PaintInto(shot);
    // cv::Scalar(50, 60, 70) is in BGR order, so the painted RGB colour is (70, 60, 50); the image
    // point under the pointer stays inside the rectangle after zooming.
    EXPECT_EQ(shot.pixelColor(at.toPoint()), QColor(70, 60, 50)); // inside: untouched
    EXPECT_NE(shot.pixelColor(5, 5), QColor(70, 60, 50));         // outside: washed
}
