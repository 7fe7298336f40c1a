// Device matching, size and format choice, control mapping, capability parsing, orientation
// thread.

#include "../../camera/src/CameraInternal.h"
#include "camera/CameraDevice.h"
#include "camera/DeviceList.h"
#include "camera/OrientationThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace tsl;

// Vendor and product ids must appear as whole vid_/pid_ fields in the path, compared without
// regard to case. A shorter id such as 3c4 does not match, and a path with no id fields never
// matches.
TEST(DeviceMatching, PathCarriesBothIdsInAnyCase) {
    struct Case {
        const char* path;
        const char* vid;
        const char* pid;
        bool match;
    };
    const Case cases[] = {
        {"\\\\?\\usb#vid_12ab&pid_34cd&mi_00#7&1234", "12AB", "34cd", true},
        {"usb#vid_3c4d&pid_a320#/dev/video2", "3c4d", "A320", true},
        {"usb#vid_3c4d&pid_a320#/dev/video2", "3c4d", "a321", false},
        {"usb#vid_3c4d&pid_a320#/dev/video2", "3c4", "a320", false}, // whole texts only
        {"v4l2#/dev/video0", "0000", "0000", false},                 // no ids
        {"virtual#vid_0000&pid_0000#0", "0000", "0000", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DevicePathMatches(c.path, c.vid, c.pid), c.match) << c.path;
    }
    // CountDevices gives -1 when either id is empty.
    EXPECT_EQ(CountDevices("", "a320"), -1);
    EXPECT_EQ(CountDevices("3c4d", ""), -1);
}

// With a requested size, the entry whose area is nearest wins. 2000x1500 is 3,000,000; 1600x1200
// differs by 1,080,000 and 2592x1944 by 2,038,848, so index 1 is chosen. Without a size, the index
// is used if it is in range and 0 otherwise. An empty list gives -1, and on equal areas the first
// entry wins.
TEST(StreamChoice, ClosestAreaAndIndexRules) {
    const std::vector<FrameSize> list{{2592, 1944}, {1600, 1200}, {640, 480}};
    EXPECT_EQ(ChooseResolutionIndex(list, 0, 2000, 1500), 1);
    EXPECT_EQ(ChooseResolutionIndex(list, 7, -1, -1), 0) << "index past the list";
    EXPECT_EQ(ChooseResolutionIndex(list, -1, -1, -1), 0);
    EXPECT_EQ(ChooseResolutionIndex(list, 2, -1, -1), 2);
    EXPECT_EQ(ChooseResolutionIndex({{640, 480}, {480, 640}}, 0, 640, 480), 0) << "first on ties";
    EXPECT_EQ(ChooseResolutionIndex({}, 0, -1, -1), -1);
}

// ResolutionList keeps the sizes in caps order, each only once, and leaves out the Other format:
// 1280x720 is missing.
TEST(StreamChoice, MjpegWhereRawIsTooSlowAndMjpegOnlySizesJoinTheList) {
    CameraDeviceInfo d;
    d.caps = {
        {{2592, 1944}, StreamFormat::Yuy2, 2.0},   {{640, 480}, StreamFormat::Yuy2, 30.0},
        {{2592, 1944}, StreamFormat::Mjpeg, 15.0}, {{3264, 2448}, StreamFormat::Mjpeg, 15.0},
        {{640, 480}, StreamFormat::Mjpeg, 30.0},   {{1280, 720}, StreamFormat::Other, 10.0},
    };
    const std::vector<FrameSize> expected{{2592, 1944}, {640, 480}, {3264, 2448}};
    EXPECT_EQ(d.ResolutionList(), expected);
    // At 2592x1944, YUY2 reaches only 2 fps against MJPEG's 15, so MJPEG is chosen. At 640x480,
    // YUY2 runs at 30 and is kept. A size offered in only one format takes that format.
    EXPECT_EQ(ChooseStreamFormat(d, {2592, 1944}), StreamFormat::Mjpeg);
    EXPECT_EQ(ChooseStreamFormat(d, {640, 480}), StreamFormat::Yuy2);
    EXPECT_EQ(ChooseStreamFormat(d, {3264, 2448}), StreamFormat::Mjpeg);
    EXPECT_EQ(ChooseStreamFormat(d, {1280, 720}), StreamFormat::Other);
}

// The first two range values bound the manual values. Any value outside them, including 0 here,
// gives automatic, and the value passes through unchanged. Inside, the value is snapped down to
// the step: with 0..100 step 10, 37 becomes 30.
TEST(CameraControl, OutsideTheRangeMeansAutomatic) {
    struct Case {
        CameraControlRange range;
        long value, mapped, flags;
    };
    const Case cases[] = {
        {{-13, -1, 1, -6, 3}, -3, -3, kControlManual},
        {{-13, -1, 1, -6, 3}, 0, 0, kControlAuto},
        {{-13, -1, 1, -6, 3}, -20, -20, kControlAuto},
        {{-13, -1, 1, -6, 3}, 10, 10, kControlAuto},
        {{0, 100, 10, 50, 3}, 37, 30, kControlManual},
        {{0, 100, 10, 50, 3}, 100, 100, kControlManual},
        {{3, 2047, 0, 250, 3}, 4, 4, kControlManual}, // a zero step counts as 1
    };
    for (const Case& c : cases) {
        long mapped = 0;
        long flags = 0;
        MapControlValue(c.range, c.value, mapped, flags);
        EXPECT_EQ(mapped, c.mapped) << c.value;
        EXPECT_EQ(flags, c.flags) << c.value;
    }
    // A device with no graph answers every control call with kNoGraph and lists no controls.
    CCameraDevice none;
    CameraControlRange range;
    long value = 0, flags = 0;
    EXPECT_EQ(none.GetCameraControlRange(CameraProperty::Exposure, range), camres::kNoGraph);
    EXPECT_EQ(none.GetCameraControl(CameraProperty::Focus, value, flags), camres::kNoGraph);
    EXPECT_EQ(none.SetCameraControl(CameraProperty::Exposure, -3), camres::kNoGraph);
    EXPECT_TRUE(none.ListControls().empty());
}

// ParseCaps keeps the device's order and drops the audio structure, so five structures give four
// entries. A framerate list yields its highest rate (3), NV12 maps to Other, and a width and
// height range yields its upper bounds, 4096 by 4096.
TEST(DeviceCaps, ParsedInDeviceOrderWithHighestRate) {
    ASSERT_TRUE(detail::EnsureGstreamer());
    GstCaps* caps = gst_caps_from_string(
        "video/x-raw, format=YUY2, width=2592, height=1944, framerate={ 3/1, 2/1 }; "
        "image/jpeg, width=2592, height=1944, framerate=15/1; "
        "video/x-raw, format=NV12, width=640, height=480, framerate=30/1; "
        "video/x-raw, format=YUY2, width=[ 16, 4096 ], height=[ 16, 4096 ]; "
        "audio/x-raw, rate=44100");
    ASSERT_NE(caps, nullptr);
    const std::vector<StreamCaps> parsed = detail::ParseCaps(caps);
    gst_caps_unref(caps);
    ASSERT_EQ(parsed.size(), 4u);
    EXPECT_EQ(parsed[0].format, StreamFormat::Yuy2);
    EXPECT_DOUBLE_EQ(parsed[0].maxFps, 3.0);
    EXPECT_EQ(parsed[1].format, StreamFormat::Mjpeg);
    EXPECT_EQ(parsed[1].size, (FrameSize{2592, 1944}));
    EXPECT_EQ(parsed[2].format, StreamFormat::Other);
    EXPECT_EQ(parsed[3].size, (FrameSize{4096, 4096}));
}

// A default-constructed device refuses to run, stop, crop or record, reports its size as -1 by -1
// and gives kNoDevice for the resolution count.
TEST(CameraDevice, EmptyObjectAndMissingIds) {
    CCameraDevice cam;
    EXPECT_FALSE(cam.Run());
    EXPECT_FALSE(cam.Stop());
    EXPECT_TRUE(cam.GetCurrentFrame().empty());
    EXPECT_FALSE(cam.SetCropMargins(4, 4, 4, 4));
    EXPECT_FALSE(cam.StartRecording());
    EXPECT_FALSE(cam.StopRecording());
    int w = 0, h = 0;
    cam.GetCurrentSize(w, h);
    EXPECT_EQ(w, -1);
    EXPECT_EQ(h, -1);
    EXPECT_EQ(cam.GetResolutionCount(), camres::kNoDevice);
    // An empty vendor id gives kNullArgument. Ids that match no device give kNotFound and leave
    // the vendor id empty.
    EXPECT_EQ(cam.BuildGraph("", "a320", false, 0), camres::kNullArgument);
    EXPECT_EQ(cam.BuildGraph("7777", "7777", false, 0), camres::kNotFound);
    EXPECT_EQ(cam.VendorId(), "") << "a failed build tears down";
    // Setting the current resolution index succeeds even with no device, and TeardownGraph may be
    // called twice in a row.
    EXPECT_EQ(cam.SetResolutionIndex(cam.ResolutionIndex()), camres::kOk);
    cam.TeardownGraph();
    cam.TeardownGraph();
}

namespace {

// Receives the thread's (turn, angle) posts. The mutex is needed because the thread writes while
// the test reads.
struct Recorder {
    std::mutex lock;
    std::vector<std::pair<int, int>> posts;
    void operator()(int turn, int angle) {
        std::lock_guard<std::mutex> l(lock);
        posts.emplace_back(turn, angle);
    }
    std::vector<std::pair<int, int>> Get() {
        std::lock_guard<std::mutex> l(lock);
        return posts;
    }
};

// Polls done every 5 ms and returns false once the deadline passes without it holding.
bool WaitFor(const std::function<bool()>& done, int ms = 3000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

TEST(OrientationThread, PostsTurnsAndEndsOnItsOwn) {
    // Template cannot be loaded: (0, 0) and the thread ends.
    {
        Recorder r; // outlives the thread, which is joined first
        COrientationThread t;
        ASSERT_TRUE(t.Start([] { return COrientationThread::Detector(); },
                            [](cv::Mat&) { return true; }, std::ref(r)));
        ASSERT_TRUE(WaitFor([&] { return !t.Running(); }));
        EXPECT_EQ(r.Get(), (std::vector<std::pair<int, int>>{{0, 0}}));
    }
    // Detections are posted; a camera that goes away ends the thread with (0, 0).
    {
        Recorder r; // outlives the thread, which is joined first
        COrientationThread t;
        std::atomic<int> frames{0};
        std::atomic<bool> cutterSawFrame{false};
        auto detector = [](const cv::Mat& page, int& angle) {
            // The angle is 90 only for a 10-column image, that is, only after the cutter has cut
            // the 20 by 20 frame.
            angle = page.cols == 10 ? 90 : 0; // the cut page, not the frame
            return page.cols == 10;
        };
        ASSERT_TRUE(t.Start([&] { return COrientationThread::Detector(detector); },
                            [&](cv::Mat& frame) {
                                frame = cv::Mat(20, 20, CV_8UC3, cv::Scalar::all(1));
                                // The frame source succeeds twice and then fails, which ends the
                                // thread: two detections, then (0, 0).
                                return ++frames <= 2;
                            },
                            std::ref(r),
                            [&](const cv::Mat& frame) {
                                cutterSawFrame = frame.cols == 20;
                                return cv::Mat(frame, cv::Rect(0, 0, 10, 10));
                            },
                            20));
        // Start while the thread is running returns false.
        EXPECT_FALSE(t.Start({}, {}, {}));
        ASSERT_TRUE(WaitFor([&] { return !t.Running(); }));
        EXPECT_TRUE(cutterSawFrame);
        EXPECT_EQ(r.Get(), (std::vector<std::pair<int, int>>{{1, 90}, {1, 90}, {0, 0}}));
    }
    // Stop ends the wait at once and posts nothing.
    {
        Recorder r; // outlives the thread, which is joined first
        COrientationThread t;
        ASSERT_TRUE(t.Start(
            [] { return COrientationThread::Detector([](const cv::Mat&, int&) { return false; }); },
            [](cv::Mat& f) {
                f = cv::Mat(4, 4, CV_8UC3);
                return true;
            },
            std::ref(r), {}, 10000));
        const auto start = std::chrono::steady_clock::now();
        t.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_FALSE(t.Running());
        EXPECT_TRUE(r.Get().empty());
        ASSERT_TRUE(t.Start([] { return COrientationThread::Detector(); }, {}, std::ref(r)));
        ASSERT_TRUE(WaitFor([&] { return !t.Running(); })) << "can be started again";
    }
}
