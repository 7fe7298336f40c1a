// Grab buffer, preview worker frame step, rotation and outline.

#include "camera/GrabDataFilter.h"
#include "camera/ShowVideoThread.h"
#include "imaging/FrameBuffer.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace tsl;

namespace {

// A frame whose every pixel tells where it came from.
cv::Mat Numbered(int width, int height) {
    cv::Mat m(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                                              static_cast<uint8_t>(x * 7 + y * 13));
        }
    }
    return m;
}

bool Same(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

cv::Mat Reference(const cv::Mat& frame, int angle) {
    cv::Mat out;
    switch (angle) {
    case 90:
        cv::rotate(frame, out, cv::ROTATE_90_CLOCKWISE);
        break;
    case 180:
        cv::rotate(frame, out, cv::ROTATE_180);
        break;
    case 270:
        cv::rotate(frame, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        break;
    default:
        out = frame.clone();
    }
    return out;
}

} // namespace

// Before any frame arrives, a null buffer is refused and all three outputs are zeroed. Afterwards,
// the frame is 4x3 BGR, so the packed RGB size is 4 * 3 * 3 = 36 bytes.
TEST(GrabDataFilter, RgbFrameBeforeFirstFrameAndWithSmallBuffer) {
    CGrabDataFilter grab;
    size_t size = 99;
    int w = 5, h = 5;
    // The 99, 5 and 5 put in beforehand prove the call overwrites the outputs rather than leaving
    // them as they were.
    EXPECT_FALSE(grab.GetRgbFrame(nullptr, size, w, h));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    const cv::Mat frame = Numbered(4, 3);
    grab.Receive(frame.data, 4, 3, frame.step);
    // One byte short of the 36 the frame needs, and filled with 0xAB so any write would show.
    std::vector<uint8_t> small(4 * 3 * 3 - 1, 0xAB);
    size = small.size();
    // A too-small buffer still returns true and reports the size and dimensions needed, so a
    // caller can learn the size from this call and then retry with a large enough buffer.
    EXPECT_TRUE(grab.GetRgbFrame(small.data(), size, w, h));
    EXPECT_EQ(size, 36u);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 3);
    for (uint8_t b : small) {
        ASSERT_EQ(b, 0xAB) << "a too small buffer must stay untouched";
    }

    // Whole buffer: bottom row first.
    std::vector<uint8_t> whole(36);
    size = whole.size();
    ASSERT_TRUE(grab.GetRgbFrame(whole.data(), size, w, h));
    // The rows come out bottom-up: bytes 0..11 hold source row 2 and bytes 24..35 hold source row
    // 0. Each row is 4 pixels * 3 bytes, and the comparison against the raw frame rows shows the
    // bytes within each pixel keep the order they were received in.
    EXPECT_EQ(0, std::memcmp(whole.data(), frame.ptr(2), 12));
    EXPECT_EQ(0, std::memcmp(whole.data() + 24, frame.ptr(0), 12));
}

// The frame is received with a stride wider than its pixels, a held frame must survive newer
// arrivals, and a change of shape must force a new buffer.
TEST(GrabDataFilter, ReusesFreeBuffersHonoursStrideAndNeverWritesAHeldFrame) {
    CGrabDataFilter grab;
    cv::Mat big = Numbered(10, 6);
    cv::Mat padded(6, 12, CV_8UC3, cv::Scalar::all(0));
    big.copyTo(padded(cv::Rect(0, 0, 10, 6)));
    // Row y starts at y * 36 bytes, so the 6 unused bytes after each row must be skipped when
    // copying.
    grab.Receive(padded.data, 10, 6, padded.step); // rows 36 bytes apart, 30 used
    cv::Mat copy;
    // The view carries its own stride. Wrapping it in a Mat and cloning gives the test its own
    // pixels instead of a header over the filter's memory.
    ASSERT_TRUE(grab.ReadFrame([&](const FrameView& v) {
        copy = cv::Mat(v.height, v.width, CV_8UC3, const_cast<uint8_t*>(v.data), v.stride).clone();
    }));
    // Equality with the unpadded frame shows the filter dropped the 6 bytes of row padding.
    EXPECT_TRUE(Same(copy, big));

    // A frame a reader holds keeps its pixels while newer frames arrive.
    SharedFrame held;
    // The taken SharedFrame is the one whose pixels must not change while the ten later frames
    // arrive.
    ASSERT_TRUE(grab.TakeFrame(held));
    const cv::Mat dark(6, 10, CV_8UC3, cv::Scalar::all(7));
    for (int i = 0; i < 10; ++i) {
        grab.Receive(dark.data, 10, 6, dark.step);
    }
    EXPECT_TRUE(Same(held.pixels, big));
    // Eleven frames of one size need at most three buffer allocations, because buffers no reader
    // holds are refilled instead of replaced.
    EXPECT_LE(grab.Reallocations(), 3u) << "free buffers are filled again";
    // Each Receive counts once: the first frame plus the ten dark ones.
    EXPECT_EQ(grab.FrameCount(), 11u);

    const uint64_t before = grab.Reallocations();
    // A 6x10 frame has the same 60 pixels as 10x6, yet a reallocation is expected: the change of
    // shape alone must force a fresh buffer.
    cv::Mat other = Numbered(6, 10);
    grab.Receive(other.data, 6, 10, other.step);
    EXPECT_GT(grab.Reallocations(), before);
    SharedFrame newest;
    ASSERT_TRUE(grab.TakeFrame(newest));
    EXPECT_TRUE(Same(newest.pixels, other));
    // Sequence numbers grow with each received frame, so the newest frame's number exceeds that of
    // the older held frame.
    EXPECT_GT(newest.sequence, held.sequence);
}

// ReceiveShared keeps the sink's Mat as it is and ties the given sample's lifetime to the frame.
// The weak pointer shows when the filter lets that sample go.
TEST(GrabDataFilter, SharedFrameIsKeptWithoutCopyAndLetGoWhenReplaced) {
    CGrabDataFilter grab;
    const cv::Mat sink = Numbered(8, 4);
    auto sample = std::make_shared<int>(1);
    std::weak_ptr<int> watch = sample;
    grab.ReceiveShared(sink, std::move(sample));
    SharedFrame taken;
    ASSERT_TRUE(grab.TakeFrame(taken));
    // Equal data pointers prove the taken frame shares the sink's buffer.
    EXPECT_EQ(taken.pixels.data, sink.data) << "no copy of the sink's buffer";
    taken = SharedFrame();
    // Dropping the reader's copy is not enough to free the sample, because the filter's newest
    // frame still refers to it.
    EXPECT_FALSE(watch.expired()) << "the newest frame keeps its sample";
    grab.Receive(sink.data, 8, 4, sink.step);
    // A copied frame replacing the shared one releases the sample immediately, not at some later
    // frame.
    EXPECT_TRUE(watch.expired()) << "a replaced sample goes back at once";
    grab.ReceiveShared(cv::Mat(4, 8, CV_8UC1, cv::Scalar(0)), nullptr);
    // A single-channel Mat is ignored without being counted, so only the shared frame and the
    // copied one make up the count of 2.
    EXPECT_EQ(grab.FrameCount(), 2u) << "only BGR frames are taken";
}

// The expected result is always OpenCV's rotation of the cropped source. Each case is checked on
// both code paths, into a new Mat and into caller buffers, and with rows that are and are not
// aligned.
TEST(RotateFrame, MatchesQuarterTurnsWithCropAndPaddedRows) {
    struct Case {
        int w, h, angle;
        cv::Rect crop;
    };
    // Fields are width, height, angle and a crop rectangle in source pixels. The crop is cut first
    // and then rotated; for example, 70x45 with crop {3,2,60,40} at 90 gives a 40-wide, 60-tall
    // result.
    const Case cases[] = {
        {1, 1, 90, {0, 0, 1, 1}},
        {4, 2, 90, {0, 0, 4, 2}},
        {4, 2, 270, {0, 0, 4, 2}},
        {7, 5, 180, {0, 0, 7, 5}},
        {70, 45, 90, {3, 2, 60, 40}},
        {70, 45, 270, {8, 0, 61, 45}},
        {70, 45, 0, {4, 4, 62, 37}},
        {33, 97, 90, {0, 0, 33, 97}},
        // several tiles both ways, with remainders
        {150, 140, 90, {5, 3, 141, 133}},
        {150, 140, 270, {0, 7, 150, 130}},
        {150, 140, 180, {1, 2, 147, 135}},
        {67, 35, 270, {0, 0, 67, 35}},
        {67, 35, 90, {2, 0, 65, 35}},
        // streamed runs of 16 pixels with a few left over, several 64-pixel tiles, odd sizes
        {203, 77, 90, {3, 0, 199, 77}},
        {203, 77, 270, {0, 1, 203, 75}},
        {203, 77, 180, {1, 0, 201, 77}},
        {203, 77, 0, {2, 3, 199, 73}},
        {130, 129, 90, {0, 0, 130, 129}},
        {16, 64, 270, {0, 0, 16, 64}},
    };
    // Each case through the vector and the portable code, into a new buffer, into a buffer whose
    // rows start on cache lines with streaming stores, and with streaming stores into rows that
    // do not start on 16-byte boundaries (ordinary stores then). Bytes between the rows of a
    // wider buffer are never written.
    for (const bool vector : {true, false}) {
        // This switch appears to be process-wide, so it is set back to the vector paths after the
        // loop to leave later tests on the default.
        SetRotateVectorPaths(vector);
        for (const Case& c : cases) {
            const cv::Mat src = Numbered(c.w, c.h);
            // The source rows are 3 pixels (9 bytes) wider than the image and filled with 9, so
            // any code that ignores the stride reads wrong bytes and the comparison fails.
            cv::Mat padded(c.h, c.w + 3, CV_8UC3, cv::Scalar::all(9));
            src.copyTo(padded(cv::Rect(0, 0, c.w, c.h)));
            const cv::Mat expected = Reference(src(c.crop), c.angle);
            const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + " angle " +
                                     std::to_string(c.angle) + (vector ? "" : " portable");
            EXPECT_TRUE(
                Same(RotateFrame(padded.data, c.w, c.h, padded.step, c.angle, c.crop), expected))
                << name;

            // A fresh buffer shaped like the expected result; its start and its row step must both
            // be multiples of 64 bytes.
            cv::Mat aligned = NewLineAlignedFrameBuffer(expected.rows, expected.cols, CV_8UC3);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(aligned.data) % 64, 0u);
            ASSERT_EQ(aligned.step[0] % 64, 0u);
            // This view spans each row's full step, padding included, and is painted with 77 so
            // any byte written past the result's columns can be detected.
            cv::Mat whole(aligned.rows, static_cast<int>(aligned.step[0] / 3), CV_8UC3,
                          aligned.data, aligned.step[0]);
            whole.setTo(cv::Scalar::all(77));
            const uint8_t* before = aligned.data;
            ASSERT_TRUE(RotateFrameInto(padded.data, c.w, c.h, padded.step, c.angle, c.crop,
                                        aligned, RotateStores::kStreaming));
            // An unchanged data pointer shows that RotateFrameInto filled the caller's Mat rather
            // than reallocating it.
            EXPECT_EQ(aligned.data, before) << name << ": the given buffer is filled";
            EXPECT_TRUE(Same(aligned, expected)) << name << " streamed";
            // These are the pixel columns between the result's width and the end of the step. The
            // range is empty when the step holds exactly the result's columns. reshape(1) compares
            // byte by byte.
            const cv::Mat beyond = whole.colRange(aligned.cols, whole.cols);
            EXPECT_TRUE(beyond.empty() || cv::countNonZero(beyond.reshape(1) != 77) == 0)
                << name << ": row padding untouched";

            // The sub-view keeps the base's row step but starts 3 bytes into each row, so no
            // output row begins on a 16-byte boundary.
            cv::Mat skewedBase(expected.rows, expected.cols + 2, CV_8UC3);
            cv::Mat skewed = skewedBase.colRange(1, expected.cols + 1); // rows 3 bytes off
            ASSERT_TRUE(RotateFrameInto(padded.data, c.w, c.h, padded.step, c.angle, c.crop, skewed,
                                        RotateStores::kStreaming));
            EXPECT_TRUE(Same(skewed, expected)) << name << " streamed, unaligned rows";
        }
    }
    SetRotateVectorPaths(true);
    const cv::Mat src = Numbered(8, 8);
    // Only quarter turns are accepted, so 45 yields an empty Mat.
    EXPECT_TRUE(RotateFrame(src.data, 8, 8, src.step, 45, {0, 0, 8, 8}).empty());
    // This crop reaches x = 4 + 5 = 9 on an 8-wide frame, so it is refused with an empty result.
    EXPECT_TRUE(RotateFrame(src.data, 8, 8, src.step, 0, {4, 0, 5, 8}).empty());
    // A null source gives an empty Mat rather than a read.
    EXPECT_TRUE(RotateFrame(nullptr, 8, 8, src.step, 0, {0, 0, 8, 8}).empty());
}

// Margins are stored rounded to the nearest multiple of four, with halves going up: 10 becomes 12,
// 2 becomes 4 and 6 becomes 8, while 9 becomes 8 and 1 becomes 0.
TEST(ShowVideoThread, MarginsRoundToMultiplesOfFour) {
    CShowVideoThread t;
    int l, tp, r, b;
    t.GetCropMargins(l, tp, r, b);
    // -1 marks that margins have never been set.
    EXPECT_EQ(l, -1); // none until set
    struct Case {
        int in, stored;
    };
    for (Case c : {Case{10, 12}, Case{9, 8}, Case{2, 4}, Case{0, 0}, Case{1, 0}, Case{6, 8}}) {
        ASSERT_TRUE(t.SetCropMargins(c.in, c.in, c.in, c.in));
        t.GetCropMargins(l, tp, r, b);
        EXPECT_EQ(l, c.stored) << c.in;
        EXPECT_EQ(b, c.stored) << c.in;
    }
    EXPECT_FALSE(t.SetCropMargins(-1, 0, 0, 0));
    t.GetCropMargins(l, tp, r, b);
    // The last accepted value was 6, stored as 8, so the refused negative margin left it in place.
    EXPECT_EQ(l, 8) << "a refused call stores nothing";

    EXPECT_FALSE(t.SetRotation(45));
    EXPECT_EQ(t.Rotation(), 0);
    // Angles are taken modulo 360, so 450 is stored as 90 and -90 as 270. A non-quarter angle is
    // refused and the previous rotation is kept.
    EXPECT_TRUE(t.SetRotation(450));
    EXPECT_EQ(t.Rotation(), 90);
    EXPECT_TRUE(t.SetRotation(-90));
    EXPECT_EQ(t.Rotation(), 270);
}

TEST(ShowVideoThread, FrameStepCutsMarginsThenRotates) {
    CGrabDataFilter grab;
    CShowVideoThread t;
    // FrameStep fails without a source and again when the source has no frame yet, and in that
    // case it leaves the current frame empty.
    EXPECT_FALSE(t.FrameStep()) << "no source";
    t.SetGrabData(&grab);
    EXPECT_FALSE(t.FrameStep()) << "no frame yet";
    EXPECT_TRUE(t.GetCurrentFrame().empty());

    const cv::Mat src = Numbered(64, 40);
    grab.Receive(src.data, 64, 40, src.step);

    struct Case {
        int l, tp, r, b, angle;
        cv::Rect expectedCut;
    };
    // The cut is the rectangle (l, tp, width - l - r, height - tp - b). For example, 8,4,12,0 on
    // 64x40 gives (8, 4, 44, 36). When the margins leave no width or no height, as with 40 + 40 >=
    // 64 or 20 + 20 >= 40, the whole frame is used. All values are multiples of four, so rounding
    // does not change them.
    const Case cases[] = {
        {0, 0, 0, 0, 0, {0, 0, 64, 40}},     // no margins: whole frame
        {8, 4, 12, 0, 90, {8, 4, 44, 36}},   // margins, then a quarter turn
        {40, 0, 40, 0, 0, {0, 0, 64, 40}},   // margins wider than the frame: no crop
        {4, 20, 0, 20, 270, {0, 0, 64, 40}}, // nothing left vertically: no crop
        {4, 4, 4, 4, 180, {4, 4, 56, 32}},
    };
    // Only one frame was received, yet every step succeeds, so FrameStep reprocesses the newest
    // frame even when nothing new has arrived.
    for (const Case& c : cases) {
        ASSERT_TRUE(t.SetCropMargins(c.l, c.tp, c.r, c.b));
        ASSERT_TRUE(t.SetRotation(c.angle));
        ASSERT_TRUE(t.FrameStep());
        EXPECT_TRUE(Same(t.GetCurrentFrame(), Reference(src(c.expectedCut), c.angle)))
            << c.l << "," << c.tp << "," << c.r << "," << c.b << " angle " << c.angle;
    }
}

// A shared sink frame must be copied out in one pass and its sample released once replaced. A
// frame the filter already owns is passed on without a copy.
TEST(ShowVideoThread, OnePassFromTheSinkBufferWhichGoesBackAtOnce) {
    CGrabDataFilter grab;
    CShowVideoThread t;
    t.SetGrabData(&grab);
    ASSERT_TRUE(t.SetCropMargins(0, 0, 0, 0));
    const cv::Mat sink = Numbered(24, 16);
    auto sample = std::make_shared<int>(1);
    std::weak_ptr<int> watch = sample;
    grab.ReceiveShared(sink, std::move(sample));
    ASSERT_TRUE(t.FrameStep());
    const cv::Mat frame = t.GetCurrentFrame();
    // The consumer's frame never aliases the sink's memory, although its pixels match.
    EXPECT_NE(frame.data, sink.data) << "the sink's buffer is never handed to consumers";
    EXPECT_TRUE(Same(frame, sink));
    grab.ReceiveShared(Numbered(24, 16), std::make_shared<int>(2));
    // The sample expires as soon as the filter replaces its frame, which shows the preview worker
    // kept no reference to it.
    EXPECT_TRUE(watch.expired()) << "the worker keeps no sample";

    // A frame the filter copied already is shared as it is at rotation 0.
    grab.Receive(sink.data, 24, 16, sink.step);
    ASSERT_TRUE(t.FrameStep());
    SharedFrame newest;
    ASSERT_TRUE(grab.TakeFrame(newest));
    EXPECT_EQ(t.GetCurrentFrame().data, newest.pixels.data);
    EXPECT_EQ(t.GetRaster().data, newest.pixels.data);
}

// The outline is drawn in BGR blue (255,0,0) on the raster only. SetOverlay's first argument picks
// multi mode, which reaches the detector, and the second turns the overlay on or off.
TEST(ShowVideoThread, OverlayOutlinesOnlyTheDisplayedRaster) {
    CGrabDataFilter grab;
    CShowVideoThread t;
    t.SetGrabData(&grab);
    cv::Mat src(120, 160, CV_8UC3, cv::Scalar(255, 255, 255));
    grab.Receive(src.data, 160, 120, src.step);

    // Nothing found: a blue border around the whole view.
    t.SetOutlineDetector([](const cv::Mat&, bool) { return std::vector<cv::RotatedRect>(); });
    t.SetOverlay(false, true);
    ASSERT_TRUE(t.FrameStep());
    const cv::Mat raster = t.GetRaster();
    const cv::Mat frame = t.GetCurrentFrame();
    EXPECT_EQ(raster.at<cv::Vec3b>(0, 80), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(raster.at<cv::Vec3b>(119, 80), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(raster.at<cv::Vec3b>(60, 0), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(raster.at<cv::Vec3b>(60, 80), cv::Vec3b(255, 255, 255));
    // The current frame stays white where the raster is blue, so the overlay is drawn on a
    // separate copy.
    EXPECT_EQ(frame.at<cv::Vec3b>(0, 80), cv::Vec3b(255, 255, 255)) << "current frame stays clean";

    // Multi mode: every box returned is drawn, the flag reaches the detector.
    bool sawMulti = false;
    t.SetOutlineDetector([&](const cv::Mat&, bool multi) {
        sawMulti = multi;
        // Box 1 is centred at (40,60) and is 40x40 at angle 0, so it spans x 20..60 and y 40..80.
        // Pixel (row 40, column 40) therefore lies on its top edge.
        return std::vector<cv::RotatedRect>{{{40, 60}, {40, 40}, 0}, {{120, 60}, {30, 30}, 45}};
    });
    t.SetOverlay(true, true);
    ASSERT_TRUE(t.FrameStep());
    EXPECT_TRUE(sawMulti);
    EXPECT_EQ(t.GetRaster().at<cv::Vec3b>(40, 40), cv::Vec3b(255, 0, 0)); // top edge of box 1
    // When boxes are found, the whole-view border is not drawn, so the top edge stays white.
    EXPECT_EQ(t.GetRaster().at<cv::Vec3b>(0, 80), cv::Vec3b(255, 255, 255));

    t.SetOverlay(true, false);
    ASSERT_TRUE(t.FrameStep());
    // With the overlay off, the raster is the current frame itself, with no copy made.
    EXPECT_EQ(t.GetRaster().data, t.GetCurrentFrame().data) << "overlay off: no extra copy";
}

// The worker runs on its own thread and is notified by the filter. It processes only the newest
// frame, so 20 quick arrivals produce between 1 and 20 callbacks.
TEST(ShowVideoThread, WorkerFollowsFramesAndCallsRasterReady) {
    CGrabDataFilter grab;
    CShowVideoThread t;
    std::atomic<int> calls{0};
    std::atomic<int> lastWidth{0};
    t.SetRasterReadyCallback([&](const cv::Mat& raster) {
        lastWidth = raster.cols;
        ++calls;
    });
    ASSERT_TRUE(t.Start());
    // Start refuses to launch a second worker while one is running.
    EXPECT_FALSE(t.Start());
    t.SetGrabData(&grab);
    // This link is how the filter tells the worker a frame has arrived. It is removed again before
    // Stop.
    grab.SetPreviewThread(&t);
    const cv::Mat a = Numbered(32, 16);
    for (int i = 0; i < 20; ++i) {
        grab.Receive(a.data, 32, 16, a.step);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // Polls for up to three seconds until the callback has run at least once.
    while (calls == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(calls.load(), 0);
    EXPECT_LE(calls.load(), 20) << "frames are skipped, never queued";
    EXPECT_EQ(lastWidth.load(), 32);
    const auto timing = t.LastTiming();
    EXPECT_GT(timing.sequence, 0u);
    // A frame is ready only after it arrives, so readyNs can never be earlier than arrivalNs.
    EXPECT_GE(timing.readyNs, timing.arrivalNs);
    // The links are removed before stopping, so no notification reaches the worker while it shuts
    // down. A second Stop must be harmless.
    grab.SetPreviewThread(nullptr);
    t.SetGrabData(nullptr);
    t.Stop();
    t.Stop();
}
