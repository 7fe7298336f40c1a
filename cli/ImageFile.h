#pragma once
// Checks on an image file named on the command line, made before it is decoded: that it is a
// regular, non-empty file, that its header does not announce more pixels than the command
// accepts, and that a JPEG or PNG file is not cut short.

#include <string>

namespace cli {

struct ImageFileInfo {
    long long width = -1; // -1: the header does not say (or the format is not known here)
    long long height = -1;
    bool truncated = false;
    long long Pixels() const { return width >= 0 && height >= 0 ? width * height : -1; }
};

// What the bytes of a PNG, JPEG, BMP, GIF or TIFF file say about its size and completeness.
ImageFileInfo InspectImageBytes(const std::string& bytes);

// Empty when the file may be decoded, otherwise the reason ("no such file", "is truncated (...)",
// "is too large (...)", ...). `info` receives what the header says.
std::string CheckImageFile(const std::string& path, long long maxPixels,
                           ImageFileInfo* info = nullptr);

} // namespace cli
