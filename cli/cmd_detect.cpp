// tessalune-cli detect: the page (or, with --multi, every document) that the live outline would
// show on an image, as JSON in image pixels.

#include "Cli.h"

#include "imaging/DocumentDetect.h"
#include "imaging/ImageBuffer.h"
#include "imaging/MultiDocument.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>
#include <sys/stat.h>

namespace {

constexpr const char* kUsage = "detect [--multi] IMAGE";

// Images above this many pixels are refused before they are decoded.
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

// Width x height from the header of a PNG, JPEG, BMP or GIF file; -1 when it does not say.
long long HeaderPixels(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string b(1 << 16, '\0');
    in.read(b.data(), static_cast<std::streamsize>(b.size()));
    b.resize(static_cast<size_t>(in.gcount()));
    const auto* u = reinterpret_cast<const unsigned char*>(b.data());
    const size_t n = b.size();
    if (n >= 24 && b.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0) {
        return static_cast<long long>(Be(u + 16, 4)) * Be(u + 20, 4);
    }
    if (n >= 4 && u[0] == 0xFF && u[1] == 0xD8) {
        for (size_t i = 2; i + 9 < n;) {
            if (u[i] != 0xFF) {
                break;
            }
            const unsigned char m = u[i + 1];
            if (m == 0xFF) {
                ++i;
                continue;
            }
            if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                return static_cast<long long>(Be(u + i + 5, 2)) * Be(u + i + 7, 2);
            }
            if (m == 0xDA) {
                break;
            }
            i += 2 + Be(u + i + 2, 2);
        }
        return -1;
    }
    if (n >= 26 && b.compare(0, 2, "BM") == 0) {
        return std::llabs(static_cast<long long>(static_cast<int32_t>(Le(u + 18, 4)))) *
               std::llabs(static_cast<long long>(static_cast<int32_t>(Le(u + 22, 4))));
    }
    if (n >= 10 && b.compare(0, 3, "GIF") == 0) {
        return static_cast<long long>(Le(u + 6, 2)) * Le(u + 8, 2);
    }
    return -1;
}

std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string Json(const std::vector<cv::RotatedRect>& rects) {
    std::ostringstream s;
    s << "{\"documents\":[";
    for (size_t i = 0; i < rects.size(); ++i) {
        const cv::RotatedRect& r = rects[i];
        s << (i ? "," : "") << "{\"center\":[" << Num(r.center.x) << "," << Num(r.center.y)
          << "],\"size\":[" << Num(r.size.width) << "," << Num(r.size.height)
          << "],\"angle\":" << Num(r.angle) << ",\"corners\":[";
        const auto corners = tsl::RectCorners(r);
        for (size_t k = 0; k < corners.size(); ++k) {
            s << (k ? "," : "") << "[" << Num(corners[k].x) << "," << Num(corners[k].y) << "]";
        }
        s << "]}";
    }
    s << "]}";
    return s.str();
}

int Detect(cli::Args& args) {
    const bool multi = args.Flag("--multi");
    std::vector<std::string> pos;
    if (!args.Positionals(pos, 1, 1)) {
        return args.UsageError();
    }
    const std::string& path = pos[0];
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return cli::Fail(cli::kUsage, "detect: " + path + ": no such image file");
    }
    const long long pixels = HeaderPixels(path);
    if (pixels > kMaxPixels) {
        return cli::Fail(cli::kUsage, "detect: " + path + ": image too large (" +
                                          std::to_string(pixels / 1'000'000) +
                                          " megapixels; at most " +
                                          std::to_string(kMaxPixels / 1'000'000) + ")");
    }
    // Formats whose header is not read above are held to the same cap by the codec.
    ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(kMaxPixels).c_str(), 0);
    cv::Mat image;
    try {
        image = tsl::LoadImageFile(path);
        if (image.empty()) {
            image = cv::imread(path, cv::IMREAD_COLOR);
        }
    } catch (const cv::Exception&) {
        image.release();
    } catch (const std::bad_alloc&) {
        image.release();
    }
    if (image.empty()) {
        return cli::Fail(cli::kUsage, "detect: " + path +
                                          ": not a readable image (or larger than " +
                                          std::to_string(kMaxPixels / 1'000'000) + " megapixels)");
    }
    if (static_cast<long long>(image.rows) * image.cols > kMaxPixels) {
        return cli::Fail(cli::kUsage, "detect: " + path + ": image too large");
    }

    std::vector<cv::RotatedRect> rects;
    if (multi) {
        tsl::FindDocumentRects(image, 9, 3, 0.2, 0.03, 8.0, rects);
    } else {
        cv::RotatedRect r;
        tsl::Contour outline;
        if (tsl::FindDocumentRect(image, 9, 3, 8.0, 0.2, r, outline)) {
            rects.push_back(r);
        }
    }
    std::printf("%s\n", Json(rects).c_str());
    return cli::kOk;
}

} // namespace

TSL_CLI_COMMAND("detect", kUsage,
                "find the page (or with --multi every document) on an image; JSON in pixels",
                Detect);
