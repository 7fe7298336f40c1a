// Frame step of the preview worker on a 5 MP frame against one plain copy of that frame, the
// extra cost of the live outline, and the delay from the sink callback to the current frame.

#include "camera/CameraDevice.h"
#include "camera/GrabDataFilter.h"
#include "camera/ShowVideoThread.h"
#include "camera/VirtualCamera.h"
#include "imaging/FrameBuffer.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 2592;
constexpr int kHeight = 1944;

// A page lying slightly turned on a darker desk, with text lines.
cv::Mat DeskFrame() {
    cv::Mat m(kHeight, kWidth, CV_8UC3, cv::Scalar(60, 90, 120));
    cv::randu(m, cv::Scalar::all(40), cv::Scalar::all(110));
    cv::RotatedRect page({kWidth / 2.0f, kHeight / 2.0f}, {1500, 1900}, 78);
    cv::Point2f p[4];
    page.points(p);
    std::vector<cv::Point> poly(p, p + 4);
    cv::fillConvexPoly(m, poly, cv::Scalar(235, 238, 240));
    for (int y = 500; y < 1500; y += 40) {
        cv::line(m, {900, y}, {1700, y + 60}, cv::Scalar::all(30), 6);
    }
    return m;
}

void BM_Memcpy(benchmark::State& state) {
    const cv::Mat src = DeskFrame();
    std::vector<uint8_t> dst(src.total() * 3);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data, dst.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dst.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The quarter turn alone, into a frame buffer that is reused.
void BM_Rotate90(benchmark::State& state) {
    const cv::Mat src = DeskFrame();
    cv::Mat out = tsl::NewFrameBuffer(src.cols, src.rows, CV_8UC3);
    for (auto _ : state) {
        tsl::RotateFrameInto(src.data, src.cols, src.rows, src.step, 90,
                             cv::Rect(0, 0, src.cols, src.rows), out);
        benchmark::DoNotOptimize(out.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Rotate90)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The quarter turn alone as the live view does it: streaming stores into three buffers in turn
// whose rows start on cache lines, none of them in the caches when it is written.
void BM_Rotate90Streamed(benchmark::State& state) {
    const cv::Mat src = DeskFrame();
    cv::Mat out[3];
    for (cv::Mat& m : out) {
        m = tsl::NewLineAlignedFrameBuffer(src.cols, src.rows, CV_8UC3);
        m.setTo(cv::Scalar::all(0));
    }
    size_t i = 0;
    for (auto _ : state) {
        cv::Mat& target = out[i++ % 3];
        tsl::RotateFrameInto(src.data, src.cols, src.rows, src.step, 90,
                             cv::Rect(0, 0, src.cols, src.rows), target,
                             tsl::RotateStores::kStreaming);
        benchmark::DoNotOptimize(target.data);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Rotate90Streamed)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// One frame of the live view as the sink delivers it: taken out of the sink's buffer, cut by the
// margins, turned by the rotation and handed to the display, which keeps it until the next one
// (so the step writes into another pooled buffer, as in the program). Args: rotation, outline.
void BM_FrameStep(benchmark::State& state) {
    const cv::Mat src = DeskFrame();
    tsl::CGrabDataFilter grab;
    tsl::CShowVideoThread thread;
    thread.SetGrabData(&grab);
    thread.SetCropMargins(8, 8, 8, 8);
    thread.SetRotation(static_cast<int>(state.range(0)));
    thread.SetOverlay(false, state.range(1) != 0);
    cv::Mat shown; // what the window holds until the next frame
    thread.SetRasterReadyCallback([&shown](const cv::Mat& raster) { shown = raster; });
    // The sink's sample, held by reference as the pipeline's callback does.
    const auto sample = std::make_shared<int>(0);
    for (auto _ : state) {
        grab.ReceiveShared(src, sample);
        if (!thread.FrameStep()) {
            state.SkipWithError("no frame");
            break;
        }
        benchmark::DoNotOptimize(thread.GetCurrentFrame().data);
    }
    const cv::Mat raster = thread.GetRaster();
    const double outlined = raster.empty() ? 0 : cv::countNonZero(raster.reshape(1) == 0);
    state.counters["raster_zero_bytes"] = outlined;
    thread.SetGrabData(nullptr);
}
BENCHMARK(BM_FrameStep)
    ->Args({0, 0})
    ->Args({90, 0})
    ->Args({180, 0})
    ->Args({270, 0})
    ->Args({0, 1})
    ->Args({90, 1})
    ->ArgNames({"rotation", "outline"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

// The virtual camera streaming 5 MP frames at 15 fps through the whole pipeline; reports the
// time from the sink callback's copy to the current frame.
void BM_CallbackToCurrentFrame(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("tsl_bench_cam_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string file = (dir / "page.jpg").string();
    cv::imwrite(file, DeskFrame());
    tsl::VirtualCameraConfig config;
    config.source = file;
    if (!tsl::PlugVirtualCamera(config)) {
        state.SkipWithError("virtual camera");
        fs::remove_all(dir);
        return;
    }
    tsl::CCameraDevice camera;
    if (camera.BuildGraph("0000", "0000", false, 0) != 0 || !camera.Run()) {
        state.SkipWithError("camera");
        fs::remove_all(dir);
        return;
    }
    camera.SetRotation(90);
    camera.SetCropMargins(8, 8, 8, 8);
    std::vector<double> latencies;
    uint64_t seen = 0;
    for (auto _ : state) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) {
            const auto t = camera.PreviewThread()->LastTiming();
            if (t.sequence != seen && t.readyNs > 0) {
                seen = t.sequence;
                latencies.push_back((t.readyNs - t.arrivalNs) / 1e6);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    camera.TeardownGraph();
    tsl::UnplugVirtualCamera();
    fs::remove_all(dir);
    if (latencies.empty()) {
        state.SkipWithError("no frames");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    double sum = 0;
    for (double l : latencies) {
        sum += l;
    }
    state.counters["frames"] = static_cast<double>(latencies.size());
    state.counters["mean_ms"] = sum / latencies.size();
    state.counters["median_ms"] = latencies[latencies.size() / 2];
    state.counters["max_ms"] = latencies.back();
}
BENCHMARK(BM_CallbackToCurrentFrame)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
