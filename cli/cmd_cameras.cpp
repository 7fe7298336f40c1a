// tessalune-cli cameras: the capture devices present, one line each:
// index, vendor id, product id, name, sizes (tab-separated; sizes separated by blanks).

#include "Cli.h"

#include "camera/DeviceList.h"
#include "settings/Paths.h"

#include <unistd.h>

#include <iostream>

namespace {

constexpr const char* kUsage = "cameras [--ini FILE]";

// Prints one tab-separated line per device, where the index is the device's position in the list
// from EnumerateDevices.
int RunCameras(cli::Args& args) {
    auto ini = args.Value("--ini");
    std::vector<std::string> pos;
    if (!args.Positionals(pos, 0, 0)) {
        return args.UsageError();
    }
    if (ini && ini->empty()) {
        return args.UsageError("--ini needs a file name");
    }
    std::string iniPath = ini ? *ini : tsl::DefaultIniPath(tsl::ExecutableFolder());
    // Without --ini, a missing default settings file is not an error; the path is emptied before
    // ConfigureDevices runs.
    if (!ini && ::access(iniPath.c_str(), R_OK) != 0) {
        iniPath.clear(); // no settings yet: no virtual camera
    }
    tsl::CameraProfile profile;
    std::string problem;
    // A ConfigureDevices failure is reported with its problem text and status 2, while finding no
    // camera gives status 1.
    if (!tsl::ConfigureDevices(iniPath, profile, problem)) {
        return cli::Fail(cli::kUsage, "cameras: " + problem);
    }
    const std::vector<tsl::CameraDeviceInfo> devices = tsl::EnumerateDevices();
    if (devices.empty()) {
        return cli::Fail(cli::kNothing, "cameras: no camera found");
    }
    int index = 0;
    for (const tsl::CameraDeviceInfo& d : devices) {
        // Empty ids print as '-' so that every line keeps the same five tab-separated fields.
        std::cout << index++ << '\t' << (d.vendorId.empty() ? "-" : d.vendorId) << '\t'
                  << (d.productId.empty() ? "-" : d.productId) << '\t' << d.name << '\t';
        const auto sizes = d.ResolutionList();
        for (size_t i = 0; i < sizes.size(); ++i) {
            // Sizes are joined by single blanks, e.g. '640x480 1280x720'. A device without sizes
            // ends its line with a bare tab.
            std::cout << (i ? " " : "") << sizes[i].width << 'x' << sizes[i].height;
        }
        std::cout << '\n';
    }
    return cli::kOk;
}

} // namespace

TSL_CLI_COMMAND("cameras", kUsage, "list the cameras with their ids and sizes", RunCameras);
