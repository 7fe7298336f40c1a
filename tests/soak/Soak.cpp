// Soak: many captures through the capture queue on the virtual document camera, the way the
// window takes them, with the process's memory, threads and open files sampled as it goes.
//   tsl_soak [CAPTURES] [PICTURE]
// Prints one line per sample and a summary; exit 1 when memory keeps growing after the warm-up
// (more than 10 MB) or the thread or file counts move.

#include "camera/CameraDevice.h"
#include "camera/VirtualCamera.h"
#include "capture/CaptureQueue.h"
#include "core/Notifier.h"
#include "settings/Naming.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

struct Sample {
    long rssKb = 0;
    int threads = 0;
    int fds = 0;
};

// Reads the resident memory and thread count from /proc/self/status, and counts the open
// descriptors by listing /proc/self/fd.
Sample Measure() {
    Sample s;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The offset 6 skips "VmRSS:". atol skips the spaces and stops at " kB", so the value
            // is in kilobytes.
            s.rssKb = std::atol(line.c_str() + 6);
        } else if (line.rfind("Threads:", 0) == 0) {
            s.threads = std::atoi(line.c_str() + 8);
        }
    }
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) {
            // Every entry but "." and ".." counts. The descriptor opendir holds is listed in every
            // sample, so it cancels out when two samples are compared.
            s.fds += e->d_name[0] != '.';
        }
        ::closedir(d);
    }
    return s;
}

// A desk with two pages whose lines move a little from capture to capture.
cv::Mat Scene(int k) {
    cv::Mat desk(900, 1200, CV_8UC3, cv::Scalar(60, 90, 120));
    for (int p = 0; p < 2; ++p) {
        const cv::Rect r(80 + p * 560, 120, 460, 640);
        cv::rectangle(desk, r, cv::Scalar(235, 240, 240), cv::FILLED);
        // k % 7 moves the first line down by 0 to 6 pixels, so each new scene looks a little
        // different to the cropper.
        for (int y = r.y + 40 + k % 7; y < r.br().y - 40; y += 24) {
            cv::line(desk, cv::Point(r.x + 30, y), cv::Point(r.br().x - 30, y),
                     cv::Scalar(30, 30, 30), 2);
        }
    }
    return desk;
}

} // namespace

int main(int argc, char** argv) {
    // A missing or non-numeric count turns into 0 through atoi and is raised to 1. With no
    // argument the run is 1000 captures.
    const int captures = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    // The process id in the name keeps two runs from sharing a folder.
    const std::string out =
        (std::filesystem::temp_directory_path() / ("tsl-soak-" + std::to_string(::getpid())))
            .string();
    std::filesystem::create_directories(out);
    const std::string picture = out + "/scene.png";
    if (argc > 2) {
        std::filesystem::copy_file(argv[2], picture);
    } else {
        cv::imwrite(picture, Scene(0));
    }

    tsl::VirtualCameraConfig config;
    config.source = picture;
    if (!tsl::PlugVirtualCamera(config)) {
        std::fprintf(stderr, "soak: no virtual camera: %s\n",
                     tsl::FindVirtualCamera(config.vendorId, config.productId).Problem().c_str());
        // Exit code 2 marks a setup failure, apart from the 1 of a failed soak.
        return 2;
    }
    tsl::CVirtualCamera virtualCamera = tsl::FindVirtualCamera(config.vendorId, config.productId);
    tsl::CCameraDevice camera;
    if (camera.BuildGraph(config.vendorId, config.productId, false, 0) != tsl::camres::kOk ||
        !camera.Run()) {
        std::fprintf(stderr, "soak: the virtual camera does not run\n");
        return 2;
    }

    tsl::CSystemParams settings;
    settings.rootFolder = out;
    settings.saveFolder = out;
    settings.cropMode = tsl::CropMode::Automatic;
    settings.multiDocCrop = true;
    auto notifier = std::make_shared<tsl::SilentNotifier>();
    tsl::CCaptureQueue queue;
    std::atomic<int> written{0}, failed{0};

    // The warm-up is a fifth of the run, capped at 100 captures: 1000 captures give 100, and 200
    // give 40.
    const int warmup = std::min(100, captures / 5);
    Sample start{}, worst{};
    long rssAfterWarmup = 0;
    const auto began = std::chrono::steady_clock::now();
    for (int k = 0; k < captures; ++k) {
        cv::Mat frame;
        // Polls every 5 ms until the camera has a frame to hand out.
        while ((frame = camera.GetCurrentFrame()).empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const std::string base = queue.ReserveBase(out + "/IMG" + tsl::IndexShape(k));
        // clone gives the request its own pixel buffer, not shared with the Mat the camera
        // returned.
        queue.Submit(tsl::DocumentRequest(frame.clone(), settings), tsl::CaptureKind::Image, base,
                     notifier, [&](tsl::CaptureResult&& r) {
                         (r.error ? failed : written) += 1;
                         for (const auto& f : r.written) {
                             ::unlink(f.c_str()); // keep the disk use flat
                         }
                     });
        // Draining once more than four requests are pending keeps the backlog small, so the memory
        // figure tracks the pipeline rather than a queue that keeps growing.
        if (queue.Pending() > 4) {
            queue.Wait();
        }
        if (k % 50 == 0) {
            // Every 50 captures the camera gets a new scene: capture 100 gets Scene(2).
            virtualCamera.SetPicture(Scene(k / 50));
        }
        // The queue is drained before the baseline is taken, so work still in flight is not
        // counted in it.
        if (k == warmup) {
            queue.Wait();
            start = Measure();
            rssAfterWarmup = start.rssKb;
        }
        // Samples every 100th capture and the last one, each taken after a drain.
        if (k % 100 == 0 || k == captures - 1) {
            queue.Wait();
            const Sample s = Measure();
            worst.rssKb = std::max(worst.rssKb, s.rssKb);
            worst.threads = std::max(worst.threads, s.threads);
            worst.fds = std::max(worst.fds, s.fds);
            std::printf("capture %5d  rss %7ld kB  threads %3d  fds %3d\n", k, s.rssKb, s.threads,
                        s.fds);
            std::fflush(stdout);
        }
    }
    queue.Wait();
    const Sample end = Measure();
    // The camera graph is torn down before the folder is removed, because the virtual camera's
    // source picture lives in that folder.
    camera.TeardownGraph();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::filesystem::remove_all(out);

    // Growth is measured from the post-warm-up baseline, so allocations made during warm-up do not
    // count.
    const long growthKb = end.rssKb - rssAfterWarmup;
    std::printf("soak: %d captures (%d written, %d failed) in %.0f s; rss after warm-up %ld kB, "
                "at the end %ld kB (growth %ld kB, peak %ld kB); threads %d -> %d; fds %d -> %d\n",
                captures, written.load(), failed.load(), seconds, rssAfterWarmup, end.rssKb,
                growthKb, worst.rssKb, start.threads, end.threads, start.fds, end.fds);
    // 10 * 1024 kB is the 10 MB allowance. Any failed capture also fails the run, and the thread
    // and descriptor counts must equal the baseline exactly.
    const bool ok = failed == 0 && growthKb <= 10 * 1024 && end.threads == start.threads &&
                    end.fds == start.fds;
    std::printf("soak: %s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
