// libFuzzer target: image files of one format (TSL_FUZZ_FORMAT picks it; its signature is put
// before every input, so all of them reach that format's header check and decoder) through the
// header checks and both loaders.

#include "imaging/ImageBuffer.h"
#include "imaging/ImageFileCheck.h"

#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#ifndef TSL_FUZZ_FORMAT
#define TSL_FUZZ_FORMAT 0
#endif

namespace {

std::string Signature() {
    switch (TSL_FUZZ_FORMAT) {
    case 1:
        return "BM";
    case 2:
        return std::string("\x89PNG\r\n\x1a\n", 8);
    case 3:
        return "\xFF\xD8\xFF";
    case 4:
        return "GIF89a";
    case 5:
        return std::string("II*\0", 4);
    default:
        return {};
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string magic = Signature();
    std::string bytes = magic;
    bytes.append(reinterpret_cast<const char*>(data), size);

    const tsl::ImageHeaderInfo info =
        tsl::InspectImageBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const std::string problem = tsl::HeaderProblem(info);

    static const int fd = memfd_create("image", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) {
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const cv::Mat raw = tsl::LoadImageFile(path);
    std::string why;
    const cv::Mat colour = tsl::LoadColourImage(path, &why);
    // What loads passed the header checks, fits the cap and has the promised layout.
    if (!colour.empty()) {
        if (!problem.empty() || colour.type() != CV_8UC3 ||
            static_cast<long long>(colour.rows) * colour.cols > tsl::kMaxImagePixels) {
            __builtin_trap();
        }
    }
    if (!raw.empty() && (!problem.empty() || (raw.type() != CV_8UC1 && raw.type() != CV_8UC3))) {
        __builtin_trap();
    }
    return 0;
}
