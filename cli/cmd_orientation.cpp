// tessalune-cli orientation [--template FILE] IMAGE
// Prints how far the text on the picture must be turned counter-clockwise to stand upright
// (0, 90, 180 or 270), or "undecided" when the picture shows no clear characters.

#include "Cli.h"

#include "ocr/OCREngine.h"
#include "ocr/Orientation.h"

#include <opencv2/core/utils/logger.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>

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
    std::unique_ptr<tsl::COCRInterface> engine = tsl::CreateRecognitionEngine(path);
    if (!engine) {
        return cli::Fail(cli::kUsage, "orientation: cannot load the recognition template " + path);
    }
    cv::Mat image;
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_ERROR);
    try {
        image = cv::imread(files[0], cv::IMREAD_COLOR);
    } catch (const cv::Exception&) {
        image.release();
    }
    if (image.empty()) {
        return cli::Fail(cli::kUsage, "orientation: cannot read the image " + files[0]);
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
