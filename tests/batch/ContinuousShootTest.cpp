// Continuous shooting: the countdown of timed mode, pausing, the portrait camera, and the
// smart-shooting thread on frames from a script.

#include "batch/ContinuousShootDlg.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QRadioButton>

#include <atomic>
#include <functional>

namespace tsl {
namespace {

using namespace std::chrono_literals;

// Spins the Qt event loop in slices of up to 10 ms until done holds or ms pass; a timeout returns
// quietly and the caller's expectation reports it.
void Pump(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Ticks of timed mode after which a shot was requested.
std::vector<int> ShotTicks(double interval, int ticks) {
    CContinuousShootDlg dlg(interval, false, {});
    // With a one-hour period the real timer never fires, so only the ticks called below count.
    dlg.SetTickPeriod(1h); // only the ticks of the test
    dlg.SetMode(CContinuousShootDlg::kTimed);
    int shots = 0;
    QObject::connect(&dlg, &CContinuousShootDlg::shotRequested, [&] { ++shots; });
    dlg.OnStart();
    std::vector<int> at;
    for (int t = 1; t <= ticks; ++t) {
        const int before = shots;
        dlg.OnTimerTick();
        if (shots > before)
            at.push_back(t);
    }
    // The dialog's own counter must agree with the number of shotRequested signals.
    EXPECT_EQ(dlg.ShotCount(), shots);
    return at;
}

TEST(ContinuousShooting, TimedModeShootsEveryWholeSecondOfTheInterval) {
    // A shot falls every interval rounded up to whole ticks, with a floor of one tick: 0 and 0.5
    // both shoot each tick, 2.5 every third.
    EXPECT_EQ(ShotTicks(0, 4), (std::vector<int>{1, 2, 3, 4})) << "interval 0: one a second";
    EXPECT_EQ(ShotTicks(0.5, 3), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ShotTicks(2.5, 9), (std::vector<int>{3, 6, 9})) << "2.5 s: every 3 s";
    EXPECT_EQ(ShotTicks(2, 6), (std::vector<int>{2, 4, 6}));
}

TEST(ContinuousShooting, LabelsPauseAndRestart) {
    CContinuousShootDlg dlg(2.5, false, {});
    dlg.SetTickPeriod(1h);
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("连续拍摄"));
    EXPECT_EQ(dlg.CurrentMode(), CContinuousShootDlg::kSmart) << "smart preselected";
    EXPECT_EQ(dlg.StatusText(), QString::fromUtf8("请单击开始连拍"));
    EXPECT_EQ(dlg.CountText(), QString::fromUtf8("当前已经拍摄0张图像"));
    EXPECT_FALSE(dlg.PauseButton()->isEnabled());

    dlg.SetMode(CContinuousShootDlg::kTimed);
    dlg.OnStart();
    EXPECT_EQ(dlg.StatusText(), QString::fromUtf8("2.5秒后拍摄下一张图像"));
    EXPECT_FALSE(dlg.StartButton()->isEnabled());
    EXPECT_TRUE(dlg.PauseButton()->isEnabled());
    // Three ticks at 2.5 seconds reach the first shot.
    for (int i = 0; i < 3; ++i)
        dlg.OnTimerTick();
    EXPECT_EQ(dlg.CountText(), QString::fromUtf8("当前已经拍摄1张图像"));
    dlg.OnTimerTick();
    // One tick after the shot the countdown reads 1.5: it restarts from the unrounded 2.5, not
    // from 3.
    EXPECT_EQ(dlg.StatusText(), QString::fromUtf8("1.5秒后拍摄下一张图像"));

    dlg.OnPause();
    EXPECT_EQ(dlg.StatusText(), QString::fromUtf8("请单击开始连拍"));
    EXPECT_TRUE(dlg.StartButton()->isEnabled());
    dlg.OnTimerTick(); // a late tick after the pause does nothing
    EXPECT_EQ(dlg.ShotCount(), 1);
    dlg.OnStart();
    EXPECT_EQ(dlg.StatusText(), QString::fromUtf8("2.5秒后拍摄下一张图像")) << "full interval";
    // After the restart the next shot again needs three ticks; two are not enough.
    dlg.OnTimerTick();
    dlg.OnTimerTick();
    EXPECT_EQ(dlg.ShotCount(), 1);
    dlg.OnTimerTick();
    EXPECT_EQ(dlg.CountText(), QString::fromUtf8("当前已经拍摄2张图像")) << "the count survives";

    bool stopped = false;
    QObject::connect(&dlg, &CContinuousShootDlg::stopRequested, [&] { stopped = true; });
    dlg.OnStop();
    EXPECT_TRUE(stopped);
}

TEST(ContinuousShooting, TheTimerDrivesTimedMode) {
    CContinuousShootDlg dlg(0, false, {});
    // A real 20 ms timer; with interval 0 each tick shoots, so three shots come well within the 3
    // seconds allowed.
    dlg.SetTickPeriod(20ms);
    dlg.SetMode(CContinuousShootDlg::kTimed);
    int shots = 0;
    QObject::connect(&dlg, &CContinuousShootDlg::shotRequested, [&] { ++shots; });
    dlg.OnStart();
    Pump([&] { return shots >= 3; }, 3000);
    EXPECT_GE(shots, 3);
}

TEST(ContinuousShooting, PortraitCameraIsTimedOnly) {
    CContinuousShootDlg dlg(5, true, {});
    // With the portrait flag set, smart mode cannot be chosen from the radio button or from
    // SetMode.
    EXPECT_FALSE(dlg.SmartRadio()->isEnabled());
    EXPECT_EQ(dlg.CurrentMode(), CContinuousShootDlg::kTimed);
    dlg.SetMode(CContinuousShootDlg::kSmart);
    EXPECT_EQ(dlg.CurrentMode(), CContinuousShootDlg::kTimed);
}

TEST(ContinuousShooting, SmartThreadWithoutACameraSaysSo) {
    // An empty frame source makes the smart thread report that it could not get video.
    CContinuousShootDlg dlg(5, false, {});
    dlg.SetSmartPeriod(10ms);
    dlg.OnStart();
    EXPECT_EQ(dlg.StatusText(), QString::fromUtf8("检测文档图像"));
    Pump([&] { return dlg.StatusText() == QString::fromUtf8("获取视频数据失败"); }, 3000);
    EXPECT_EQ(dlg.StatusText(), QString::fromUtf8("获取视频数据失败"));
    // Pausing must also end the smart thread.
    dlg.OnPause();
    EXPECT_FALSE(dlg.SmartThreadRunning());
}

TEST(ContinuousShooting, SmartThreadShootsEachNewDocumentOnce) {
    // frames from a script: desk, a page (held), another page (held)
    std::atomic<int> scene{0};
    const cv::Mat desk(100, 100, CV_8UC3, cv::Scalar::all(60));
    cv::Mat pageA(100, 100, CV_8UC3, cv::Scalar::all(230));
    cv::Mat pageB = pageA.clone();
    // A dark square changes the picture so page B counts as a new document while still passing the
    // presence test.
    pageB(cv::Rect(10, 10, 60, 60)) = cv::Scalar::all(30);
    const cv::Mat frames[] = {desk, pageA, pageB};
    CContinuousShootDlg dlg(5, false, [&] { return frames[scene.load()]; });
    // Mean brightness decides presence: the desk at 60 fails; page A at 230 and page B at 0.36·30
    // + 0.64·230 ≈ 158 both pass.
    dlg.SetPresenceTest([](const cv::Mat& f) { return cv::mean(f)[0] > 120; });
    dlg.SetSmartPeriod(15ms);
    int shots = 0;
    QObject::connect(&dlg, &CContinuousShootDlg::shotRequested, [&] { ++shots; });
    dlg.OnStart();
    Pump([&] { return dlg.StatusText() == QString::fromUtf8("视频中没有文档"); }, 3000);
    EXPECT_EQ(dlg.StatusText(), QString::fromUtf8("视频中没有文档"));
    scene = 1;
    Pump([&] { return dlg.StatusText() == QString::fromUtf8("视频中有旧文档，请更换拍摄文件"); },
         3000);
    // With page A still held, 150 ms more must not bring a second shot.
    Pump([] { return false; }, 150); // left in place: no more shots
    EXPECT_EQ(shots, 1);
    scene = 2;
    Pump([&] { return shots == 2; }, 3000);
    Pump([] { return false; }, 150);
    EXPECT_EQ(shots, 2);
    EXPECT_EQ(dlg.CountText(), QString::fromUtf8("当前已经拍摄2张图像"));
    dlg.OnStop();
    // Stopping ends the smart thread as well.
    EXPECT_FALSE(dlg.SmartThreadRunning());
}

} // namespace
} // namespace tsl
