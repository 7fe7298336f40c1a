// tessalune-cli barcode: the barcodes of one image as the capture's JSON text.

#include "Cli.h"

#include "barcode/Barcode.h"
#include "imaging/ImageBuffer.h"
#include "imaging/ImageFileCheck.h"

#include <opencv2/imgcodecs.hpp>

#include <iostream>
#include <new>
#include <sys/stat.h>

namespace {

constexpr const char* kUsage = "barcode [--bw] IMAGE";

// Exit status is 2 for a bad path, an unreadable image or a failed scan, 1 when no barcode was
// found or memory ran out, and 0 otherwise.
int Barcode(cli::Args& args) {
    const bool blackAndWhite = args.Flag("--bw");
    std::vector<std::string> pos;
    if (!args.Positionals(pos, 1, 1)) {
        return args.UsageError();
    }
    const std::string& path = pos[0];
    try {
        std::string why;
        cv::Mat image = tsl::LoadColourImage(path, &why);
        if (image.empty()) {
            return cli::Fail(cli::kUsage, "barcode: " + path + " " + why);
        }
        // A black-and-white page is read as it is, without thresholding.
        if (blackAndWhite) {
            image = tsl::ToGrey(image);
        }
        tsl::BarcodeResults results;
        if (!tsl::ReadBarcodes(image, results, blackAndWhite)) {
            return cli::Fail(cli::kUsage, "barcode: " + path + " could not be scanned");
        }
        std::string json;
        if (!tsl::BuildBarcodeJson(results, json)) {
            // If the JSON cannot be built, an empty code list is printed instead, so a scanned
            // image still prints one JSON line.
            json = "{\"Code\":[]}";
        }
        std::cout << json << "\n" << std::flush;
        // The JSON is printed even when it is empty; only the status tells the caller whether
        // anything was found.
        return results.empty() ? cli::kNothing : cli::kOk;
    } catch (const cv::Exception&) {
        return cli::Fail(cli::kUsage, "barcode: " + path + " is not a readable image");
    } catch (const std::bad_alloc&) {
        return cli::Fail(cli::kNothing, "barcode: out of memory");
    }
}

} // namespace

TSL_CLI_COMMAND("barcode", kUsage,
                "prints the barcodes of an image as JSON ({\"Code\":[]} and status 1 when none); "
                "--bw scans a black-and-white page without thresholding",
                Barcode);
