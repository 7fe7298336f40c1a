// tessalune-cli tiff: one multi-page TIFF from image files, each page stored by its colour mode.

#include "Cli.h"

#include "imaging/ImageFileCheck.h"
#include "output/MultiPageTiff.h"

#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <sys/stat.h>

namespace {

constexpr const char* kUsage = "tiff [--dpi X Y] [--quality Q] OUT.tif MODE:IMAGE...";

// Accepts base-10 text only when strtol consumed every character and did not overflow, so "12x"
// (end stops at 'x'), "" and a value beyond long fail.
bool ParseInt(const std::string& text, long& value) {
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno != ERANGE;
}

// Options are taken from args before Positionals, because Positionals reports any dash word still
// present as an unknown option.
int Tiff(cli::Args& args) {
    // IntValue removes "--dpi" together with X, so "--dpi 300 400 out.tif 0:a.jpg" leaves 300 here
    // and pos = ["400", "out.tif", "0:a.jpg"].
    const auto xDpi = args.IntValue("--dpi"); // the vertical value is the next word
    const auto quality = args.IntValue("--quality");
    std::vector<std::string> pos;
    // With --dpi, Y is an extra positional, so at least Y, OUT and one page are needed; without
    // it, OUT and one page. A malformed option value has already set the Args error, which makes
    // this fail too.
    if (!args.Positionals(pos, xDpi ? 3 : 2, SIZE_MAX)) {
        return args.UsageError();
    }
    long x = 200, y = 200;
    if (xDpi) {
        x = *xDpi;
        if (!ParseInt(pos[0], y)) {
            return args.UsageError("--dpi needs two whole numbers, X and Y");
        }
        // Once Y is removed, pos[0] is the output name whether or not --dpi was given.
        pos.erase(pos.begin());
        // The range is checked only after both numbers are read, and it keeps the int casts passed
        // to SetResolution exact.
        if (x < 1 || y < 1 || x > 65535 || y > 65535) {
            return args.UsageError("--dpi values must be between 1 and 65535");
        }
    }
    if (quality && (*quality < 1 || *quality > 100)) {
        return args.UsageError("--quality must be between 1 and 100");
    }
    const std::string& out = pos[0];
    if (out.empty() || out.back() == '/') {
        return args.UsageError("OUT.tif must name a file");
    }
    struct stat st {};
    // lstat finds any entry at that name, a dangling link included, and the command refuses before
    // a single page is read.
    if (::lstat(out.c_str(), &st) == 0) {
        return cli::Fail(cli::kUsage, "tiff: " + out + " exists already");
    }

    struct Page {
        int mode;
        std::string path;
    };
    std::vector<Page> pages;
    for (size_t i = 1; i < pos.size(); ++i) {
        const std::string& word = pos[i];
        // For "1:scan.png" this yields mode 1 and path "scan.png". The size check rejects "0:",
        // which has an empty path, and the digit check rejects modes such as "3:x".
        if (word.size() < 3 || word[1] != ':' || word[0] < '0' || word[0] > '2') {
            return args.UsageError("pages are MODE:IMAGE with MODE 0 (colour), 1 (grey) or 2 "
                                   "(black-and-white), not \"" +
                                   word + "\"");
        }
        pages.push_back({word[0] - '0', word.substr(2)});
        const std::string& path = pages.back().path;
        // An empty answer means the file passed. Every page is checked before the output is
        // created, so a bad name fails with nothing written.
        const std::string why = tsl::CheckImageFile(path);
        if (!why.empty()) {
            return cli::Fail(cli::kUsage, "tiff: " + path + " " + why);
        }
    }

    tsl::CMultiPageTiff tiff;
    if (!tiff.Open(out, static_cast<int>(pages.size()))) {
        return cli::Fail(cli::kNothing, "tiff: cannot create " + out);
    }
    tiff.SetResolution(static_cast<int>(x), static_cast<int>(y));
    // With no --quality the quality is 50, the default the summary line promises.
    tiff.SetQuality(quality ? static_cast<int>(*quality) : 50);
    for (const auto& page : pages) {
        std::string why;
        const cv::Mat image = tsl::LoadColourImage(page.path, &why);
        if (image.empty()) {
            // Nothing is left at the target name: the job is dropped with its temporary file.
            return cli::Fail(cli::kUsage, "tiff: " + page.path + " " + why);
        }
        if (!tiff.AddPage(image, page.mode)) {
            return cli::Fail(cli::kNothing, "tiff: " + out +
                                                " could not be written (is the disk full, or the "
                                                "folder not writable?)");
        }
    }
    if (!tiff.Close()) {
        return cli::Fail(cli::kNothing, "tiff: " + out + " could not be written");
    }
    // The output name goes to stdout only after Close succeeded, so it appears only for a complete
    // file.
    std::cout << out << "\n" << std::flush;
    return cli::kOk;
}

} // namespace

TSL_CLI_COMMAND("tiff", kUsage,
                "writes one multi-page TIFF: MODE 0 colour and 1 grey pages as JPEG, 2 "
                "black-and-white pages as CCITT Group 4; default 200 dpi, quality 50",
                Tiff);
