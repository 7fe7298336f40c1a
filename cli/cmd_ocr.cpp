// tessalune-cli ocr: recognises the printed Chinese text of a page image, prints it (UTF-8) and,
// with --doc, writes it into a Word document (or a text file when the document cannot be
// written).

#include "Cli.h"

#include "capture/CaptureJob.h"
#include "imaging/ImageFileCheck.h"
#include "ocr/DocOCR.h"
#include "ocr/OCREngine.h"
#include "ocr/OcrJob.h"
#include "settings/SystemParams.h"

#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kUsage = "ocr [--template FILE] [--crop] [--doc OUT.doc] IMAGE";

// Gets its text in one of two ways. Without --doc, a CDocOCR loads the template and recognises the
// page in this process. With --doc, a COcrJob writes the document and its State() picks the exit
// code. Missing or bad input and an unusable template give kUsage. No text or a failed write gives
// kNothing.
int RunOcr(cli::Args& args) {
    const bool crop = args.Flag("--crop");
    const std::optional<std::string> templateOption = args.Value("--template");
    const std::optional<std::string> doc = args.Value("--doc");
    std::vector<std::string> positionals;
    if (!args.Positionals(positionals, 1, 1) || args.Failed()) {
        return args.UsageError(args.Error());
    }
    if (doc && doc->empty()) {
        return args.UsageError("--doc needs a file name");
    }
    const std::string& imagePath = positionals[0];

    // The template must name a readable regular file before the image is even loaded. An empty
    // default path means none was found, so the message then leaves the path off.
    const std::string templatePath = templateOption ? *templateOption : tsl::DefaultTemplatePath();
    struct stat templateStat {};
    if (templatePath.empty() || access(templatePath.c_str(), R_OK) != 0 ||
        ::stat(templatePath.c_str(), &templateStat) != 0 || !S_ISREG(templateStat.st_mode)) {
        return cli::Fail(cli::kUsage,
                         "ocr: recognition template not found" +
                             (templatePath.empty() ? std::string() : ": " + templatePath));
    }
    if (doc) {
        // The folder keeps its trailing slash, so "out/a.doc" gives "out/" and "/a.doc" gives "/".
        // A bare "a.doc" gives ".". The folder needs write and search rights for a new file to be
        // made there.
        const size_t slash = doc->rfind('/');
        const std::string folder = slash == std::string::npos ? "." : doc->substr(0, slash + 1);
        if (access(folder.c_str(), W_OK | X_OK) != 0) {
            return cli::Fail(cli::kUsage, "ocr: cannot write into the folder of " + *doc);
        }
    }
    // Either name may be the one written, the document or its text-file fallback, so an existing
    // file under either name stops the run.
    if (doc && (access(doc->c_str(), F_OK) == 0 ||
                access(tsl::COcrJob::TextPathFor(*doc).c_str(), F_OK) == 0)) {
        return cli::Fail(cli::kUsage, "ocr: " + *doc + " (or its .txt form) exists already");
    }

    std::string why;
    cv::Mat image = tsl::LoadColourImage(imagePath, &why);
    if (image.empty()) {
        return cli::Fail(cli::kUsage, "ocr: " + imagePath + " " + why);
    }
    // --crop sends the image through the recognition processing chain with automatic cropping. The
    // recognised image is the chain's result, not the loaded one.
    if (crop) {
        tsl::CSystemParams settings;
        settings.cropMode = tsl::CropMode::Automatic;
        image = tsl::ProcessForRecognition(tsl::MakeRecognitionSettings(settings, nullptr), image);
        if (image.empty()) {
            return cli::Fail(cli::kNothing, "ocr: the processing chain gave no page");
        }
    }

    if (!doc) {
        tsl::CDocOCR ocr;
        if (!ocr.LoadTemplate(templatePath)) {
            return cli::Fail(cli::kUsage, "ocr: cannot load recognition template " + templatePath);
        }
        std::string text;
        if (!ocr.RecognizePage(image, text, {}, false)) {
            return cli::Fail(cli::kNothing, "ocr: no text found");
        }
        std::cout << text << "\n";
        // The text is printed even when empty, but an empty result still exits with kNothing.
        return text.empty() ? cli::kNothing : cli::kOk;
    }

    tsl::COcrJob job(image, *doc, templatePath);
    job.Run();
    // State() is read as soon as Run() returns, so the job's outcome decides the exit here.
    switch (job.State()) {
    case tsl::kOcrFinished:
        std::cout << job.Text() << "\n";
        std::cerr << "tessalune-cli: ocr: wrote " << job.OutputPath() << "\n";
        return cli::kOk;
    case tsl::kOcrCreated:
        // The template did not load.
        return cli::Fail(cli::kUsage, "ocr: " + job.Status());
    // Any other state reports the job's own status text as a failed result, not as a usage error.
    default:
        return cli::Fail(cli::kNothing, "ocr: " + job.Status());
    }
}

} // namespace

TSL_CLI_COMMAND("ocr", kUsage, "recognise the Chinese text of a page; --doc writes a Word document",
                RunOcr);
