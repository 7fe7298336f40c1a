// tessalune-cli process: one photo or scan through the capture's processing chain and output
// step, as if the document camera had just delivered it.

#include "Cli.h"
#include "SettingOverride.h"

#include "capture/CaptureJob.h"
#include "core/AtomicFile.h"
#include "core/Notifier.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageFileCheck.h"
#include "settings/IniFile.h"
#include "settings/Naming.h"
#include "settings/SettingsTable.h"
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

// Loads IMAGE as a camera frame (8-bit blue-green-red). On failure `reason` says why.
cv::Mat LoadFrame(const std::string& path, std::string& reason) {
    return tsl::LoadColourImage(path, &reason);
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

// Moves the pages of a collection that failed out of the private folder, as image files named
// after `base` (a free name, with "_NN" suffixes for several pages). The kept files; a page that
// cannot be moved stays where it is and is listed there.
std::vector<std::string> KeepPages(const std::vector<std::string>& pages, const std::string& base) {
    std::vector<std::string> kept;
    const tsl::CReservedBase reserved = tsl::ReserveFreeBase(base);
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::string& page = pages[i];
        const size_t dot = page.rfind('.');
        const std::string ext = dot == std::string::npos ? std::string() : page.substr(dot);
        char suffix[32] = "";
        if (pages.size() >= 2) {
            std::snprintf(suffix, sizeof suffix, "_%02zu", i);
        }
        const std::string target = reserved.Base() + suffix + ext;
        if (!reserved.Empty() && tsl::MoveNoReplace(page, target)) {
            kept.push_back(target);
        } else {
            kept.push_back(page);
        }
    }
    return kept;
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

    std::vector<cli::Override> overrides;
    for (const auto& text : sets) {
        const auto o = cli::ParseOverride(text);
        if (!o) {
            return args.UsageError("--set needs SECTION/KEY=VALUE, not \"" + text + "\"");
        }
        const tsl::SettingKey* key = tsl::FindSetting(o->section, o->key);
        if (!key) {
            return args.UsageError("unknown setting " + o->section + "/" + o->key);
        }
        std::string why;
        if (!tsl::AcceptsSetting(*key, o->value, why)) {
            return args.UsageError("--set " + text + ": " + why);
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
    // never written back. Loading leaves an existing file as it is.
    tsl::CSystemParams fileParams;
    if (iniPath) {
        if (!fileParams.SetIniPath(*iniPath)) {
            return cli::Fail(cli::kUsage, "process: cannot use settings file " + *iniPath);
        }
        tsl::CIniFile probe;
        if (probe.Load(*iniPath) == tsl::CIniFile::LoadStatus::Unreadable) {
            return cli::Fail(cli::kUsage,
                             "process: settings file " + *iniPath + " " + probe.Problem());
        }
        fileParams.LoadSettings();
        if (!fileParams.CreateSettingsFile()) {
            std::cerr << "tessalune-cli: process: settings file " << *iniPath
                      << " cannot be written; the defaults are used\n";
        }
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
            params.namingMode = tsl::NamingMode::FreeName; // a typed name is free naming
        } else if (params.namingMode == tsl::NamingMode::FreeName) {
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
    const cv::Mat frame = tsl::PhotoAsCameraFrame(raw, params);
    raw.release();
    // PDFORTIF 1 or 2: the pages wait in a private folder and are collected into one
    // multi-page TIFF or PDF, named after the first usable barcode when barcodes are read.
    const bool collect = params.pageFileMode == tsl::PageFileMode::MultiPageTif ||
                         params.pageFileMode == tsl::PageFileMode::Pdf;
    std::string pageFolder;
    if (collect) {
        std::string pattern = outFolder + "/.tsl-pages-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            return cli::Fail(cli::kNothing, "process: no file could be written to " + outFolder);
        }
        pageFolder = pattern;
    }
    tsl::CaptureResult result =
        tsl::RunCapture(tsl::DocumentRequest(frame, params), tsl::CaptureKind::Image,
                        collect ? pageFolder + "/page" : base, notifier);
    if (result.images.empty()) {
        if (collect) {
            ::rmdir(pageFolder.c_str());
        }
        return cli::Fail(cli::kNothing, "process: processing produced no image");
    }
    std::vector<std::string> written = std::move(result.written);
    if (!result.rescued.empty()) {
        // The output folder went away while the capture was written: the images are in the
        // rescue folder (and any written before it went that are still there stay listed).
        if (collect) {
            ::rmdir(pageFolder.c_str());
        }
        std::string list;
        for (const auto& path : result.rescued) {
            written.push_back(path);
            list += (list.empty() ? "" : ", ") + path;
        }
        for (const auto& path : written) {
            std::cout << path << "\n";
        }
        std::cout.flush();
        const size_t lost = result.images.size() - written.size();
        return cli::Fail(cli::kNothing,
                         "process: " + outFolder + " went away while the capture was written; " +
                             std::to_string(result.rescued.size()) + " image(s) were kept in " +
                             tsl::RescueFolder() + " (" + list + ")" +
                             (lost ? "; " + std::to_string(lost) + " could not be written at all"
                                   : std::string()));
    }
    std::string problem; // set when the capture is only partly on disk as asked
    if (!written.empty() && written.size() < result.images.size()) {
        problem = "only " + std::to_string(written.size()) + " of " +
                  std::to_string(result.images.size()) + " images could be written to " + outFolder;
    }
    if (collect && !written.empty()) {
        tsl::Error error;
        const std::string collected =
            problem.empty()
                ? tsl::CollectPages(
                      params, written,
                      tsl::CollectionName(params, base, result.barcodeNames, notifier), error)
                : std::string();
        if (!collected.empty()) {
            for (const auto& page : written) {
                ::unlink(page.c_str());
            }
            written.assign(1, collected);
        } else {
            // The pages are the capture: they stay, as image files under the capture's name.
            const std::vector<std::string> kept = KeepPages(written, base);
            const std::string what =
                params.pageFileMode == tsl::PageFileMode::Pdf ? "PDF" : "multi-page TIFF";
            problem = (problem.empty() ? "the " + what + " could not be written"
                                       : problem + ", so no " + what + " was made") +
                      "; the pages were kept as image files";
            written = kept;
        }
    }
    if (collect) {
        ::rmdir(pageFolder.c_str()); // stays only when a page could not be moved out of it
    }
    if (written.empty()) {
        return cli::Fail(cli::kNothing, "process: no file could be written to " + outFolder);
    }
    for (const auto& path : written) {
        std::cout << path << "\n";
    }
    std::cout.flush();
    // Like a capture of the program: the running number moves on once per capture.
    if (folderMode && iniPath && params.namingMode == tsl::NamingMode::PrefixIndex) {
        if (!fileParams.WriteKey("IMAGE", "INDEX", std::to_string(tsl::NextIndex(params.index)))) {
            std::cerr << "tessalune-cli: process: the running number was not saved: " << *iniPath
                      << " cannot be written\n";
        }
    }
    if (!problem.empty()) {
        std::string list;
        for (const auto& path : written) {
            list += (list.empty() ? "" : ", ") + path;
        }
        return cli::Fail(cli::kNothing, "process: " + problem + " (written: " + list + ")");
    }
    return cli::kOk;
}

int Process(cli::Args& args) {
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
