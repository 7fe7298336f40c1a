#pragma once
// Single-image file writers: JPEG with resolution and quality, 1-bit CCITT G4 TIFF,
// the codec library's general writer, and the choice among them by IMG_FORMAT and COLOR.
//
// No writer ever leaves an empty or partial file at the target name, and none replaces an
// existing file: the data goes to a temporary file in the target folder, which is then
// renamed into place only when no file of the target name exists.

#include "core/Modes.h"

#include <opencv2/core.hpp>

#include <string>

namespace tsl {

struct ImageWriteOptions {
    ImageFormat imageFormat = ImageFormat::Default; // IMG_FORMAT
    ColorMode colorMode = ColorMode::Colour;        // COLOR
    int xDpi = 300;
    int yDpi = 300;
    int jpegQuality = 50;
};

// Appends ".jpg"; returns the written path or "" on failure.
std::string WriteJpeg(const cv::Mat& image, const std::string& path, int xDpi, int yDpi,
                      int quality);
// Appends ".tif"; one-page 1-bit G4 TIFF; returns the written path or "".
std::string WriteBilevelTiff(const cv::Mat& image, const std::string& path, int xDpi, int yDpi);
// The full path with its extension; the codec picks the encoder from the extension.
bool WriteGeneral(const cv::Mat& image, const std::string& pathWithExtension);
// A real GIF: colour pictures quantised to a 256-colour palette, grey pictures with a 256-grey
// palette, black-and-white (ColorMode::BlackWhite) with two colours. False on failure, nothing
// written.
bool WriteGif(const cv::Mat& image, const std::string& pathWithExtension, ColorMode colorMode);
// Chooses the writer by IMG_FORMAT and COLOR; returns the written path ("" on failure).
std::string WriteImageAs(const cv::Mat& image, const std::string& name,
                         const ImageWriteOptions& options);

} // namespace tsl
