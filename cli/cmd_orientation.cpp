// tessalune-cli orientation [--template FILE] IMAGE
// Prints how far the text on the picture must be turned counter-clockwise to stand upright
// (0, 90, 180 or 270), or "undecided" when the picture shows no clear characters.

#include "Cli.h"

#include "imaging/ImageFileCheck.h"
#include "ocr/DocOCR.h"
#include "ocr/OCREngine.h"
#include "ocr/Orientation.h"

#include <cstdio>
#include <sys/stat.h>

namespace {

int RunOrientation(cli::Args& args) {
    const std::optional<std::string> templatePath = args.Value("--template");
    std::vector<std::string> files;
    if (args.Failed() || !args.Positionals(files, 1, 1)) {
        return args.UsageError(args.Error());
    }
    const std::string path = templatePath ? *templatePath : tsl::DefaultTemplatePath();
    if (path.empty()) {
        return cli::Fail(cli::kUsage, std::string("orientation: no ") + tsl::kTemplateFileName +
                                          " beside the program or in the data folder");
    }
    // Only a regular file: a FIFO or a device would block or never end.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return cli::Fail(cli::kUsage, "orientation: the recognition template " + path +
                                          " is not a regular file");
    }
    std::unique_ptr<tsl::COCRInterface> engine = tsl::CreateRecognitionEngine(path);
    if (!engine || !tsl::TemplateAnswers(*engine)) {
        return cli::Fail(cli::kUsage, "orientation: cannot load the recognition template " + path);
    }
    std::string why;
    const cv::Mat image = tsl::LoadColourImage(files[0], &why);
    if (image.empty()) {
        return cli::Fail(cli::kUsage, "orientation: " + files[0] + " " + why);
    }
    tsl::OrientationDetector detector;
    detector.classifier = engine.get();
    int angle = 0;
    if (detector.DetectOrientation(image, angle)) {
        std::printf("%d\n", angle);
    } else {
        std::printf("undecided\n");
    }
    return cli::kOk;
}

} // namespace

TSL_CLI_COMMAND("orientation", "orientation [--template FILE] IMAGE",
                "how far the page text is turned: 0, 90, 180, 270 or undecided", RunOrientation);
