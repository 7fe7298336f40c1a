// Live view and main window figures:
//   BM_PaintFitFrame      a 2592 x 1944 frame into a 1000 x 750 view at fit scale, painted
//   BM_PaintFitWithTracker the same with the crop rectangle drawn and selected
//   BM_LiveViewOutline    (program) frames shown per second with the page outline on
//   BM_CaptureStall       (program) longest event-loop stall around colour captures with
//                         automatic crop at 2592 x 1944
//   BM_ProgramCpu         (program) processor time of the whole program, in per cent of one
//                         core, while the demo cameras stream (2592 x 1944 at about 15 frames a
//                         second) for 30 s: outline on or off, document view or side by side
#include "widgets/ObjectContainer.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <opencv2/imgproc.hpp>

#include <QEventLoop>

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>

#ifdef TSL_BENCH_APP
#include "CameraSwitch.h"
#include "MainWindow.h"
#include "camera/CameraDevice.h"
#include "widgets/ObjectContainer.h"
#endif

namespace {

cv::Mat Frame() {
    cv::Mat m(1944, 2592, CV_8UC3);
    cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(255));
    cv::rectangle(m, cv::Rect(600, 300, 1400, 1300), cv::Scalar(240, 240, 240), cv::FILLED);
    return m;
}

void PaintFit(benchmark::State& state, bool tracker) {
    tsl::CObjectContainer view;
    view.resize(1000, 750);
    view.show(); // the size reaches the canvas with the first resize event
    QCoreApplication::processEvents();
    const cv::Mat frame = Frame();
    view.SetImage(frame);
    if (tracker) {
        view.EnterRectangleMode();
        view.SetTrackerRect(500, 400, 2000, 1500);
        view.Canvas().drawObject->SetSelected(true);
    }
    QImage target(1000, 750, QImage::Format_RGB32);
    for (auto _ : state) {
        view.SetImage(frame, true); // the live view adopts each fresh raster of the camera
        view.PaintInto(target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["fitScale"] = view.Canvas().scale;
}

void BM_PaintFitFrame(benchmark::State& state) {
    PaintFit(state, false);
}
void BM_PaintFitWithTracker(benchmark::State& state) {
    PaintFit(state, true);
}
BENCHMARK(BM_PaintFitFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintFitWithTracker)->Unit(benchmark::kMillisecond);

#ifdef TSL_BENCH_APP
struct Program {
    std::unique_ptr<tsl::CMainWindow> dlg;
    // outline: "校正去边" (CUTPAGETYPE 1) instead of no crop; portrait: the demo portrait camera
    // plugged in beside the document camera.
    bool Start(bool outline = true, bool portrait = false) {
        const std::string root = "/tmp/tsl-bench-gui";
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        std::system(("rm -rf " + root + " && mkdir -p " + root + "/out").c_str());
        {
            std::ofstream f(root + "/Sys.ini");
            f << "[Device]\nVirtualSource=" << TSL_BIN_DIR << "/demo-scene.jpg\n"
              << "DocVendorId=0000\nDocProductId=0000\n";
            if (portrait) {
                f << "VirtualPortraitSource=" << TSL_BIN_DIR << "/demo-portrait.jpg\n"
                  << "PortraitVendorId=0000\nPortraitProductId=0001\n";
            }
            f << "[FILE]\nFOLDPATH=" << root << "/out\n"
              << "[IMAGE]\nDATEFOLDER=0\nCUTPAGETYPE=" << (outline ? 1 : 0)
              << "\nCOLOR=0\nIMG_FORMAT=2\n";
        }
        dlg = std::make_unique<tsl::CMainWindow>();
        static tsl::SilentNotifier silent;
        dlg->SetNotifier(&silent);
        tsl::StartOptions o;
        o.iniPath = root + "/Sys.ini";
        o.showSplash = false;
        o.playSounds = false;
        if (!dlg->Initialize(o))
            return false;
        dlg->resize(dlg->size());
        dlg->show();
        QElapsedTimer t;
        t.start();
        while (dlg->DocumentView()->Canvas().image.empty() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return !dlg->DocumentView()->Canvas().image.empty();
    }
};

void BM_LiveViewOutline(benchmark::State& state) {
    Program p;
    if (!p.Start()) {
        state.SkipWithError("the program did not start on the demo scene");
        return;
    }
    for (auto _ : state) {
        tsl::CCameraDevice* cam = p.dlg->DocumentCamera();
        const uint64_t steps0 = cam->PreviewThread()->StepCount();
        const uint64_t shown0 = p.dlg->DocumentView()->Canvas().framesShown;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 4000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const double s = t.elapsed() / 1000.0;
        state.counters["camera_fps"] = (cam->PreviewThread()->StepCount() - steps0) / s;
        state.counters["shown_fps"] = (p.dlg->DocumentView()->Canvas().framesShown - shown0) / s;
        state.counters["outline_on"] = cam->OverlayOn();
    }
}
BENCHMARK(BM_LiveViewOutline)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CaptureStall(benchmark::State& state) {
    Program p;
    if (!p.Start()) {
        state.SkipWithError("the program did not start on the demo scene");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0, worst = 0;
        QTimer tick;
        tick.setInterval(5);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
        tick.start();
        int written = 0;
        QObject::connect(p.dlg.get(), &tsl::CMainWindow::captureFinished,
                         [&](int n) { written += n; });
        QElapsedTimer total;
        total.start();
        for (int i = 0; i < 5; ++i) {
            p.dlg->OnCapture();
            QElapsedTimer gap;
            gap.start();
            while (gap.elapsed() < 200)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        p.dlg->WaitForCaptures();
        state.counters["max_stall_ms"] = static_cast<double>(worst);
        state.counters["files"] = written;
        state.counters["all_done_ms"] = static_cast<double>(total.elapsed());
    }
}
BENCHMARK(BM_CaptureStall)->Iterations(1)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Args: outline on, side by side.
void BM_ProgramCpu(benchmark::State& state) {
    const bool outline = state.range(0) != 0;
    const bool both = state.range(1) != 0;
    Program p;
    if (!p.Start(outline, both)) {
        state.SkipWithError("the program did not start on the demo scene");
        return;
    }
    if (both) {
        p.dlg->OnSwitchCamera(); // portrait view
        p.dlg->OnSwitchCamera(); // side by side
        if (p.dlg->Cameras().View() != tsl::CameraView::Both) {
            state.SkipWithError("no side-by-side view");
            return;
        }
    }
    // Settle after start-up and switching, then measure while the event loop sleeps between
    // events as in the running program.
    auto runLoop = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runLoop(3000);
    for (auto _ : state) {
        tsl::CCameraDevice* cam = p.dlg->DocumentCamera();
        const uint64_t steps0 = cam->PreviewThread()->StepCount();
        const double cpu0 = ProcessCpuSeconds();
        QElapsedTimer t;
        t.start();
        runLoop(30000);
        const double s = t.elapsed() / 1000.0;
        state.counters["cpu_percent"] = 100.0 * (ProcessCpuSeconds() - cpu0) / s;
        state.counters["camera_fps"] = (cam->PreviewThread()->StepCount() - steps0) / s;
        state.counters["outline_on"] = cam->OverlayOn();
    }
}
BENCHMARK(BM_ProgramCpu)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->ArgNames({"outline", "both"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
