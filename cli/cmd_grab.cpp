// tessalune-cli grab: opens the document camera of the device profile, waits for a frame and
// runs it through the capture path (frame step, processing chain, output step); prints the
// written files.

#include "Cli.h"

#include "camera/CameraDevice.h"
#include "camera/DeviceList.h"
#include "capture/CaptureJob.h"
#include "core/Notifier.h"
#include "settings/IniFile.h"
#include "settings/Naming.h"
#include "settings/Paths.h"
#include "settings/SystemParams.h"

#include <opencv2/imgproc.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

namespace {

constexpr const char* kUsage =
    "grab [--ini FILE] [--rotate R] [--margins L,T,R,B] [--size WxH] OUTBASE";
constexpr int kFrameTimeoutMs = 10000;

// Accepts exactly four comma-separated integers. The trailing %c makes sscanf return 5 when extra
// text follows, so '1,2,3,4x' fails, and any negative value fails too.
bool ParseMargins(const std::string& text, int (&m)[4]) {
    int n = 0;
    char extra = 0;
    if (std::sscanf(text.c_str(), "%d,%d,%d,%d%c", &m[0], &m[1], &m[2], &m[3], &extra) != 4) {
        return false;
    }
    for (int v : m) {
        n += v < 0;
    }
    return n == 0;
}

// Uses the same trailing-character test, and each side must be 1..20000, so '1600x1200' passes and
// '0x100' does not.
bool ParseSize(const std::string& text, int& w, int& h) {
    char extra = 0;
    return std::sscanf(text.c_str(), "%dx%d%c", &w, &h, &extra) == 2 && w > 0 && h > 0 &&
           w <= 20000 && h <= 20000;
}

// Returns the folder part of a path: 'scan' gives '.', '/scan' gives '/', and 'a/b/scan' gives
// 'a/b'.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Checks run in a fixed order: option syntax, positionals, option values, output name and folder,
// settings, then device presence. The camera is opened only after all of them pass. Status 0 comes
// only when nothing was rescued and at least as many files were written as images were produced.
int RunGrab(cli::Args& args) {
    const auto ini = args.Value("--ini");
    const auto rotate = args.IntValue("--rotate");
    const auto margins = args.Value("--margins");
    const auto size = args.Value("--size");
    // IntValue records a non-numeric --rotate as an error, and that error is caught here before
    // the positionals are read.
    if (args.Failed()) {
        return args.UsageError();
    }
    std::vector<std::string> pos;
    if (!args.Positionals(pos, 1, 1)) {
        return args.UsageError();
    }
    const std::string outBase = pos[0];
    if (ini && ini->empty()) {
        return args.UsageError("--ini needs a file name");
    }
    // Only multiples of 90 get past this check; 45, for example, is rejected.
    if (rotate && *rotate % 90 != 0) {
        return args.UsageError("--rotate takes 0, 90, 180 or 270");
    }
    int m[4] = {0, 0, 0, 0};
    if (margins && !ParseMargins(*margins, m)) {
        return args.UsageError("--margins needs L,T,R,B (four whole numbers, none negative)");
    }
    int width = -1, height = -1;
    if (size && !ParseSize(*size, width, height)) {
        return args.UsageError("--size needs WxH, e.g. 1600x1200");
    }
    // For a bare name, rfind gives npos, and npos + 1 wraps to 0, so the stem is then the whole
    // OUTBASE.
    const std::string stem = outBase.substr(outBase.rfind('/') + 1);
    if (outBase.empty() || !tsl::IsSafeFileName(stem)) {
        return args.UsageError("OUTBASE must end in a file name");
    }
    const std::string folder = ParentOf(outBase);
    if (!tsl::FolderExists(folder) || ::access(folder.c_str(), W_OK | X_OK) != 0) {
        return cli::Fail(cli::kUsage, "grab: output folder " + folder + " is not writable");
    }

    // Settings (never written back) and the device profile.
    std::string iniPath = ini ? *ini : tsl::DefaultIniPath(tsl::ExecutableFolder());
    // An explicit --ini must be readable. The default file is dropped without complaint when
    // absent, so settings then load from an empty store.
    if (ini && ::access(iniPath.c_str(), R_OK) != 0) {
        return cli::Fail(cli::kUsage, "grab: cannot read settings file " + iniPath);
    }
    if (!ini && ::access(iniPath.c_str(), R_OK) != 0) {
        iniPath.clear();
    }
    auto store = std::make_shared<tsl::CIniFile>();
    if (!iniPath.empty()) {
        store->Load(iniPath);
    }
    tsl::CSystemParams params;
    params.UseIniStore(store);
    params.LoadSettings();
    tsl::CameraProfile profile;
    std::string problem;
    if (!tsl::ConfigureDevices(iniPath, profile, problem)) {
        return cli::Fail(cli::kUsage, "grab: " + problem);
    }
    // If the profile has no document camera id, or no attached device has those ids, the command
    // ends with status 1 before anything is opened.
    if (profile.docVendorId.empty() ||
        tsl::CountDevices(profile.docVendorId, profile.docProductId) < 1) {
        return cli::Fail(cli::kNothing, profile.docVendorId.empty()
                                            ? std::string("grab: no camera found")
                                            : "grab: no camera with the ids " +
                                                  profile.docVendorId + ":" + profile.docProductId);
    }

    tsl::StderrNotifier notifier;
    tsl::CCameraDevice camera;
    camera.SetNotifier(&notifier);
    // The requested size comes first from --size, then from the stored document width and height
    // when both are positive, then from the stored resolution index.
    if (size) {
        camera.SetRequestedSize(width, height);
    } else if (params.docWidth > 0 && params.docHeight > 0) {
        camera.SetRequestedSize(params.docWidth, params.docHeight);
    } else {
        camera.SetResolutionIndex(params.docResolutionIndex);
    }
    const int built = camera.BuildGraph(profile.docVendorId, profile.docProductId, false, 0);
    if (built != tsl::camres::kOk) {
        return cli::Fail(cli::kNothing,
                         "grab: the camera cannot be opened (" + std::to_string(built) + ")");
    }
    // Rotation and margins are applied after BuildGraph. Command-line values win over stored ones,
    // and stored margins are set only when at least one of them is non-zero.
    camera.SetRotation(rotate ? static_cast<int>(*rotate) : params.rotation);
    if (margins) {
        camera.SetCropMargins(m[0], m[1], m[2], m[3]);
    } else if (params.cutLeft || params.cutTop || params.cutRight || params.cutBottom) {
        camera.SetCropMargins(params.cutLeft, params.cutTop, params.cutRight, params.cutBottom);
    }
    if (!camera.Run()) {
        return cli::Fail(cli::kNothing, "grab: the camera does not start streaming");
    }
    cv::Mat frame;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameTimeoutMs);
    // Polls every 20 ms until a frame arrives, the device is lost or 10 seconds pass.
    while ((frame = camera.GetCurrentFrame()).empty()) {
        if (camera.DeviceLost()) {
            return cli::Fail(cli::kNothing, "grab: the camera was unplugged");
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return cli::Fail(cli::kNothing, "grab: no frame from the camera within " +
                                                std::to_string(kFrameTimeoutMs / 1000) +
                                                " seconds");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // clone gives the frame its own pixels before the camera is torn down.
    frame = frame.clone();
    camera.TeardownGraph();

    const std::string base = tsl::NextFreeBase(outBase);
    if (base.empty()) {
        return cli::Fail(cli::kNothing, "grab: no free output name");
    }
    const tsl::CaptureResult result = tsl::RunCapture(tsl::DocumentRequest(frame, params),
                                                      tsl::CaptureKind::Image, base, notifier);
    if (result.images.empty()) {
        return cli::Fail(cli::kNothing, "grab: processing produced no image");
    }
    // Rescued files are printed alongside the written ones so the caller can find every image, but
    // a rescue still ends with status 1.
    std::vector<std::string> kept = result.written;
    kept.insert(kept.end(), result.rescued.begin(), result.rescued.end());
    if (kept.empty()) {
        return cli::Fail(cli::kNothing, "grab: no file could be written");
    }
    for (const std::string& path : kept) {
        std::cout << path << '\n';
    }
    std::cout.flush();
    if (!result.rescued.empty()) {
        return cli::Fail(cli::kNothing, "grab: the output folder went away; " +
                                            std::to_string(result.rescued.size()) +
                                            " image(s) were kept in " + tsl::RescueFolder());
    }
    // Fewer written files than processed images means only part of the capture was saved: the
    // paths are printed, but the status is 1.
    if (result.written.size() < result.images.size()) {
        // Part of the capture is on disk: never reported as a complete capture.
        return cli::Fail(cli::kNothing, "grab: only " + std::to_string(result.written.size()) +
                                            " of " + std::to_string(result.images.size()) +
                                            " images could be written");
    }
    return cli::kOk;
}

} // namespace

TSL_CLI_COMMAND("grab", kUsage, "take one capture from the document camera", RunGrab);
