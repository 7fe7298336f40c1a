// tessalune-cli merge: two images on one white canvas, side by side or stacked, written as a
// JPEG (colour, grey) or a 1-bit G4 TIFF (black-and-white), as the merge dialog does.

#include "Cli.h"
#include "imaging/ImageFileCheck.h"

#include "capture/CaptureWriter.h"
#include "imaging/ImageBuffer.h"
#include "settings/SystemParams.h"

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {

constexpr const char* kUsage = "merge [--vertical] [--gap N] [--color 0|1|2] FIRST SECOND OUTBASE";

// Each source and the canvas are held to this many pixels.
constexpr long long kMaxPixels = tsl::kMaxImagePixels;

// Empty when the file is acceptable, otherwise the reason.
std::string CheckSource(const std::string& path, long long& w, long long& h) {
    tsl::ImageHeaderInfo info;
    std::string why = tsl::CheckImageFile(path, &info);
    if (!why.empty()) {
        return why;
    }
    // Decoded once here: a damaged picture is reported as such, not as a failed write.
    if (tsl::LoadImageFile(path).empty()) {
        return "is not a readable image (damaged, or a layout that cannot be read)";
    }
    w = std::max(info.width, 0LL);
    h = std::max(info.height, 0LL);
    return {};
}

int Merge(cli::Args& args) {
    const bool vertical = args.Flag("--vertical");
    const auto gap = args.IntValue("--gap");
    const auto colour = args.IntValue("--color");
    std::vector<std::string> pos;
    if (!args.Positionals(pos, 3, 3)) {
        return args.UsageError();
    }
    if (colour && (*colour < 0 || *colour > 2)) {
        return args.UsageError("--color must be 0, 1 or 2");
    }
    if (gap && (*gap < 0 || *gap > 100000)) {
        return args.UsageError("--gap must be between 0 and 100000");
    }
    long long w[2] = {0, 0}, h[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        const std::string why = CheckSource(pos[static_cast<size_t>(i)], w[i], h[i]);
        if (!why.empty()) {
            return cli::Fail(cli::kUsage, "merge: " + pos[static_cast<size_t>(i)] + ": " + why);
        }
    }
    const long long g = gap.value_or(0);
    const long long canvas = vertical ? (h[0] + h[1] + g) * std::max(w[0], w[1])
                                      : (w[0] + w[1] + g) * std::max(h[0], h[1]);
    if (canvas > kMaxPixels) {
        return cli::Fail(cli::kUsage, "merge: the merged image would be too large");
    }

    tsl::CSystemParams settings;
    settings.colorMode = static_cast<tsl::ColorMode>(colour.value_or(0)); // checked above
    tsl::CCaptureWriter writer(settings);
    const std::string written =
        writer.MergeImages(pos[0], pos[1], pos[2], vertical, static_cast<int>(g));
    if (written.empty()) {
        return cli::Fail(cli::kNothing, "merge: " + pos[2] +
                                            " could not be written (it exists, the disk is full "
                                            "or the folder is not writable)");
    }
    std::printf("%s\n", written.c_str());
    return cli::kOk;
}

} // namespace

TSL_CLI_COMMAND("merge", kUsage, "put two images side by side (or stacked) on one white canvas",
                Merge);
