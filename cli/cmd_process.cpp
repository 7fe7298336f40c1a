// tessalune-cli process: one photo or scan through the capture's processing chain and output
// step, as if the document camera had just delivered it.

#include "Cli.h"
#include "ImageFile.h"

#include "barcode/CaptureWriter.h"
#include "imaging/ImageBuffer.h"
#include "settings/IniFile.h"
#include "settings/Naming.h"
#include "settings/Notifier.h"
#include "settings/SystemParams.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

constexpr const char* kUsage =
    "process [--ini FILE] [--set SECTION/KEY=VALUE]... [--name FREE] IMAGE OUTBASE";

// Images above this many pixels are refused before they are decoded.
constexpr long long kMaxPixels = 200'000'000LL;

struct Override {
    std::string section;
    std::string key;
    std::string value;
};

// "SECTION/KEY=VALUE"; the value may be empty (the key then reads as absent).
std::optional<Override> ParseOverride(const std::string& text) {
    const size_t slash = text.find('/');
    const size_t eq = text.find('=');
    if (slash == std::string::npos || eq == std::string::npos || slash == 0 || eq < slash + 2) {
        return std::nullopt;
    }
    return Override{text.substr(0, slash), text.substr(slash + 1, eq - slash - 1),
                    text.substr(eq + 1)};
}

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// True when section/key is one of the stored settings.
bool IsKnownSetting(const std::string& section, const std::string& key) {
    tsl::CSystemParams defaults;
    bool known = false;
    defaults.SaveSettingsWith([&](const std::string& s, const std::string& k, const std::string&) {
        known = known || (SameNoCase(s, section) && SameNoCase(k, key));
        return true;
    });
    return known;
}

// Loads IMAGE as a camera frame (8-bit blue-green-red). On failure `reason` says why.
cv::Mat LoadFrame(const std::string& path, std::string& reason) {
    reason = cli::CheckImageFile(path, kMaxPixels);
    if (!reason.empty()) {
        return {};
    }
    cv::Mat frame = tsl::LoadImageFile(path);
    if (frame.empty() || frame.channels() == 1) {
        // Palette, alpha and 16-bit files: the codec's own colour conversion. A grey or
        // bilevel file becomes a grey colour frame, as a camera would deliver it.
        cv::Mat colour = cv::imread(path, cv::IMREAD_COLOR);
        if (!colour.empty() && (frame.empty() || colour.size() == frame.size())) {
            frame = colour;
        } else if (!frame.empty()) {
            cv::cvtColor(frame, colour, cv::COLOR_GRAY2BGR);
            frame = colour;
        }
    }
    if (frame.empty() || frame.type() != CV_8UC3) {
        reason = "is not a readable image (damaged, or a format that cannot be read)";
        return {};
    }
    if (static_cast<long long>(frame.rows) * frame.cols > kMaxPixels) {
        reason =
            "is too large (more than " + std::to_string(kMaxPixels / 1'000'000) + " megapixels)";
        return {};
    }
    return frame;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Margins are kept as multiples of 4, the nearest one (halves go up), as the preview does.
int MarginOf(int v) {
    return v < 0 ? v : static_cast<int>(v * 0.25 + 0.5) * 4;
}

// The current frame as the camera layer hands it to a capture: fixed margins cut, turned by the
// view's rotation, scaled to the chosen capture size, and the user's rectangle in the scaled
// frame's pixels.
cv::Mat PrepareFrame(const cv::Mat& raw, tsl::CSystemParams& s) {
    cv::Mat frame = raw;
    const tsl::PixelRect full{0, 0, raw.cols, raw.rows};
    const tsl::PixelRect r = tsl::ApplyCutMargins(full, MarginOf(s.cutLeft), MarginOf(s.cutTop),
                                                  MarginOf(s.cutRight), MarginOf(s.cutBottom));
    if (!(r == full)) {
        tsl::ImageList cut;
        if (tsl::CropToRect(raw, cut, r.left, r.top, r.right - r.left, r.bottom - r.top)) {
            frame = cut.front();
        }
    }
    if (s.rotation == 90 || s.rotation == 180 || s.rotation == 270) {
        // Through the frame raster, which turns the picture the way the live view does.
        const size_t row = static_cast<size_t>(frame.cols) * 3;
        std::vector<uint8_t> packed(row * static_cast<size_t>(frame.rows));
        for (int y = 0; y < frame.rows; ++y) { // bottom row first
            std::memcpy(packed.data() + row * static_cast<size_t>(frame.rows - 1 - y), frame.ptr(y),
                        row);
        }
        tsl::CDPrgb24 raster;
        if (raster.SetRotated(packed.data(), frame.cols, frame.rows, s.rotation)) {
            cv::Mat turned = raster.Crop();
            if (!turned.empty()) {
                frame = turned;
            }
        }
    }
    double fy = 1.0;
    if (s.docWidth > 0 && s.docHeight > 0) {
        const bool landscape = frame.rows <= frame.cols;
        const double fx = double(landscape ? s.docWidth : s.docHeight) / frame.cols;
        fy = double(landscape ? s.docHeight : s.docWidth) / frame.rows;
        if (fx > 1.001 || fx < 0.999 || fy > 1.001 || fy < 0.999) {
            cv::Mat scaled;
            cv::resize(frame, scaled, cv::Size(), fx, fy, cv::INTER_LINEAR);
            frame = scaled;
        } else {
            fy = 1.0;
        }
    }
    if (s.cropMode == 2) {
        const tsl::IntRect& r = s.docCropRect;
        s.captureCropRect = {int(r.left * fy), int(r.top * fy), int(r.right * fy),
                             int(r.bottom * fy)};
    }
    return frame;
}

int RunProcess(cli::Args& args) {
    const auto iniPath = args.Value("--ini");
    const auto sets = args.Values("--set");
    const auto freeName = args.Value("--name");
    std::vector<std::string> pos;
    if (!args.Positionals(pos, 2, 2)) {
        return args.UsageError();
    }
    const std::string& imagePath = pos[0];
    std::string outBase = pos[1];

    std::vector<Override> overrides;
    for (const auto& text : sets) {
        auto o = ParseOverride(text);
        if (!o) {
            return args.UsageError("--set needs SECTION/KEY=VALUE, not \"" + text + "\"");
        }
        if (!IsKnownSetting(o->section, o->key)) {
            return args.UsageError("unknown setting " + o->section + "/" + o->key);
        }
        overrides.push_back(*o);
    }
    if (iniPath && iniPath->empty()) {
        return args.UsageError("--ini needs a file name");
    }
    if (outBase.empty()) {
        return args.UsageError("OUTBASE is empty");
    }

    // Output: a folder (the capture's own naming rules pick the name) or a base path.
    const bool folderMode = outBase.back() == '/' || IsFolder(outBase);
    if (folderMode) {
        while (outBase.size() > 1 && outBase.back() == '/') {
            outBase.pop_back();
        }
        if (!IsFolder(outBase)) {
            return cli::Fail(cli::kUsage, "process: output folder " + outBase + " does not exist");
        }
    } else {
        if (freeName) {
            return args.UsageError("--name applies only when OUTBASE is a folder");
        }
        const std::string stem = outBase.substr(outBase.rfind('/') + 1);
        if (!tsl::IsSafeFileName(stem)) {
            return args.UsageError("OUTBASE must end in a file name");
        }
        if (!IsFolder(ParentOf(outBase))) {
            return cli::Fail(cli::kUsage,
                             "process: output folder " + ParentOf(outBase) + " does not exist");
        }
    }
    const std::string outFolder = folderMode ? outBase : ParentOf(outBase);
    if (::access(outFolder.c_str(), W_OK | X_OK) != 0) {
        return cli::Fail(cli::kUsage, "process: output folder " + outFolder + " is not writable");
    }
    if (freeName && !tsl::IsSafeFileName(*freeName)) {
        return cli::Fail(cli::kUsage,
                         "process: --name must be a plain file name, not \"" + *freeName + "\"");
    }

    std::string reason;
    cv::Mat raw = LoadFrame(imagePath, reason);
    if (raw.empty()) {
        return cli::Fail(cli::kUsage, "process: " + imagePath + " " + reason);
    }

    // Settings: the file (created with every default when missing, as the program's start
    // does), or the defaults; --set changes a key's text before the reading rules run and is
    // never written back.
    tsl::CSystemParams fileParams;
    if (iniPath) {
        if (!fileParams.SetIniPath(*iniPath)) {
            return cli::Fail(cli::kUsage, "process: cannot use settings file " + *iniPath);
        }
        fileParams.LoadSettings();
    }
    tsl::CSystemParams params = fileParams;
    if (!iniPath || !overrides.empty()) {
        auto store = std::make_shared<tsl::CIniFile>();
        if (iniPath) {
            store->Load(*iniPath);
        }
        for (const auto& o : overrides) {
            store->Set(o.section, o.key, o.value);
        }
        params = tsl::CSystemParams();
        params.UseIniStore(store);
        params.LoadSettings();
    }

    std::string base;
    if (folderMode) {
        if (freeName) {
            params.namingMode = 2; // a typed name is free naming
        } else if (params.namingMode != 0 && params.namingMode != 1) {
            return args.UsageError("free naming (FILE/TypeofImageName 2) needs --name");
        }
        params.rootFolder = outBase;
        if (!params.UpdateSaveFolder()) {
            return cli::Fail(cli::kUsage, "process: cannot create folder " + params.saveFolder);
        }
        base = params.MakeOutputPath([&freeName](std::string& name) {
            if (!freeName) {
                return false;
            }
            name = *freeName;
            return true;
        });
    } else {
        base = tsl::NextFreeBase(outBase);
    }
    if (base.empty()) {
        return cli::Fail(cli::kNothing, "process: no free output name");
    }

    tsl::StderrNotifier notifier;
    tsl::CSystemParams job = params;
    cv::Mat frame = PrepareFrame(raw, job);
    raw.release();
    tsl::CCaptureWriter writer(job, &notifier);
    tsl::ImageList images;
    if (writer.ProcessFrame(frame, images) != 0 || images.empty()) {
        return cli::Fail(cli::kNothing, "process: processing produced no image");
    }
    // PDFORTIF 1 or 2: the pages wait in a private folder and are collected into one
    // multi-page TIFF or PDF, named after the first usable barcode when barcodes are read.
    const bool collect = job.pageFileMode == 1 || job.pageFileMode == 2;
    std::string pageFolder;
    if (collect) {
        std::string pattern = outFolder + "/.tsl-pages-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return cli::Fail(cli::kNothing, "process: no file could be written to " + outFolder);
        }
        pageFolder = pattern;
    }
    std::vector<std::string> written;
    writer.WriteCaptureImages(images, collect ? pageFolder + "/page" : base, written);
    if (collect) {
        const std::string collected =
            written.empty() ? std::string()
                            : writer.WriteCollection(written, writer.CollectionBase(base));
        for (const auto& page : written) {
            ::unlink(page.c_str());
        }
        ::rmdir(pageFolder.c_str());
        written.clear();
        if (!collected.empty()) {
            written.push_back(collected);
        }
    }
    if (written.empty()) {
        return cli::Fail(cli::kNothing, "process: no file could be written to " + outFolder);
    }
    for (const auto& path : written) {
        std::cout << path << "\n";
    }
    std::cout.flush();
    // Like a capture of the program: the running number moves on once per capture.
    if (folderMode && iniPath && params.namingMode == 0) {
        fileParams.WriteKey("IMAGE", "INDEX", std::to_string(params.index + 1));
    }
    return cli::kOk;
}

int Process(cli::Args& args) {
    // OpenCV's own decoders refuse anything above the cap too.
    ::setenv("OPENCV_IO_MAX_IMAGE_PIXELS", std::to_string(kMaxPixels).c_str(), 0);
    try {
        return RunProcess(args);
    } catch (const std::bad_alloc&) {
        return cli::Fail(cli::kNothing, "process: out of memory");
    } catch (const cv::Exception& e) {
        std::string text = e.what();
        for (char& c : text) {
            c = (c == '\n' || c == '\r') ? ' ' : c;
        }
        return cli::Fail(cli::kNothing, "process: " + text);
    }
}

} // namespace

TSL_CLI_COMMAND("process", kUsage,
                "processes a photo or scan like a capture; OUTBASE is the output path without "
                "extension, or a folder where the capture's naming applies",
                Process);
