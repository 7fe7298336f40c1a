#pragma once
// PDF files made of image files, one page per image. A page has the image's physical size
// when the file gives its resolution (JFIF density, TIFF resolution): a 300 dpi A4 capture is an
// A4 page. Without a resolution one image pixel is one PDF point.
//
// JPEG files (by their ".jpg" name) are embedded unchanged, read from the file while the
// document is written (8-bit grey or colour, Huffman-coded baseline or progressive; other JPEG
// codings are decoded and re-encoded); 1-bit TIFF pages become 1-bit grey samples; every other
// readable image is re-encoded as JPEG in memory first. Nothing is printed: the results are the
// return values. The PDF is written to a temporary file in the target folder and moved into place
// at the end, never replacing an existing file; a failure leaves nothing.

#include <string>
#include <vector>

namespace tsl {

// The PDF name for `path`: the path cut at the last "." of its file-name part (not of a folder
// name, not a leading dot) followed by ".pdf".
std::string PdfPathFor(const std::string& path);

class PdfWriter {
public:
    PdfWriter() = default;

    // outputName := PdfPathFor(path). False only for an empty path.
    bool SetOutputName(const std::string& path);
    const std::string& OutputName() const { return outputName_; }

    // Writes outputName with one page per entry, in order. False, and no file, when the list
    // is empty, a page cannot be read, the library fails or the file cannot be written (an
    // existing file of that name is never replaced).
    bool WritePdfPages(const std::vector<std::string>& pages);

private:
    std::string outputName_;
};

// One-page PDF beside `path` (PdfPathFor(path)); the source file is left in place.
bool ImageFileToPdf(const std::string& path);

} // namespace tsl
