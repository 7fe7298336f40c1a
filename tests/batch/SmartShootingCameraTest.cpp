// Smart continuous shooting end to end on the virtual document camera: pages are laid on and
// taken off a desk by adding image files to the camera's folder.

#include "batch/ContinuousShootDlg.h"
#include "camera/CameraDevice.h"
#include "camera/VirtualCamera.h"

#include "ScratchDir.h"
#include "TimeLimit.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>

namespace tsl {
namespace {

using namespace std::chrono_literals;

constexpr int kW = 1296, kH = 972;

// Runs the event loop for ms, or until done() holds; a wait for a condition is stretched in
// sanitized builds (the preview and the dialog's steps run many times slower there), a plain
// pause is not.
void Pump(int ms, const std::function<bool()>& done = {}) {
    if (done)
        ms = static_cast<int>(test::TimeLimit(ms));
    QElapsedTimer t;
    t.start();
    while ((!done || !done()) && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

cv::Mat WoodGrain() {
    cv::Mat m(kH, kW, CV_8UC3);
    cv::RNG rng(11);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double g = 18 * std::sin(x * 0.05 + 6 * std::sin(y * 0.004)) +
                             8 * std::sin(x * 0.31 + y * 0.01);
            m.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(40 + g * 0.5),
                                              cv::saturate_cast<uchar>(75 + g * 0.8),
                                              cv::saturate_cast<uchar>(120 + g));
        }
    return m;
}

cv::Mat Plain(cv::Scalar colour) {
    cv::Mat m(kH, kW, CV_8UC3, colour);
    cv::Mat noise(kH, kW, CV_8UC3);
    cv::RNG(5).fill(noise, cv::RNG::NORMAL, 0, 3);
    return m + noise;
}

cv::Mat WithPen(cv::Mat desk) {
    cv::line(desk, {300, 700}, {760, 560}, cv::Scalar(30, 30, 160), 14, cv::LINE_AA);
    return desk;
}

cv::Mat WithCoin(cv::Mat desk) {
    cv::circle(desk, {1000, 300}, 40, cv::Scalar(120, 170, 200), cv::FILLED, cv::LINE_AA);
    return desk;
}

// A printed page lying on the desk, slightly turned; `variant` changes its text.
cv::Mat WithPage(cv::Mat desk, int variant) {
    const cv::RotatedRect page({kW / 2.0f + variant * 20, kH / 2.0f}, {560, 760}, 85 + variant);
    cv::Point2f p[4];
    page.points(p);
    std::vector<cv::Point> poly(p, p + 4);
    cv::fillConvexPoly(desk, poly, cv::Scalar(238, 240, 242), cv::LINE_AA);
    for (int i = 0; i < 14; ++i) {
        const int y = 300 + i * 28;
        const int len = 200 + ((i * 37 + variant * 91) % 180);
        cv::line(desk, {420, y}, {420 + len, y}, cv::Scalar(40, 40, 40), 6);
    }
    return desk;
}

struct SmartShooting : ::testing::Test {
    void SetUp() override {
        folder = dir / "desk";
        std::filesystem::create_directories(folder);
    }
    void TearDown() override {
        if (camera)
            camera->TeardownGraph();
        camera.reset();
        UnplugVirtualCamera();
    }
    // Written under another name first: the camera never sees half a file.
    bool Lay(const std::string& name, const cv::Mat& picture) {
        std::vector<uchar> png;
        if (!cv::imencode(".png", picture, png))
            return false;
        const std::string part = folder + "/" + name + ".part";
        {
            std::ofstream out(part, std::ios::binary);
            out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
            if (!out)
                return false;
        }
        std::filesystem::rename(part, folder + "/" + name);
        return true;
    }
    bool Start() {
        VirtualCameraConfig c;
        c.source = folder;
        if (!PlugVirtualCamera(c))
            return false;
        camera = std::make_unique<CCameraDevice>();
        if (camera->BuildGraph("0000", "0000", false, 0) != 0 || !camera->Run())
            return false;
        Pump(4000, [&] { return !camera->GetCurrentFrame().empty(); });
        return !camera->GetCurrentFrame().empty();
    }
    // A dialog on the camera with a shortened period; counts the shots it asks for.
    std::unique_ptr<CContinuousShootDlg> Dialog(int& shots,
                                                std::chrono::milliseconds period = kPeriod) {
        auto dlg = std::make_unique<CContinuousShootDlg>(
            5, false, [this] { return camera->GetCurrentFrame(); });
        dlg->SetSmartPeriod(period);
        QObject::connect(dlg.get(), &CContinuousShootDlg::shotRequested, [&shots] { ++shots; });
        return dlg;
    }

    // 20 s of the product's 800 ms steps, at the test's period. While pages move the period
    // stays longer than a few camera frames, as the product's does.
    static constexpr auto kPeriod = 100ms;
    static constexpr auto kMovingPeriod = 300ms;
    static constexpr int kTwentySeconds = 25 * 100;

    test::ScratchDir dir;
    std::string folder;
    std::unique_ptr<CCameraDevice> camera;
};

TEST_F(SmartShooting, BareDesksAndSmallThingsAreNoDocument) {
    const std::vector<std::pair<const char*, cv::Mat>> desks = {
        {"wood grain", WoodGrain()},
        {"dark mat", Plain({25, 25, 28})},
        {"light laminate", Plain({200, 205, 210})},
        {"pen on wood", WithPen(WoodGrain())},
        {"coin on the dark mat", WithCoin(Plain({25, 25, 28}))},
    };
    ASSERT_TRUE(Lay("0.png", desks[0].second));
    ASSERT_TRUE(Start());
    for (const auto& [what, desk] : desks) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(FindVirtualCamera(kVirtualDocumentVendorId, kVirtualDocumentProductId)
                        .SetPicture(desk));
        Pump(1200); // the picture has settled
        int shots = 0;
        auto dlg = Dialog(shots);
        dlg->OnStart();
        Pump(kTwentySeconds);
        EXPECT_EQ(shots, 0);
        EXPECT_EQ(dlg->StatusText(), QString::fromUtf8("视频中没有文档"));
        dlg->OnStop();
    }
}

TEST_F(SmartShooting, OneShotPerDocumentLaid) {
    // The case counts shots against pages laid at given moments; under ThreadSanitizer each of
    // the dialog's steps takes seconds, so pages come and go between steps. The threads it runs
    // are the same as the bare-desk case's, which does run there.
    if (test::kThreadSanitized)
        GTEST_SKIP() << "timed on the wall clock: too slow under ThreadSanitizer";
    const cv::Mat desk = WoodGrain();
    ASSERT_TRUE(Lay("0-desk.png", desk));
    ASSERT_TRUE(Start());
    int shots = 0;
    auto dlg = Dialog(shots, kMovingPeriod);
    dlg->OnStart();
    Pump(800);
    EXPECT_EQ(shots, 0);

    ASSERT_TRUE(Lay("1-page.png", WithPage(desk.clone(), 0)));
    Pump(6000, [&] { return shots > 0; });
    EXPECT_EQ(shots, 1) << "the page laid down";
    Pump(2500); // left in place
    EXPECT_EQ(shots, 1);
    EXPECT_EQ(dlg->StatusText(), QString::fromUtf8("视频中有旧文档，请更换拍摄文件"));

    ASSERT_TRUE(Lay("2-page.png", WithPage(desk.clone(), 3)));
    Pump(6000, [&] { return shots > 1; });
    Pump(1500);
    EXPECT_EQ(shots, 2) << "replaced by another page";

    // every image taken away: the bare desk
    for (const char* name : {"0-desk.png", "1-page.png", "2-page.png"})
        std::filesystem::remove(folder + "/" + name);
    Pump(6000, [&] { return dlg->StatusText() == QString::fromUtf8("视频中没有文档"); });
    EXPECT_EQ(dlg->StatusText(), QString::fromUtf8("视频中没有文档"));
    EXPECT_EQ(shots, 2);
    dlg->OnStop();
}

} // namespace
} // namespace tsl
