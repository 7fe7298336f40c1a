// tessalune-cli merge: two images on one white canvas, side by side or stacked, written as a
// JPEG (colour, grey) or a 1-bit G4 TIFF (black-and-white), as the merge dialog does.

#include "Cli.h"

#include "barcode/CaptureWriter.h"
#include "settings/SystemParams.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {

constexpr const char* kUsage = "merge [--vertical] [--gap N] [--color 0|1|2] FIRST SECOND OUTBASE";

// Each source and the canvas are held to this many pixels.
constexpr long long kMaxPixels = 100'000'000LL;

uint32_t Be(const unsigned char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}
uint32_t Le(const unsigned char* p, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Width and height from the header of a PNG, JPEG, BMP or GIF file; false when it does not say.
bool HeaderSize(const std::string& path, long long& w, long long& h) {
    std::ifstream in(path, std::ios::binary);
    std::string b(1 << 16, '\0');
    in.read(b.data(), static_cast<std::streamsize>(b.size()));
    b.resize(static_cast<size_t>(in.gcount()));
    const auto* u = reinterpret_cast<const unsigned char*>(b.data());
    const size_t n = b.size();
    if (n >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
        w = Be(u + 16, 4);
        h = Be(u + 20, 4);
        return true;
    }
    if (n >= 4 && u[0] == 0xFF && u[1] == 0xD8) {
        for (size_t i = 2; i + 9 < n;) {
            if (u[i] != 0xFF) {
                return false;
            }
            const unsigned char m = u[i + 1];
            if (m == 0xFF) {
                ++i;
                continue;
            }
            if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                h = Be(u + i + 5, 2);
                w = Be(u + i + 7, 2);
                return true;
            }
            if (m == 0xDA) {
                return false;
            }
            i += 2 + Be(u + i + 2, 2);
        }
        return false;
    }
    if (n >= 26 && b.compare(0, 2, "BM") == 0) {
        w = std::llabs(static_cast<long long>(static_cast<int32_t>(Le(u + 18, 4))));
        h = std::llabs(static_cast<long long>(static_cast<int32_t>(Le(u + 22, 4))));
        return true;
    }
    if (n >= 10 && b.compare(0, 3, "GIF") == 0) {
        w = Le(u + 6, 2);
        h = Le(u + 8, 2);
        return true;
    }
    return false;
}

// Empty when the file is acceptable, otherwise the reason.
std::string CheckSource(const std::string& path, long long& w, long long& h) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return "no such image file";
    }
    if (!cv::haveImageReader(path)) {
        return "not a readable image";
    }
    w = h = 0;
    if (HeaderSize(path, w, h) && w * h > kMaxPixels) {
        return "image too large (" + std::to_string(w * h / 1'000'000) + " megapixels; at most " +
               std::to_string(kMaxPixels / 1'000'000) + ")";
    }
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
    ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(kMaxPixels).c_str(), 0);

    tsl::CSystemParams settings;
    settings.colorMode = static_cast<int>(colour.value_or(0));
    tsl::CCaptureWriter writer(settings);
    const std::string written =
        writer.MergeImages(pos[0], pos[1], pos[2], vertical, static_cast<int>(g));
    if (written.empty()) {
        return cli::Fail(cli::kNothing, "merge: nothing written (an unreadable image, or " +
                                            pos[2] + " exists or cannot be written)");
    }
    std::printf("%s\n", written.c_str());
    return cli::kOk;
}

} // namespace

TSL_CLI_COMMAND("merge", kUsage, "put two images side by side (or stacked) on one white canvas",
                Merge);
