// tessalune-cli record: records the document camera of the device profile into an AVI file
// for a number of seconds; prints the written file.

#include "Cli.h"

#include "camera/CameraDevice.h"
#include "camera/DeviceList.h"
#include "core/Notifier.h"
#include "settings/Naming.h"
#include "settings/Paths.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace {

constexpr const char* kUsage = "record [--ini FILE] --seconds S OUT.avi";

// "a.avi" gives ".", "/a.avi" gives "/" and "x/y/a.avi" gives "x/y", with no trailing slash.
std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Validates arguments and the output path, then reads the device profile. It then opens, prepares
// and starts the camera. It polls until the deadline or an unplug, and prints the file the camera
// reports.
int RunRecord(cli::Args& args) {
    const auto ini = args.Value("--ini");
    const auto secondsText = args.Value("--seconds");
    std::vector<std::string> pos;
    if (!args.Positionals(pos, 1, 1)) {
        return args.UsageError();
    }
    if (ini && ini->empty()) {
        return args.UsageError("--ini needs a file name");
    }
    if (!secondsText) {
        return args.UsageError("--seconds is required");
    }
    char* end = nullptr;
    // The whole text must parse. "2.5" is accepted, while "5s" stops at 's' and is refused. inf
    // and nan fail isfinite, and anything over 86400 (one day) is refused.
    const double seconds = std::strtod(secondsText->c_str(), &end);
    if (end == secondsText->c_str() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0.0 ||
        seconds > 24 * 3600) {
        return args.UsageError("--seconds needs a positive number of seconds");
    }
    const std::string out = pos[0];
    const std::string stem = out.substr(out.rfind('/') + 1);
    // An empty OUT fails here, and so does one ending in '/', whose stem is empty.
    if (out.empty() || !tsl::IsSafeFileName(stem)) {
        return args.UsageError("OUT.avi must end in a file name");
    }
    const std::string folder = ParentOf(out);
    if (!tsl::FolderExists(folder) || ::access(folder.c_str(), W_OK | X_OK) != 0) {
        return cli::Fail(cli::kUsage, "record: output folder " + folder + " is not writable");
    }
    if (::access(out.c_str(), F_OK) == 0) {
        return cli::Fail(cli::kUsage, "record: " + out + " exists already");
    }

    // An explicit --ini must be readable. A missing default file is replaced by an empty path
    // rather than treated as an error.
    std::string iniPath = ini ? *ini : tsl::DefaultIniPath(tsl::ExecutableFolder());
    if (ini && ::access(iniPath.c_str(), R_OK) != 0) {
        return cli::Fail(cli::kUsage, "record: cannot read settings file " + iniPath);
    }
    if (!ini && ::access(iniPath.c_str(), R_OK) != 0) {
        iniPath.clear();
    }
    tsl::CameraProfile profile;
    std::string problem;
    if (!tsl::ConfigureDevices(iniPath, profile, problem)) {
        return cli::Fail(cli::kUsage, "record: " + problem);
    }
    // No document camera in the profile, or none of that vendor and product plugged in, means
    // there is nothing to record.
    if (profile.docVendorId.empty() ||
        tsl::CountDevices(profile.docVendorId, profile.docProductId) < 1) {
        return cli::Fail(cli::kNothing, "record: no camera found");
    }

    tsl::StderrNotifier notifier;
    tsl::CCameraDevice camera;
    camera.SetNotifier(&notifier);
    if (camera.BuildGraph(profile.docVendorId, profile.docProductId, false, 0) !=
        tsl::camres::kOk) {
        return cli::Fail(cli::kNothing, "record: the camera cannot be opened");
    }
    const int prepared =
        camera.PrepareRecording(0, profile.docVendorId, profile.docProductId, out, -1);
    if (prepared != tsl::camres::kOk) {
        // The numeric result of PrepareRecording is put into the message as it stands.
        return cli::Fail(cli::kNothing, "record: the recording cannot be prepared (" +
                                            std::to_string(prepared) + ")");
    }
    if (!camera.StartRecording()) {
        // A failed start still goes through StopRecording, the same call the normal path ends
        // with.
        camera.StopRecording();
        return cli::Fail(cli::kNothing, "record: the recording does not start");
    }
    // The duration is truncated to whole milliseconds, so 2.5 s gives 2500 ms. A value as small as
    // 0.0004 passes the check but gives 0 ms, and the loop never runs.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    bool lost = false;
    // Polling every 50 ms means the stop can come up to about 50 ms after the deadline. An unplug
    // ends the wait early.
    while (std::chrono::steady_clock::now() < deadline) {
        if (camera.DeviceLost()) {
            lost = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    camera.StopRecording();
    const std::string written = camera.RecordedFile();
    // Success is judged by the file the camera reports, not by the time waited. An unplugged
    // camera still counts as success when something was written, with only a warning.
    if (written.empty()) {
        return cli::Fail(cli::kNothing, "record: nothing was recorded");
    }
    if (lost) {
        std::cerr << "tessalune-cli: record: the camera was unplugged; the video ends there\n";
    }
    std::cout << written << '\n';
    return cli::kOk;
}

} // namespace

TSL_CLI_COMMAND("record", kUsage, "record the document camera into an AVI file", RunRecord);
