// tessalune-cli pdf: one PDF from image files, one page per file, one pixel per point.

#include "Cli.h"

#include "output/PdfWriter.h"

#include <opencv2/imgcodecs.hpp>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kUsage = "pdf OUT.pdf IMAGE...";

// Empty when `path` looks like a readable image file, else the reason.
std::string CheckPage(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return "no such file";
    }
    if (!S_ISREG(st.st_mode)) {
        return "is not a regular file";
    }
    if (st.st_size == 0) {
        return "is empty (0 bytes)";
    }
    if (::access(path.c_str(), R_OK) != 0) {
        return "cannot be read";
    }
    try {
        if (!cv::haveImageReader(path)) {
            return "is not an image file";
        }
    } catch (const cv::Exception&) {
        return "is not an image file";
    }
    return {};
}

int Pdf(cli::Args& args) {
    std::vector<std::string> pos;
    if (!args.Positionals(pos, 2, SIZE_MAX)) {
        return args.UsageError();
    }
    tsl::PdfWriter writer;
    if (!writer.SetOutputName(pos[0])) {
        return args.UsageError("OUT.pdf is empty");
    }
    struct stat st {};
    if (::lstat(writer.OutputName().c_str(), &st) == 0) {
        return cli::Fail(cli::kUsage, "pdf: " + writer.OutputName() + " exists already");
    }
    const std::vector<std::string> pages(pos.begin() + 1, pos.end());
    for (const auto& page : pages) {
        const std::string reason = CheckPage(page);
        if (!reason.empty()) {
            return cli::Fail(cli::kUsage, "pdf: " + page + " " + reason);
        }
    }
    if (!writer.WritePdfPages(pages)) {
        return cli::Fail(cli::kNothing, "pdf: " + writer.OutputName() +
                                            " could not be written (a damaged page, or the "
                                            "folder is not writable)");
    }
    std::cout << writer.OutputName() << "\n" << std::flush;
    return cli::kOk;
}

} // namespace

TSL_CLI_COMMAND("pdf", kUsage,
                "writes one PDF with a page per image file, in order, each page as large as its "
                "image (one pixel per point)",
                Pdf);
