// The camera device end to end against the virtual document camera: discovery, frames, sizes,
// exposure, picture swap, unplugging, recording, still button, hot-plug notifications.

#include "camera/CameraDevice.h"
#include "camera/DeviceList.h"
#include "camera/VirtualCamera.h"

#include "TimeLimit.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

using namespace tsl;
namespace fs = std::filesystem;

namespace {

// Waits until done() holds; the limit is stretched in sanitized builds, where the pipeline's
// threads run many times slower.
bool WaitFor(const std::function<bool()>& done, int ms = 4000) {
    // The deadline is stretched by test::TimeLimit. done() is checked before the deadline, so a
    // condition that already holds returns true at once; otherwise it polls every 10 ms and
    // returns false once time runs out.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(test::TimeLimit(ms)));
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A page on a dark desk.
cv::Mat DeskPicture(int width, int height, int shade = 200) {
    // A desk of BGR (40,50,60) with a page of the given shade and dark lines every 12 rows. For
    // 640x480 the page is the rectangle (128, 80, 384, 320) and the lines run from y = 120 to
    // below 360.
    cv::Mat m(height, width, CV_8UC3, cv::Scalar(40, 50, 60));
    cv::rectangle(m, cv::Rect(width / 5, height / 6, width * 3 / 5, height * 2 / 3),
                  cv::Scalar::all(shade), cv::FILLED);
    for (int y = height / 4; y < height * 3 / 4; y += 12) {
        cv::line(m, {width / 4, y}, {width * 3 / 4, y}, cv::Scalar::all(30), 2);
    }
    return m;
}

class VirtualCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name combines the process id and the test name, so concurrent runs and
        // different tests never share files. remove_all clears anything left from an earlier run.
        dir_ = fs::temp_directory_path() /
               ("tsl_cam_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        picture_ = (dir_ / "page.png").string();
        ASSERT_TRUE(cv::imwrite(picture_, DeskPicture(640, 480)));
    }
    void TearDown() override {
        // Every virtual camera is unplugged so the next test starts with none. The error_code
        // overload keeps a failed removal from throwing during teardown.
        UnplugVirtualCameras();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Plugs a virtual camera with ids 0000/0000, the pair most tests open.
    bool Plug(const std::string& source) {
        VirtualCameraConfig c;
        c.source = source;
        c.vendorId = "0000";
        c.productId = "0000";
        return PlugVirtualCamera(c);
    }
    static cv::Mat WaitFrame(CCameraDevice& cam, int ms = 4000) {
        cv::Mat frame;
        // The assignment inside the lambda keeps the last frame read. Because WaitFor's result is
        // ignored, a timeout returns an empty Mat.
        WaitFor([&] { return !(frame = cam.GetCurrentFrame()).empty(); }, ms);
        return frame;
    }

    fs::path dir_;
    std::string picture_;
};

// Counts this process's open descriptors by listing /proc/self/fd. The iterator's own descriptor
// is included, but equally in every call, so counts can be compared.
int OpenFds() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

// Runs the command through the shell and collects its standard output in 512-byte pieces. It
// returns an empty string if the process cannot be started.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        return out;
    }
    char buf[512];
    while (fgets(buf, sizeof(buf), p)) {
        out += buf;
    }
    ::pclose(p);
    return out;
}

} // namespace

TEST_F(VirtualCameraTest, DiscoveryFollowsConfiguration) {
    // With nothing plugged, there is no device to count or open.
    EXPECT_EQ(CountDevices("0000", "0000"), 0);
    CCameraDevice cam;
    EXPECT_EQ(cam.BuildGraph("0000", "0000", false, 0), camres::kNotFound);

    // A folder without images, or an unreadable file: no camera, and a reason.
    fs::create_directories(dir_ / "empty");
    EXPECT_FALSE(Plug((dir_ / "empty").string()));
    // Even after a refused plug, FindVirtualCamera gives access to the reason, which names the
    // missing images.
    EXPECT_NE(FindVirtualCamera("0000", "0000").Problem().find("no image"), std::string::npos);
    std::ofstream(dir_ / "broken.jpg") << "not a picture";
    EXPECT_FALSE(Plug((dir_ / "broken.jpg").string()));
    EXPECT_FALSE(FindVirtualCamera("0000", "0000").Problem().empty());
    EXPECT_EQ(CountDevices("0000", "0000"), 0);

    // The ids come from the configuration; the sizes from the picture.
    VirtualCameraConfig c{picture_, "3C4D", "A320"};
    ASSERT_TRUE(PlugVirtualCamera(c));
    // The ids were configured in upper case but are matched here in lower case, so comparisons do
    // not depend on the case used in the configuration.
    EXPECT_EQ(CountDevices("3c4d", "a320"), 1);
    EXPECT_EQ(CountDevices("0000", "0000"), 0);
    CameraDeviceInfo info;
    ASSERT_TRUE(FindDevice("3C4D", "A320", 0, info));
    EXPECT_FALSE(FindDevice("3C4D", "A320", 1, info)) << "index 1 with one device";
    EXPECT_TRUE(info.isVirtual);
    const auto sizes = info.ResolutionList();
    ASSERT_GE(sizes.size(), 2u);
    // The first size is the picture's own 640x480 and the second is half of it.
    EXPECT_EQ(sizes[0], (FrameSize{640, 480}));
    EXPECT_EQ(sizes[1], (FrameSize{320, 240}));
    // With an empty input, the resolved profile reports the plugged camera's ids in lower case.
    const CameraProfile p = ResolveCameraProfile({});
    EXPECT_EQ(p.docVendorId, "3c4d");
    EXPECT_EQ(p.docProductId, "a320");
}

TEST_F(VirtualCameraTest, FramesFlowIntoTheCurrentFrameAndSizesRebuild) {
    ASSERT_TRUE(Plug(picture_));
    CCameraDevice cam;
    std::atomic<int> rasters{0};
    cam.SetRasterReadyCallback([&](const cv::Mat&) { ++rasters; });
    ASSERT_EQ(cam.BuildGraph("0000", "0000", false, 0), camres::kOk);
    // Between BuildGraph and Run, no frame exists yet, but the size is already the first
    // resolution.
    EXPECT_TRUE(cam.GetCurrentFrame().empty()) << "before the first frame";
    int w = 0, h = 0;
    cam.GetCurrentSize(w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_GE(cam.GetResolutionCount(), 2);
    EXPECT_EQ(cam.GetResolution(1, w, h), camres::kOk);
    EXPECT_EQ(w, 320);
    // An index past the last size is reported as kIndexPastCaps.
    EXPECT_EQ(cam.GetResolution(99, w, h), camres::kIndexPastCaps);

    ASSERT_TRUE(cam.Run());
    cv::Mat frame = WaitFrame(cam);
    ASSERT_FALSE(frame.empty());
    EXPECT_EQ(frame.size(), cv::Size(640, 480));
    // The picture with slight noise.
    cv::Mat diff;
    cv::absdiff(frame, DeskPicture(640, 480), diff);
    // The emulated camera adds slight noise, so the first channel may differ from the picture by
    // an average under 4 but not match exactly.
    EXPECT_LT(cv::mean(diff)[0], 4.0);
    EXPECT_TRUE(WaitFor([&] { return rasters.load() >= 5; })) << "about 15 frames per second";

    // Rotation and margins act on the live frames.
    ASSERT_TRUE(cam.SetRotation(90));
    ASSERT_TRUE(cam.SetCropMargins(20, 0, 20, 0));
    // Cutting 20 from each side leaves 600x480, which the quarter turn makes 480 wide by 600 tall.
    EXPECT_TRUE(WaitFor([&] { return cam.GetCurrentFrame().size() == cv::Size(480, 600); }));

    // The live outline (document detector) lands on the displayed raster only.
    cam.SetOverlay(false, true);
    // Counts pixels that are exactly BGR (255,0,0), the outline colour.
    auto bluePixels = [](const cv::Mat& m) {
        cv::Mat mask;
        cv::inRange(m, cv::Scalar(255, 0, 0), cv::Scalar(255, 0, 0), mask);
        return cv::countNonZero(mask);
    };
    // The document detector's outline appears on the preview raster within the time limit, but
    // never on the current frame.
    EXPECT_TRUE(WaitFor([&] { return bluePixels(cam.PreviewThread()->GetRaster()) > 1000; }));
    EXPECT_EQ(bluePixels(cam.GetCurrentFrame()), 0);
    EXPECT_TRUE(cam.OverlayOn());

    // Another size rebuilds the graph (rotation and margins start anew).
    ASSERT_EQ(cam.SetResolutionIndex(1), camres::kOk);
    EXPECT_EQ(cam.Rotation(), 0);
    EXPECT_TRUE(cam.GetCurrentFrame().empty());
    ASSERT_TRUE(cam.Run());
    frame = WaitFrame(cam);
    EXPECT_EQ(frame.size(), cv::Size(320, 240));
    EXPECT_EQ(cam.SetResolutionIndex(1), camres::kOk) << "same index: nothing";

    // A requested size picks the closest area.
    ASSERT_EQ(cam.SetRequestedSize(600, 460), camres::kOk);
    cam.GetCurrentSize(w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(cam.ResolutionIndex(), 0);
    EXPECT_TRUE(cam.Stop());
    EXPECT_FALSE(cam.IsRunning());
}

TEST_F(VirtualCameraTest, ExposureFocusAndPictureSwapShowInTheFrames) {
    ASSERT_TRUE(Plug(picture_));
    CCameraDevice cam;
    ASSERT_EQ(cam.BuildGraph("0000", "0000", false, 0), camres::kOk);
    ASSERT_EQ(cam.SetRequestedSize(320, 240), camres::kOk);
    ASSERT_TRUE(cam.Run());
    ASSERT_FALSE(WaitFrame(cam).empty());

    CameraControlRange range;
    ASSERT_EQ(cam.GetCameraControlRange(CameraProperty::Exposure, range), camres::kOk);
    // The exposure range reported for the virtual camera runs from -13 to -1.
    EXPECT_EQ(range.minimum, -13);
    EXPECT_EQ(range.maximum, -1);
    // Sets the exposure and waits until more than three further frames have been processed, so the
    // measured mean reflects the new setting, then returns the first channel's mean.
    auto meanAfter = [&](long exposure) {
        EXPECT_EQ(cam.SetCameraControl(CameraProperty::Exposure, exposure), camres::kOk);
        const uint64_t seq = cam.PreviewThread()->LastTiming().sequence;
        WaitFor([&] { return cam.PreviewThread()->LastTiming().sequence > seq + 3; });
        return cv::mean(cam.GetCurrentFrame())[0];
    };
    const double dark = meanAfter(-13);
    const double bright = meanAfter(-1);
    // Exposure 0 selects automatic mode, as the kControlAuto flag read back afterwards shows. Its
    // brightness lies between the darkest and brightest manual settings.
    const double automatic = meanAfter(0);
    EXPECT_GT(bright, dark + 40);
    EXPECT_GT(automatic, dark);
    EXPECT_LT(automatic, bright);
    long value = 0, flags = 0;
    ASSERT_EQ(cam.GetCameraControl(CameraProperty::Exposure, value, flags), camres::kOk);
    EXPECT_EQ(flags, kControlAuto);
    // Any value in the range switches back to manual mode and is read back unchanged.
    EXPECT_EQ(cam.SetCameraControl(CameraProperty::Exposure, -3), camres::kOk);
    ASSERT_EQ(cam.GetCameraControl(CameraProperty::Exposure, value, flags), camres::kOk);
    EXPECT_EQ(value, -3);
    EXPECT_EQ(flags, kControlManual);
    EXPECT_EQ(cam.ListControls().size(), 4u);

    // A new document laid under the camera.
    ASSERT_TRUE(FindVirtualCamera("0000", "0000")
                    .SetPicture(cv::Mat(100, 100, CV_8UC3, cv::Scalar(0, 0, 255))));
    EXPECT_TRUE(WaitFor([&] {
        const cv::Mat f = cam.GetCurrentFrame();
        return !f.empty() && f.at<cv::Vec3b>(120, 160)[2] > 150 &&
               f.at<cv::Vec3b>(120, 160)[0] < 60;
    }));
    EXPECT_EQ(cam.GetCurrentFrame().size(), cv::Size(320, 240)) << "the stream keeps its size";
}

TEST_F(VirtualCameraTest, UnplugWhileStreamingEndsThePipelineCleanly) {
    ASSERT_TRUE(Plug(picture_));
    CDeviceMonitor monitor;
    std::mutex lock;
    // The callbacks append here and the test reads the list, so both sides take the mutex.
    std::vector<std::string> events;
    monitor.Start(
        [&](const CameraDeviceInfo& d) {
            std::lock_guard<std::mutex> l(lock);
            events.push_back("+" + d.devicePath);
        },
        [&](const CameraDeviceInfo& d) {
            std::lock_guard<std::mutex> l(lock);
            events.push_back("-" + d.devicePath);
        });
    CCameraDevice cam;
    std::atomic<int> lost{0};
    cam.SetDeviceLostCallback([&] { ++lost; });
    ASSERT_EQ(cam.BuildGraph("0000", "0000", false, 0), camres::kOk);
    ASSERT_TRUE(cam.Run());
    ASSERT_FALSE(WaitFrame(cam).empty());

    // The call without arguments removes the 0000/0000 camera, as the count of zero afterwards
    // shows.
    UnplugVirtualCamera();
    // The lost callback fires exactly once. After that the device stays marked lost and Run
    // refuses to start.
    EXPECT_TRUE(WaitFor([&] { return lost.load() == 1; }));
    EXPECT_TRUE(cam.DeviceLost());
    EXPECT_FALSE(cam.IsRunning());
    EXPECT_FALSE(cam.Run());
    EXPECT_EQ(CountDevices("0000", "0000"), 0);
    EXPECT_FALSE(cam.GetCurrentFrame().empty()) << "the last frame stays readable";

    // Plugged in again: a new graph streams.
    ASSERT_TRUE(Plug(picture_));
    // After a loss, streaming needs a freshly built graph; the old one is not revived.
    ASSERT_EQ(cam.BuildGraph("0000", "0000", false, 0), camres::kOk);
    ASSERT_TRUE(cam.Run());
    EXPECT_FALSE(WaitFrame(cam).empty());
    // Waits for at least one removal and one addition from the monitor.
    EXPECT_TRUE(WaitFor([&] {
        std::lock_guard<std::mutex> l(lock);
        return events.size() >= 2;
    }));
    monitor.Stop();

    // Another unplug cycle leaves no descriptor and no thread behind.
    cam.TeardownGraph();
    const int fds = OpenFds();
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(Plug(picture_));
        ASSERT_EQ(cam.BuildGraph("0000", "0000", false, 0), camres::kOk);
        ASSERT_TRUE(cam.Run());
        UnplugVirtualCamera();
        EXPECT_TRUE(WaitFor([&] { return cam.DeviceLost(); }));
        cam.TeardownGraph();
    }
    EXPECT_EQ(OpenFds(), fds);

    std::lock_guard<std::mutex> l(lock);
    ASSERT_GE(events.size(), 2u);
    // The monitor was started after the first plug, so its first event is the removal and the
    // re-plug comes second. Device paths take the form virtual#vid_<vendor>&pid_<product>#<index>.
    EXPECT_EQ(events[0], "-virtual#vid_0000&pid_0000#0");
    EXPECT_EQ(events[1], "+virtual#vid_0000&pid_0000#0");
}

TEST_F(VirtualCameraTest, StillButtonRequestsACapture) {
    ASSERT_TRUE(Plug(picture_));
    CCameraDevice cam;
    std::atomic<int> presses{0};
    cam.SetStillCallback([&] { ++presses; });
    // The third argument requests the still stream. A press reaches the callback before
    // PressVirtualStillButton returns, since the count is checked immediately.
    ASSERT_EQ(cam.BuildGraph("0000", "0000", true, 0), camres::kOk);
    PressVirtualStillButton();
    EXPECT_EQ(presses.load(), 1);
    // Rebuilding without the still stream disconnects the button from the callback.
    ASSERT_EQ(cam.BuildGraph("0000", "0000", false, 0), camres::kOk);
    PressVirtualStillButton();
    EXPECT_EQ(presses.load(), 1) << "no still stream requested";
}

TEST_F(VirtualCameraTest, RecordingWritesAnAviThatReadsBack) {
    ASSERT_TRUE(Plug(picture_));
    CCameraDevice cam;
    ASSERT_EQ(cam.BuildGraph("0000", "0000", false, 0), camres::kOk);
    ASSERT_TRUE(cam.Run());
    const std::string target = (dir_ / "clip.avi").string();

    // Cancelled before the start: nothing is left behind.
    ASSERT_EQ(cam.PrepareRecording(0, "0000", "0000", target, -1), camres::kOk);
    EXPECT_EQ(cam.RecordState(), kRecordReady);
    EXPECT_FALSE(WaitFrame(cam).empty()) << "the live view runs while ready";
    EXPECT_TRUE(cam.StopRecording());
    EXPECT_EQ(cam.RecordState(), kRecordNone);
    EXPECT_TRUE(cam.RecordedFile().empty());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1)
        << "only the picture";

    // The graph is rebuilt before each recording is prepared.
    ASSERT_EQ(cam.BuildGraph("0000", "0000", false, 0), camres::kOk);
    ASSERT_EQ(cam.PrepareRecording(0, "0000", "0000", target, -1), camres::kOk);
    ASSERT_TRUE(cam.StartRecording());
    EXPECT_EQ(cam.RecordState(), kRecordRunning);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(cam.StopRecording());
    ASSERT_EQ(cam.RecordedFile(), target);
    ASSERT_TRUE(fs::exists(target));
    // stderr is merged into the output so any errors show in the failure message. The path is
    // single-quoted for the shell.
    const std::string info = Shell("gst-discoverer-1.0 '" + target + "' 2>&1");
    EXPECT_NE(info.find("AVI"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 640"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 480"), std::string::npos) << info;

    // A second recording to the same name never replaces the first.
    ASSERT_EQ(cam.BuildGraph("0000", "0000", false, 0), camres::kOk);
    ASSERT_EQ(cam.PrepareRecording(0, "0000", "0000", target, -1), camres::kOk);
    ASSERT_TRUE(cam.StartRecording());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Unplugged while recording: the file is still finished.
    UnplugVirtualCamera();
    EXPECT_TRUE(WaitFor([&] { return cam.DeviceLost(); }));
    ASSERT_TRUE(cam.StopRecording());
    EXPECT_EQ(cam.RecordedFile(), (dir_ / "clip_1.avi").string());
    const std::string second = Shell("gst-discoverer-1.0 '" + cam.RecordedFile() + "' 2>&1");
    EXPECT_NE(second.find("Width: 640"), std::string::npos) << second;
}

namespace {

// A portrait: a face-coloured disc on a blue background, unlike the desk picture.
cv::Mat PortraitPicture() {
    // 320x240 with a BGR (180,90,40) background and a filled disc of radius 70 at the centre.
    cv::Mat m(240, 320, CV_8UC3, cv::Scalar(180, 90, 40));
    cv::circle(m, {160, 120}, 70, cv::Scalar(120, 170, 230), cv::FILLED);
    return m;
}

// Returns the mean absolute difference averaged over the three channels. A mismatch in emptiness,
// size or type returns 255, the maximum, so a waiting loop keeps polling.
double MeanDifference(const cv::Mat& a, const cv::Mat& b) {
    if (a.empty() || a.size() != b.size() || a.type() != b.type()) {
        return 255.0;
    }
    cv::Mat diff;
    cv::absdiff(a, b, diff);
    const cv::Scalar m = cv::mean(diff);
    return (m[0] + m[1] + m[2]) / 3.0;
}

VirtualCameraConfig PortraitConfig(const std::string& source) {
    // The portrait camera's ids and the name it is listed under.
    return {source, kVirtualPortraitVendorId, kVirtualPortraitProductId, "Virtual Portrait Camera"};
}

} // namespace

TEST_F(VirtualCameraTest, DocumentAndPortraitCamerasRunSideBySide) {
    const std::string face = (dir_ / "face.png").string();
    ASSERT_TRUE(cv::imwrite(face, PortraitPicture()));
    ASSERT_TRUE(Plug(picture_));
    ASSERT_TRUE(PlugVirtualCamera(PortraitConfig(face)));
    EXPECT_EQ(CountDevices("0000", "0000"), 1);
    EXPECT_EQ(CountDevices(kVirtualPortraitVendorId, kVirtualPortraitProductId), 1);
    const CameraProfile profile = ResolveCameraProfile({});
    // With both cameras plugged, the resolved profile names each one's product id separately.
    EXPECT_EQ(profile.docProductId, "0000");
    EXPECT_EQ(profile.portraitProductId, "0001");

    CCameraDevice doc;
    CCameraDevice portrait;
    std::atomic<int> docStill{0}, portraitStill{0}, docLost{0}, portraitLost{0};
    doc.SetStillCallback([&] { ++docStill; });
    portrait.SetStillCallback([&] { ++portraitStill; });
    doc.SetDeviceLostCallback([&] { ++docLost; });
    portrait.SetDeviceLostCallback([&] { ++portraitLost; });
    ASSERT_EQ(doc.BuildGraph("0000", "0000", true, 0), camres::kOk);
    ASSERT_EQ(portrait.BuildGraph(kVirtualPortraitVendorId, kVirtualPortraitProductId, true, 0),
              camres::kOk);
    ASSERT_TRUE(doc.Run());
    ASSERT_TRUE(portrait.Run());
    // Emulated controls outlive a plug cycle, like a camera's: start both in automatic mode.
    ASSERT_EQ(doc.SetCameraControl(CameraProperty::Exposure, 0), camres::kOk);
    ASSERT_EQ(portrait.SetCameraControl(CameraProperty::Exposure, 0), camres::kOk);

    // Each camera shows its own picture.
    EXPECT_TRUE(WaitFor(
        [&] { return MeanDifference(doc.GetCurrentFrame(), DeskPicture(640, 480)) < 4.0; }));
    EXPECT_TRUE(WaitFor(
        [&] { return MeanDifference(portrait.GetCurrentFrame(), PortraitPicture()) < 4.0; }));

    // Still buttons and controls belong to one camera each.
    PressVirtualStillButton(kVirtualPortraitVendorId, kVirtualPortraitProductId);
    EXPECT_EQ(portraitStill.load(), 1);
    EXPECT_EQ(docStill.load(), 0);
    PressVirtualStillButton();
    EXPECT_EQ(docStill.load(), 1);
    EXPECT_EQ(portraitStill.load(), 1);
    // Manual exposure on the portrait camera leaves the document camera in automatic mode.
    ASSERT_EQ(portrait.SetCameraControl(CameraProperty::Exposure, -3), camres::kOk);
    long value = 0, flags = 0;
    ASSERT_EQ(doc.GetCameraControl(CameraProperty::Exposure, value, flags), camres::kOk);
    EXPECT_EQ(flags, kControlAuto);
    ASSERT_EQ(portrait.GetCameraControl(CameraProperty::Exposure, value, flags), camres::kOk);
    EXPECT_EQ(flags, kControlManual);
    EXPECT_EQ(value, -3);
    ASSERT_EQ(portrait.SetCameraControl(CameraProperty::Exposure, 0), camres::kOk);

    // Another picture under the portrait camera leaves the document camera's alone.
    const cv::Mat red(100, 100, CV_8UC3, cv::Scalar(0, 0, 255));
    ASSERT_TRUE(
        FindVirtualCamera(kVirtualPortraitVendorId, kVirtualPortraitProductId).SetPicture(red));
    // The 100x100 red picture is expected to fill the portrait stream's 320x240, while the
    // document camera's frames still match the desk.
    EXPECT_TRUE(WaitFor([&] {
        return MeanDifference(portrait.GetCurrentFrame(),
                              cv::Mat(240, 320, CV_8UC3, cv::Scalar(0, 0, 255))) < 4.0;
    }));
    EXPECT_LT(MeanDifference(doc.GetCurrentFrame(), DeskPicture(640, 480)), 4.0);

    // Unplugging the portrait camera ends its stream only.
    UnplugVirtualCamera(kVirtualPortraitVendorId, kVirtualPortraitProductId);
    EXPECT_TRUE(WaitFor([&] { return portraitLost.load() == 1; }));
    EXPECT_TRUE(portrait.DeviceLost());
    EXPECT_FALSE(portrait.IsRunning());
    const uint64_t seen = doc.PreviewThread()->LastTiming().sequence;
    // The document camera's sequence advancing by more than five shows it kept streaming through
    // the portrait camera's unplug.
    EXPECT_TRUE(WaitFor([&] { return doc.PreviewThread()->LastTiming().sequence > seen + 5; }))
        << "the document camera keeps streaming";
    EXPECT_EQ(docLost.load(), 0);
    EXPECT_FALSE(doc.DeviceLost());
    EXPECT_TRUE(doc.IsRunning());
    EXPECT_EQ(CountDevices(kVirtualPortraitVendorId, kVirtualPortraitProductId), 0);
    EXPECT_EQ(CountDevices("0000", "0000"), 1);
    // Pressing an unplugged camera's button reaches no callback.
    PressVirtualStillButton(kVirtualPortraitVendorId, kVirtualPortraitProductId);
    EXPECT_EQ(portraitStill.load(), 1) << "an unplugged camera has no button";

    // Plugged in again, it streams again; the document camera never noticed.
    ASSERT_TRUE(PlugVirtualCamera(PortraitConfig(face)));
    // The re-plugged portrait graph is built without the still stream and must stream its picture
    // again.
    ASSERT_EQ(portrait.BuildGraph(kVirtualPortraitVendorId, kVirtualPortraitProductId, false, 0),
              camres::kOk);
    ASSERT_TRUE(portrait.Run());
    EXPECT_LT(MeanDifference(WaitFrame(portrait), PortraitPicture()), 4.0);
    EXPECT_EQ(docLost.load(), 0);
}

TEST_F(VirtualCameraTest, SysIniConfiguresTheDocumentAndThePortraitCamera) {
    ASSERT_TRUE(cv::imwrite((dir_ / "face.png").string(), PortraitPicture()));
    const std::string ini = (dir_ / "Sys.ini").string();
    // VirtualSource is resolved relative to the folder holding the settings file.
    const std::string docLine = "[Device]\nVirtualSource=page.png\n";
    // Rewrites the settings file and applies it. On success it returns the document and portrait
    // ids as "vendor:product vendor:product"; on failure it returns an empty string and leaves the
    // reason in problem.
    auto configure = [&](const std::string& text, std::string& problem) {
        std::ofstream(ini, std::ios::trunc) << text;
        CameraProfile profile;
        problem.clear();
        const bool ok = ConfigureDevices(ini, profile, problem);
        return ok ? profile.docVendorId + ":" + profile.docProductId + " " +
                        profile.portraitVendorId + ":" + profile.portraitProductId
                  : std::string();
    };
    std::string problem;
    // Sources relative to the settings file; the portrait camera's ids by default.
    EXPECT_EQ(configure(docLine + "VirtualPortraitSource=face.png\n", problem),
              "0000:0000 0000:0001")
        << problem;
    bool named = false;
    for (const CameraDeviceInfo& d : EnumerateDevices()) {
        named = named || (d.name == "Virtual Portrait Camera" && d.productId == "0001");
    }
    EXPECT_TRUE(named);

    CCameraDevice doc;
    std::atomic<int> lost{0};
    doc.SetDeviceLostCallback([&] { ++lost; });
    ASSERT_EQ(doc.BuildGraph("0000", "0000", false, 0), camres::kOk);
    ASSERT_TRUE(doc.Run());
    ASSERT_FALSE(WaitFrame(doc).empty());

    // The same configuration again, the portrait camera left out, then given ids of its own:
    // the running document camera is never disturbed.
    EXPECT_FALSE(configure(docLine + "VirtualPortraitSource=face.png\n", problem).empty());
    EXPECT_FALSE(configure(docLine, problem).empty()) << problem;
    EXPECT_EQ(CountDevices("0000", "0001"), 0);
    // Ids given in upper case appear in lower case, and the camera moves off its default ids.
    EXPECT_FALSE(configure(docLine +
                               "VirtualPortraitSource=face.png\n"
                               "VirtualPortraitVendorId=1A2B\nVirtualPortraitProductId=3C4D\n",
                           problem)
                     .empty())
        << problem;
    EXPECT_EQ(CountDevices("1a2b", "3c4d"), 1);
    EXPECT_EQ(CountDevices("0000", "0001"), 0);

    // A portrait camera with the document camera's ids, or without a picture: a reason, and
    // the document camera stays.
    EXPECT_EQ(configure(docLine + "VirtualPortraitSource=face.png\n"
                                  "VirtualPortraitVendorId=0000\nVirtualPortraitProductId=0000\n",
                        problem),
              "");
    EXPECT_NE(problem.find("ids"), std::string::npos) << problem;
    // A missing picture file is refused with "does not exist" in the reason.
    EXPECT_EQ(configure(docLine + "VirtualPortraitSource=missing.png\n", problem), "");
    EXPECT_NE(problem.find("does not exist"), std::string::npos) << problem;
    // After the refused settings, the document camera is still present and streaming, and it has
    // never reported a loss.
    EXPECT_EQ(CountDevices("0000", "0000"), 1);
    const uint64_t seen = doc.PreviewThread()->LastTiming().sequence;
    EXPECT_TRUE(WaitFor([&] { return doc.PreviewThread()->LastTiming().sequence > seen + 3; }));
    EXPECT_EQ(lost.load(), 0);
    EXPECT_TRUE(doc.IsRunning());
}

TEST_F(VirtualCameraTest, FolderPagesSlideInAndAnEmptyFolderShowsTheBareDesk) {
    const fs::path folder = dir_ / "desk";
    fs::create_directories(folder);
    // A folder source. The first page is 320x240 with shade 200, and the frames take that size.
    ASSERT_TRUE(cv::imwrite((folder / "a.png").string(), DeskPicture(320, 240, 200)));
    ASSERT_TRUE(Plug(folder.string()));
    CCameraDevice cam;
    ASSERT_EQ(cam.BuildGraph("0000", "0000", false, 0), camres::kOk);
    ASSERT_TRUE(cam.Run());
    ASSERT_FALSE(WaitFrame(cam).empty());

    // A darker page laid on top: on its way the frames show neither the old nor the new
    // picture (it moves in), never a jump from one to the other.
    const cv::Mat before = cam.GetCurrentFrame().clone();
    ASSERT_TRUE(cv::imwrite((folder / "b.png").string(), DeskPicture(320, 240, 90)));
    const cv::Mat after = DeskPicture(320, 240, 90);
    // Two frames count as different when their first channel differs by a mean of more than 8.
    auto differs = [](const cv::Mat& a, const cv::Mat& b) {
        cv::Mat d;
        cv::absdiff(a, b, d);
        return cv::mean(d)[0] > 8;
    };
    int moving = 0;
    // Counts frames that are unlike both the old and the new page, meaning mid-slide. The wait
    // ends once a frame matches the new page, within 6 seconds scaled.
    EXPECT_TRUE(WaitFor(
        [&] {
            const cv::Mat f = cam.GetCurrentFrame();
            // Frames of another size are skipped, since absdiff needs equal sizes.
            if (f.empty() || f.size() != after.size())
                return false;
            if (differs(f, before) && differs(f, after))
                ++moving;
            return !differs(f, after);
        },
        6000));
    // Under a sanitizer the program takes frames in too slowly to keep 15 a second: the sink
    // keeps only the newest and drops the rest, the slide's frames among them, so only the
    // normal build can see the slide.
    if (!test::kSanitized)
        EXPECT_GT(moving, 0) << "the new page appeared in one frame";

    // Every page taken away: the bare desk, no page on it.
    fs::remove(folder / "a.png");
    fs::remove(folder / "b.png");
    EXPECT_TRUE(WaitFor(
        [&] {
            const cv::Mat f = cam.GetCurrentFrame();
            if (f.empty())
                return false;
            double lo = 0, hi = 0;
            cv::Mat grey;
            cv::cvtColor(f, grey, cv::COLOR_BGR2GRAY);
            cv::minMaxLoc(grey, &lo, &hi);
            // The bare desk is nearly uniform, so a grey range under 40 means no page with its
            // dark lines is left.
            return hi - lo < 40;
        },
        6000));
    // With every page gone, the camera still stays plugged in.
    EXPECT_TRUE(FindVirtualCamera(kVirtualDocumentVendorId, kVirtualDocumentProductId).Present());
}
