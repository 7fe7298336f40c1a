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

#include <cstdint>
#include <string>
#include <vector>

namespace tsl {

// What the writer must know of a JPEG page it embeds as it is (size, colour components,
// density), read ahead of the write, e.g. when the page is collected, so that writing the
// document need not open every page twice. It belongs to the file as it was when it was read
// (device, inode, size, modification time): a page file changed since is read again when the
// document is written, never taken on the old header.
struct JpegPageHeader {
    int width = 0;
    int height = 0;
    int components = 0;
    double dpiX = 0; // 0: the file gives no density
    double dpiY = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;
    bool Valid() const { return width > 0 && height > 0 && size > 0; }
};

// The header of a JPEG file the PDF takes as it is; not Valid() for any other file (the writer
// then looks at that page itself).
JpegPageHeader ReadJpegPageHeader(const std::string& path);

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
    // The same, with the headers read ahead for the pages (headers[i] for pages[i]; a missing or
    // invalid one is read at the write).
    bool WritePdfPages(const std::vector<std::string>& pages,
                       const std::vector<JpegPageHeader>& headers);

private:
    std::string outputName_;
};

// One-page PDF beside `path` (PdfPathFor(path)); the source file is left in place.
bool ImageFileToPdf(const std::string& path);

} // namespace tsl
