// tessalune-cli detect: the page (or, with --multi, every document) that the live outline would
// show on an image, as JSON in image pixels.

#include "Cli.h"
#include "imaging/ImageFileCheck.h"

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

// Formats with two decimals, so 3 prints as '3.00'.
std::string Num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

// Builds the documents array with the center, size, angle and the corners from RectCorners for
// each rectangle. With no rectangles it gives {"documents":[]}.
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

// The status is 0 whenever the image loads, even when no document is found. A load failure gives
// status 2 with the loader's reason.
int Detect(cli::Args& args) {
    const bool multi = args.Flag("--multi");
    std::vector<std::string> pos;
    if (!args.Positionals(pos, 1, 1)) {
        return args.UsageError();
    }
    const std::string& path = pos[0];
    std::string why;
    const cv::Mat image = tsl::LoadColourImage(path, &why);
    if (image.empty()) {
        return cli::Fail(cli::kUsage, "detect: " + path + ": " + why);
    }

    std::vector<cv::RotatedRect> rects;
    // With --multi, every rectangle that FindDocumentRects returns is listed; otherwise at most
    // one is listed, and the outline that FindDocumentRect fills is not used.
    if (multi) {
        tsl::FindDocumentRects(image, tsl::DetectionParams{}, rects);
    } else {
        cv::RotatedRect r;
        tsl::Contour outline;
        if (tsl::FindDocumentRect(image, tsl::DetectionParams{}, r, outline)) {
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
