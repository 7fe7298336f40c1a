// tessalune-cli pdf: one PDF from image files, one page per file, sized by the image's resolution.

#include "Cli.h"

#include "imaging/ImageFileCheck.h"
#include "output/PdfWriter.h"

#include <opencv2/imgcodecs.hpp>

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kUsage = "pdf OUT.pdf IMAGE...";

// Checks the output name first, then refuses an existing file, then decodes every page. Only then
// does it write. So a bad page stops the run before any PDF is started.
int Pdf(cli::Args& args) {
    std::vector<std::string> pos;
    if (!args.Positionals(pos, 2, SIZE_MAX)) {
        return args.UsageError();
    }
    tsl::PdfWriter writer;
    const std::string& out = pos[0];
    // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is the
    // name. "dir/" gives an empty name and "a/.." gives "..". Both are refused.
    const std::string name = out.substr(out.rfind('/') + 1);
    struct stat st {};
    if (name.empty() || name == "." || name == ".." ||
        (::stat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) || !writer.SetOutputName(out)) {
        return args.UsageError("OUT.pdf must name a file, not \"" + out + "\"");
    }
    // Checks the name the writer will use, which SetOutputName may have changed. lstat also counts
    // a dangling symbolic link as existing.
    if (::lstat(writer.OutputName().c_str(), &st) == 0) {
        return cli::Fail(cli::kUsage, "pdf: " + writer.OutputName() + " exists already");
    }
    const std::vector<std::string> pages(pos.begin() + 1, pos.end());
    for (const auto& page : pages) {
        // Decoded once here: a page with damaged data is the page's fault, not the writer's.
        std::string reason;
        // A failed load with no reason still needs a message, so a generic one is supplied.
        if (tsl::LoadColourImage(page, &reason).empty() && reason.empty()) {
            reason = "is not a readable image";
        }
        if (!reason.empty()) {
            return cli::Fail(cli::kUsage, "pdf: " + page + " " + reason);
        }
    }
    // Pages already decoded fine here, so a failure now is reported as a failed write (kNothing),
    // not a usage error.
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
                "writes one PDF with a page per image file, in order, each page sized by its "
                "image's resolution (one pixel per point when the file gives none)",
                Pdf);
