#include "capture/CaptureJob.h"
#include "core/AtomicFile.h"
#include "core/Notifier.h"
#include "settings/Naming.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include "ScratchDir.h"

#include <gtest/gtest.h>

using tsl::CropMode;
using tsl::Rect;

TEST(CaptureJob, PortraitPictureIsStackedAboveWithWhiteBesideIt) {
    cv::Mat doc(1500, 2000, CV_8UC3, cv::Scalar(10, 20, 30));
    cv::Mat portrait(480, 640, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat out = tsl::StackAbove(portrait, doc);
    ASSERT_EQ(out.size(), cv::Size(2000, 1980));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(out.at<cv::Vec3b>(479, 639), cv::Vec3b(1, 2, 3));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 640), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(out.at<cv::Vec3b>(480, 1999), cv::Vec3b(10, 20, 30));
    // a grey document image takes a grey portrait
    cv::Mat grey(100, 50, CV_8UC1, cv::Scalar(7));
    cv::Mat mixed = tsl::StackAbove(portrait, grey);
    EXPECT_EQ(mixed.type(), CV_8UC1);
    EXPECT_EQ(mixed.size(), cv::Size(640, 580));
    EXPECT_EQ(mixed.at<uint8_t>(500, 100), 255);
}

TEST(CaptureJob, CaptureScaleFollowsTheViewTurn) {
    struct Case {
        int cols, rows, w, h;
        double fx, fy;
    };
    const Case cases[] = {
        {1296, 972, 2592, 1944, 2.0, 2.0},  // landscape
        {972, 1296, 2592, 1944, 2.0, 2.0},  // turned by 90
        {1000, 1000, 2000, 1000, 2.0, 1.0}, // square counts as landscape
        {1296, 972, -1, -1, 1.0, 1.0},      // size not chosen yet: unscaled
    };
    for (const Case& c : cases) {
        double fx = 0, fy = 0;
        tsl::CaptureScale(cv::Mat(c.rows, c.cols, CV_8UC1), c.w, c.h, fx, fy);
        EXPECT_DOUBLE_EQ(fx, c.fx);
        EXPECT_DOUBLE_EQ(fy, c.fy);
    }
    // A capture size beyond the cap is shrunk to it, keeping its shape.
    double fx = 0, fy = 0;
    const cv::Mat frame(972, 1296, CV_8UC1);
    tsl::CaptureScale(frame, 20000, 15000, fx, fy);
    EXPECT_LE(fx * frame.cols * fy * frame.rows, tsl::kMaxCapturePixels * 1.0001);
    EXPECT_GT(fx * frame.cols * fy * frame.rows, tsl::kMaxCapturePixels * 0.99);
    EXPECT_NEAR(fx / fy, 1.0, 1e-9);
    // x by fx and y by fy
    EXPECT_EQ(tsl::ScaleCropRect({100, 50, 301, 151}, 2.0, 0.5), (Rect{200, 25, 602, 75}));
}

TEST(CaptureJob, NoFrameGivesNoImages) {
    tsl::CaptureRequest req;
    req.useDocument = true;
    EXPECT_TRUE(tsl::GrabCaptureImages(req).empty());
}

TEST(CaptureJob, CustomRectangleCutsTheScaledFrame) {
    tsl::CaptureRequest req;
    req.useDocument = true;
    req.docFrame = cv::Mat(480, 640, CV_8UC3, cv::Scalar(90, 90, 90));
    req.settings.docWidth = 1280;
    req.settings.docHeight = 960;
    req.settings.cropMode = CropMode::UserRect;
    req.docRectMode = true;
    req.docRect = {100, 100, 300, 200};
    tsl::ImageList out = tsl::GrabCaptureImages(req);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NEAR(out[0].cols, 400, 2);
    EXPECT_NEAR(out[0].rows, 200, 2);
}

TEST(CaptureJob, DualViewStacksThePortraitCutByItsRealScale) {
    tsl::CaptureRequest req;
    req.useDocument = true;
    req.docFrame = cv::Mat(300, 400, CV_8UC3, cv::Scalar(10, 20, 30));
    req.usePortrait = true;
    req.dualView = true;
    req.portraitFrame = cv::Mat(240, 320, CV_8UC3, cv::Scalar(1, 2, 3));
    req.portraitCapWidth = 480; // 1.5 times the shown portrait frame
    req.portraitCapHeight = 360;
    req.portraitRectMode = true;
    req.portraitRect = {10, 10, 110, 60};
    tsl::ImageList out = tsl::GrabCaptureImages(req);
    ASSERT_EQ(out.size(), 1u);
    // the portrait part is 150 x 75 (not 100 x 50, which a truncated factor of 1 would give)
    EXPECT_EQ(out[0].cols, 400);
    EXPECT_NEAR(out[0].rows, 300 + 75, 2);
    // white beside the portrait part, the document image below it
    EXPECT_EQ(out[0].at<cv::Vec3b>(5, 152), cv::Vec3b(255, 255, 255));
    EXPECT_NE(out[0].at<cv::Vec3b>(5, 147), cv::Vec3b(255, 255, 255));
    EXPECT_NE(out[0].at<cv::Vec3b>(out[0].rows - 1, 399), cv::Vec3b(255, 255, 255));
}

namespace {
struct RecordingNotifier : tsl::INotifier {
    std::vector<std::string> messages;
    void Message(const std::string& text, const std::string& = {}) override {
        messages.push_back(text);
    }
};
} // namespace

TEST(CaptureJob, WatermarkThatCannotBeDrawnKeepsTheImagesAndTellsOnce) {
    // Three cards found by the automatic crop: three images, one message.
    cv::Mat frame(750, 1000, CV_8UC3, cv::Scalar(60, 80, 120));
    for (const cv::Point c : {cv::Point(200, 200), cv::Point(700, 200), cv::Point(450, 560)}) {
        cv::rectangle(frame, cv::Rect(c.x - 120, c.y - 75, 240, 150), cv::Scalar(235, 235, 235),
                      cv::FILLED);
    }
    tsl::CSystemParams settings;
    settings.cropMode = tsl::CropMode::Automatic;
    settings.multiDocCrop = true;
    settings.imageFormat = tsl::ImageFormat::Png;
    const std::string folder = ::testing::TempDir() + "tsl-watermark-" + std::to_string(::getpid());
    ASSERT_TRUE(tsl::EnsureFolder(folder));
    struct Case {
        const char* name;
        int customMark;
        const char* text;
        tsl::MarkPosition position;
        int size;
        bool missed;
    };
    const Case cases[] = {
        {"drawn", 1, "ABC", tsl::MarkPosition::Centre, 40, false},
        {"empty", 1, "", tsl::MarkPosition::Centre, 40, true},
        {"position", 1, "ABC", static_cast<tsl::MarkPosition>(7), 40, true},
        {"size", 1, "ABC", tsl::MarkPosition::Centre, 0, true},
    };
    for (const Case& c : cases) {
        settings.customMark = c.customMark;
        settings.markText = c.text;
        settings.markPosition = c.position;
        settings.markSize = c.size;
        RecordingNotifier notifier;
        const tsl::CaptureResult r =
            tsl::RunCapture(tsl::DocumentRequest(frame, settings), tsl::CaptureKind::Image,
                            folder + "/" + c.name, notifier);
        EXPECT_EQ(r.written.size(), 3u) << c.name;
        EXPECT_EQ(r.watermarkMissed, c.missed) << c.name;
        EXPECT_EQ(std::count(notifier.messages.begin(), notifier.messages.end(),
                             std::string(tsl::kWatermarkMissing)),
                  c.missed ? 1 : 0)
            << c.name;
        for (const auto& f : r.written) {
            ::unlink(f.c_str());
        }
    }
    ::rmdir(folder.c_str());
}

// Writers that cannot write: the capture says so, nothing is left anywhere (no temporary
// file, no folder made again), the image is kept in the rescue folder when the output folder
// is gone, and a taken name moves the capture on instead of failing.
TEST(CaptureJob, FaultsOfTheOutputFolderLeaveNothingAndLoseNothing) {
    tsl::test::ScratchDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(200, 200, 200));
    tsl::CSystemParams settings;
    tsl::SilentNotifier silent;
    dir.Write("plain-file", {'x'});
    std::filesystem::create_directories(dir / "gone");
    std::filesystem::remove(dir / "gone"); // the folder went away before the capture
    for (const std::string& base : {dir / "gone/IMG", dir / "plain-file/IMG"}) {
        const tsl::CaptureResult r = tsl::RunCapture(tsl::DocumentRequest(frame, settings),
                                                     tsl::CaptureKind::Image, base, silent);
        EXPECT_TRUE(r.written.empty()) << base;
        ASSERT_EQ(r.rescued.size(), 1u) << base;
        EXPECT_FALSE(cv::imread(r.rescued[0]).empty()) << r.rescued[0];
        EXPECT_NE(r.error.Message().find(r.rescued[0]), std::string::npos) << r.error.Message();
    }
    ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(dir / "data");
    EXPECT_EQ(dir.List(), std::vector<std::string>{"plain-file"});

    // A racing writer took the name: the capture goes to the next free one.
    dir.Write("IMG.jpg", {'x'});
    const tsl::CaptureResult r = tsl::RunCapture(tsl::DocumentRequest(frame, settings),
                                                 tsl::CaptureKind::Image, dir / "IMG", silent);
    ASSERT_EQ(r.written.size(), 1u) << r.error.Message();
    EXPECT_EQ(r.written[0], dir / "IMG-1.jpg");
    EXPECT_EQ(dir.Read("IMG.jpg"), std::vector<uint8_t>{'x'});
}

// Files of one capture take another base name with their suffixes; a name that is taken is
// passed by, never overwritten, and a file not under the old base stays as it is.
TEST(CaptureJob, RenamedCaptureFilesNeverReplaceAnother) {
    tsl::test::ScratchDir dir;
    dir.Write("Tmp1_00.jpg", {'a'});
    dir.Write("Tmp1_01.jpg", {'b'});
    dir.Write("other.jpg", {'o'});
    dir.Write("SW00003.png", {'x'}); // an earlier capture of that name, any extension
    const std::vector<std::string> renamed =
        tsl::RenameCaptureFiles({dir / "Tmp1_00.jpg", dir / "Tmp1_01.jpg", dir / "other.jpg"},
                                dir / "Tmp1", dir / "SW00003");
    EXPECT_EQ(renamed, (std::vector<std::string>{dir / "SW00003-1_00.jpg", dir / "SW00003-1_01.jpg",
                                                 dir / "other.jpg"}));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"SW00003-1_00.jpg", "SW00003-1_01.jpg",
                                                    "SW00003.png", "other.jpg"}));
    EXPECT_EQ(dir.Read("SW00003-1_01.jpg"), std::vector<uint8_t>{'b'});
    EXPECT_EQ(dir.Read("SW00003.png"), std::vector<uint8_t>{'x'});
}

namespace {

// Removes the output folder, with what is in it, when the `removeAt`-th file of a capture is
// about to be moved into place.
std::string gVanishingFolder;
int gCommits = 0;
int gRemoveAt = 0;
void RemoveFolderDuringCommit(const std::string&) {
    if (++gCommits == gRemoveAt) {
        std::error_code ec;
        std::filesystem::remove_all(gVanishingFolder, ec);
    }
}

} // namespace

// The output folder disappears while a capture of three documents is being written: no image
// is lost (each is kept in the rescue folder, including those written before the folder went),
// the error names them, and nothing half-written is left anywhere.
TEST(CaptureJob, OutputFolderRemovedDuringTheWriteKeepsTheCapture) {
    tsl::test::ScratchDir dir;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    cv::Mat frame(750, 1000, CV_8UC3, cv::Scalar(60, 80, 120));
    for (const cv::Point c : {cv::Point(200, 200), cv::Point(700, 200), cv::Point(450, 560)}) {
        cv::rectangle(frame, cv::Rect(c.x - 120, c.y - 75, 240, 150), cv::Scalar(235, 235, 235),
                      cv::FILLED);
    }
    tsl::CSystemParams settings;
    settings.cropMode = tsl::CropMode::Automatic;
    settings.multiDocCrop = true;
    const std::string rescue = dir / "data/tessalune/unsaved";
    EXPECT_EQ(tsl::RescueFolder(), rescue);
    gVanishingFolder = dir / "out";
    for (const int removeAt : {1, 2, 3}) {
        SCOPED_TRACE(removeAt);
        std::filesystem::create_directories(dir / "out");
        gCommits = 0;
        gRemoveAt = removeAt;
        tsl::SetCommitHookForTests(&RemoveFolderDuringCommit);
        tsl::SilentNotifier silent;
        const tsl::CaptureResult r =
            tsl::RunCapture(tsl::DocumentRequest(frame, settings), tsl::CaptureKind::Image,
                            dir / "out/IMG", silent);
        tsl::SetCommitHookForTests(nullptr);
        ASSERT_EQ(r.images.size(), 3u);
        EXPECT_TRUE(r.written.empty());
        ASSERT_EQ(r.rescued.size(), 3u) << r.error.Message();
        for (size_t i = 0; i < 3; ++i) {
            const cv::Mat back = cv::imread(r.rescued[i]);
            EXPECT_EQ(back.size(), r.images[i].size()) << r.rescued[i];
            EXPECT_EQ(std::filesystem::path(r.rescued[i]).parent_path().string(), rescue);
            EXPECT_NE(r.error.Message().find(r.rescued[i]), std::string::npos) << r.error.Message();
        }
        EXPECT_NE(r.error.Message().find("存储文件夹已不存在"), std::string::npos);
        for (const auto& e : std::filesystem::directory_iterator(rescue)) {
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path(); // nothing hidden left
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "out")); // the folder is not made again
        std::filesystem::remove_all(rescue);
    }
    ::unsetenv("XDG_DATA_HOME");
}
