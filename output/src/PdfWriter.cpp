// PDF pages from image files with libharu.

#include "output/PdfWriter.h"

#include "PdfFileStreams.h"
#include "core/AtomicFile.h"
#include "imaging/ImageFileCheck.h"

#include <hpdf.h>
#include <hpdf_doc.h>
#include <hpdf_streams.h>
#include <hpdf_utils.h>
#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// libharu moves every byte of image and file data through HPDF_MemCpy, which it implements as a
// byte-by-byte loop; on camera-size pages that loop costs more than reading and writing the
// files. The library calls it through the dynamic symbol table, so this definition, with the
// same contract (copy n bytes, return out + n), takes its place.
extern "C" HPDF_BYTE* HPDF_MemCpy(HPDF_BYTE* out, const HPDF_BYTE* in, HPDF_UINT n) {
    if (n > 0) {
        std::memmove(out, in, n);
    }
    return out + n;
}

namespace tsl {

namespace {

// The page sizes a PDF allows (points).
constexpr double kMinPageSide = 3;
constexpr double kMaxPageSide = 14400;

struct PdfErrors {
    HPDF_STATUS error = HPDF_OK;
    HPDF_STATUS detail = 0;
};

// libharu calls this for every error; the calling function then returns its failure value.
void RecordPdfError(HPDF_STATUS errorNo, HPDF_STATUS detailNo, void* userData) {
    auto* errors = static_cast<PdfErrors*>(userData);
    if (errors != nullptr && errors->error == HPDF_OK) {
        errors->error = errorNo;
        errors->detail = detailNo;
    }
}

int IgnoreTiffMessage(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Bytes without the zero-filling of std::vector.
struct ByteBuffer {
    std::unique_ptr<HPDF_BYTE[]> data;
    size_t size = 0;
    void Resize(size_t n) {
        data.reset(new HPDF_BYTE[n]);
        size = n;
    }
};

// The whole file, or false when it cannot be read.
bool ReadFile(const std::string& path, ByteBuffer& bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    ok = ok && size > 0 && std::fseek(f, 0, SEEK_SET) == 0;
    if (ok) {
        bytes.Resize(static_cast<size_t>(size));
        ok = std::fread(bytes.data.get(), 1, bytes.size, f) == bytes.size;
    }
    std::fclose(f);
    return ok;
}

// Resolution of an image, in dots per inch; 0 when the file does not say.
struct Density {
    double x = 0;
    double y = 0;
    bool Known() const { return x > 0 && y > 0; }
};

// The JFIF density of JPEG data (APP0 "JFIF": units 1 = per inch, 2 = per centimetre).
Density JfifDensity(const HPDF_BYTE* b, size_t size) {
    Density d;
    size_t pos = 2;
    while (pos + 4 <= size && b[pos] == 0xFF) {
        const int marker = b[pos + 1];
        const size_t length = (static_cast<size_t>(b[pos + 2]) << 8) | b[pos + 3];
        if (marker == 0xDA || marker == 0xD9 || length < 2 || pos + 2 + length > size) {
            break;
        }
        const HPDF_BYTE* seg = b + pos + 4;
        if (marker == 0xE0 && length >= 16 && std::memcmp(seg, "JFIF", 5) == 0) {
            const int units = seg[7];
            const double x = (seg[8] << 8) | seg[9];
            const double y = (seg[10] << 8) | seg[11];
            const double perInch = units == 1 ? 1.0 : units == 2 ? 2.54 : 0.0;
            d.x = x * perInch;
            d.y = y * perInch;
            break;
        }
        pos += 2 + length;
    }
    return d;
}

// The resolution stored in a TIFF file's first page.
Density TiffDensity(const std::string& path) {
    Density d;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return d;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, IgnoreTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreTiffMessage, nullptr);
    TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr) {
        return d;
    }
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    if (TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &x) == 1 &&
        TIFFGetField(tiff, TIFFTAG_YRESOLUTION, &y) == 1) {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
        const double perInch = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
        d.x = x * perInch;
        d.y = y * perInch;
    }
    TIFFClose(tiff);
    return d;
}

// What the PDF needs of a JPEG file: its size in pixels, its colour components and density.
struct JpegHeader {
    int width = 0;
    int height = 0;
    int components = 0;
    Density density;
};

// What a walk through a JPEG's header segments found.
enum class JpegFrame {
    Embeddable, // an 8-bit grey or colour frame of a coding every PDF reader decodes
    Unsuitable, // not JPEG data, or a frame the PDF cannot show as it is
    CutShort,   // the data ended before the frame header
};

// Walks the segments from SOI to the frame header (SOF). Huffman-coded baseline, extended and
// progressive frames are embeddable; lossless, hierarchical and arithmetic-coded ones are not
// (many readers cannot show them), nor are other sample sizes or component counts.
JpegFrame ParseJpegHeader(const HPDF_BYTE* b, size_t size, JpegHeader& h) {
    if (size < 4 || b[0] != 0xFF || b[1] != 0xD8) {
        return size < 4 ? JpegFrame::CutShort : JpegFrame::Unsuitable;
    }
    h.density = JfifDensity(b, size);
    size_t pos = 2;
    while (pos + 4 <= size) {
        if (b[pos] != 0xFF) {
            return JpegFrame::Unsuitable;
        }
        const int marker = b[pos + 1];
        if (marker == 0xFF) {
            ++pos; // fill byte
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        const size_t length = (static_cast<size_t>(b[pos + 2]) << 8) | b[pos + 3];
        if (length < 2 || marker == 0xDA || marker == 0xD9) {
            return JpegFrame::Unsuitable;
        }
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (pos + 10 > size) {
                return JpegFrame::CutShort;
            }
            if (length < 8 || marker > 0xC2) {
                return JpegFrame::Unsuitable;
            }
            const HPDF_BYTE* f = b + pos + 4;
            h.height = (f[1] << 8) | f[2];
            h.width = (f[3] << 8) | f[4];
            h.components = f[5];
            const bool shown = f[0] == 8 && h.width > 0 && h.height > 0 &&
                               (h.components == 1 || h.components == 3);
            return shown ? JpegFrame::Embeddable : JpegFrame::Unsuitable;
        }
        pos += 2 + length;
    }
    return JpegFrame::CutShort;
}

// True when the file's last bytes hold an EOI marker (trailing bytes after it are common): the
// data is complete enough to be embedded as it is.
bool EndsWithEoi(int fd, size_t size, pdffile::PageBuffer& buffer) {
    for (size_t span : {size_t{4096}, size_t{65536}}) {
        const size_t n = std::min(size, span);
        if (pdffile::ReadAt(fd, buffer.data.get(), n, size - n) != static_cast<ssize_t>(n)) {
            return false;
        }
        const HPDF_BYTE* t = buffer.data.get();
        for (size_t i = n - 1; i > 0; --i) {
            if (t[i] == 0xD9 && t[i - 1] == 0xFF) {
                return true;
            }
        }
        if (n == size) {
            break;
        }
    }
    return false;
}

// Reads the header of the JPEG file `path` into `page`. False when the file is not a complete
// JPEG of a kind the PDF shows as it is.
bool ProbeJpegFile(const std::string& path, pdffile::PageBuffer& buffer, JpegPageHeader& page) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    JpegHeader h;
    JpegFrame frame = JpegFrame::Unsuitable;
    bool complete = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 4 && st.st_size < 0x7FFFFFFF) {
        const auto size = static_cast<size_t>(st.st_size);
        // the header is mostly in the first few kilobytes; large metadata segments need more
        frame = JpegFrame::CutShort;
        for (size_t span = 16384; frame == JpegFrame::CutShort;
             span = pdffile::PageBuffer::kCapacity) {
            const size_t n = std::min(size, span);
            if (pdffile::ReadAt(fd, buffer.data.get(), n, 0) != static_cast<ssize_t>(n)) {
                frame = JpegFrame::Unsuitable;
                break;
            }
            frame = ParseJpegHeader(buffer.data.get(), n, h);
            if (n == size || span == pdffile::PageBuffer::kCapacity) {
                break;
            }
        }
        complete = frame == JpegFrame::Embeddable && EndsWithEoi(fd, size, buffer);
    }
    ::close(fd);
    if (!complete) {
        return false;
    }
    const pdffile::PageFileIdentity id = pdffile::IdentityOf(st);
    page.width = h.width;
    page.height = h.height;
    page.components = h.components;
    page.dpiX = h.density.x;
    page.dpiY = h.density.y;
    page.device = id.device;
    page.inode = id.inode;
    page.size = id.size;
    page.modifiedNs = id.modifiedNs;
    return true;
}

// An image object whose data is the JPEG file itself (read when the document is written), made
// from the page's header; nullptr when the library fails.
HPDF_Image JpegFileImage(HPDF_Doc pdf, const std::string& path, const JpegPageHeader& page,
                         pdffile::JpegFileSource& source) {
    source.path = path;
    source.identity.device = static_cast<dev_t>(page.device);
    source.identity.inode = static_cast<ino_t>(page.inode);
    source.identity.size = static_cast<off_t>(page.size);
    source.identity.modifiedNs = page.modifiedNs;
    HPDF_Stream stream = source.NewStream(pdf->mmgr);
    if (stream == nullptr) {
        return nullptr;
    }
    HPDF_Dict image = HPDF_DictStream_New(pdf->mmgr, pdf->xref);
    if (image == nullptr) {
        HPDF_Stream_Free(stream);
        return nullptr;
    }
    image->header.obj_class |= HPDF_OSUBCLASS_XOBJECT;
    image->filter = HPDF_STREAM_FILTER_DCT_DECODE;
    HPDF_Stream_Free(image->stream);
    image->stream = stream; // freed with the document
    const bool built =
        HPDF_Dict_AddName(image, "Type", "XObject") == HPDF_OK &&
        HPDF_Dict_AddName(image, "Subtype", "Image") == HPDF_OK &&
        HPDF_Dict_AddNumber(image, "Width", page.width) == HPDF_OK &&
        HPDF_Dict_AddNumber(image, "Height", page.height) == HPDF_OK &&
        HPDF_Dict_AddName(image, "ColorSpace", page.components == 1 ? "DeviceGray" : "DeviceRGB") ==
            HPDF_OK &&
        HPDF_Dict_AddNumber(image, "BitsPerComponent", 8) == HPDF_OK;
    return built ? image : nullptr;
}

// 1-bit grey samples (0 black) of a one-sample, 1-bit TIFF file's first page; empty when the
// file is not such a TIFF or cannot be read.
bool ReadBilevelTiff(const std::string& path, std::vector<HPDF_BYTE>& samples, uint32_t& width,
                     uint32_t& height) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) {
        return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, IgnoreTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreTiffMessage, nullptr);
    TIFF* tiff = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (tiff == nullptr) {
        return false;
    }
    uint16_t bits = 0, spp = 0, photometric = 0;
    width = height = 0;
    bool ok = TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) == 1 && bits == 1 &&
              TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &spp) == 1 && spp == 1 &&
              TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) == 1 &&
              (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK) &&
              !TIFFIsTiled(tiff) && TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
              TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height) == 1 && width > 0 && height > 0 &&
              static_cast<long long>(width) * height <= kMaxImagePixels;
    if (ok) {
        const size_t bytesPerRow = (width + 7) / 8;
        const tmsize_t scanline = TIFFScanlineSize(tiff);
        ok = scanline >= static_cast<tmsize_t>(bytesPerRow);
        if (ok) {
            samples.assign(bytesPerRow * height, 0);
            std::vector<HPDF_BYTE> row(static_cast<size_t>(scanline));
            for (uint32_t y = 0; y < height && ok; ++y) {
                ok = TIFFReadScanline(tiff, row.data(), y, 0) == 1;
                if (ok) {
                    HPDF_BYTE* out = samples.data() + y * bytesPerRow;
                    std::copy_n(row.data(), bytesPerRow, out);
                    if (photometric == PHOTOMETRIC_MINISWHITE) {
                        // The PDF's 1-bit grey reads 0 as black; the file stores white as 0.
                        for (size_t k = 0; k < bytesPerRow; ++k) {
                            out[k] = static_cast<HPDF_BYTE>(~out[k]);
                        }
                    }
                }
            }
        }
    }
    TIFFClose(tiff);
    return ok;
}

// One page made from the image file `path`. `embedAsJpeg`: the caller's rule for JPEG names.
// The page is as large as the image at its resolution (72 points per inch); one point per pixel
// when the file does not give its resolution.
// `known`: the page's header read ahead, or nullptr.
bool AddImagePage(HPDF_Doc pdf, const std::string& path, bool embedAsJpeg,
                  const JpegPageHeader* known, pdffile::JpegFileSource& source,
                  pdffile::PageBuffer& buffer) {
    HPDF_Image image = nullptr;
    Density density;
    if (embedAsJpeg) {
        JpegPageHeader header;
        if (known != nullptr && known->Valid()) {
            header = *known;
        } else {
            ProbeJpegFile(path, buffer, header);
        }
        if (header.Valid()) {
            image = JpegFileImage(pdf, path, header, source);
            density = {header.dpiX, header.dpiY};
        }
        if (image == nullptr) {
            HPDF_ResetError(pdf); // not a JPEG the PDF shows as it is: decoded and re-encoded
        }
    }
    std::vector<HPDF_BYTE> samples;
    if (image == nullptr) {
        const std::string lower = Lower(path);
        const bool tiffName = EndsWith(lower, ".tif") || EndsWith(lower, ".tiff");
        uint32_t width = 0, height = 0;
        density = tiffName ? TiffDensity(path) : Density();
        if (tiffName && ReadBilevelTiff(path, samples, width, height)) {
            image = HPDF_LoadRawImageFromMem(pdf, samples.data(), width, height,
                                             HPDF_CS_DEVICE_GRAY, 1);
        } else {
            cv::Mat decoded;
            std::vector<uchar> jpeg;
            try {
                decoded = LoadColourImage(path);
                if (!density.Known() && !decoded.empty()) {
                    // a JPEG under another name keeps its density
                    ByteBuffer raw;
                    if (ReadFile(path, raw) && raw.size > 4 && raw.data[0] == 0xFF &&
                        raw.data[1] == 0xD8) {
                        density = JfifDensity(raw.data.get(), raw.size);
                    }
                }
                if (decoded.empty() || !cv::imencode(".jpg", decoded, jpeg)) {
                    return false;
                }
            } catch (const cv::Exception&) {
                return false;
            }
            decoded.release();
            // The library keeps its own copy of the data.
            image =
                HPDF_LoadJpegImageFromMem(pdf, jpeg.data(), static_cast<HPDF_UINT>(jpeg.size()));
        }
    }
    if (image == nullptr) {
        return false;
    }
    const HPDF_UINT width = HPDF_Image_GetWidth(image);
    const HPDF_UINT height = HPDF_Image_GetHeight(image);
    HPDF_Page page = HPDF_AddPage(pdf);
    if (page == nullptr || width == 0 || height == 0) {
        return false;
    }
    // A page's drawing is one line ("draw this image at this size"): compressing it would only
    // make it longer, and setting up a compressor for each page costs more than the page's own
    // bytes. The images keep the document's compression.
    HPDF_Page_SetFilter(page, HPDF_STREAM_FILTER_NONE);
    // The page's size in points from the image's resolution where it is known, otherwise one
    // pixel per point. A PDF page is 3 to 14,400 points a side: a larger page is scaled down as
    // a whole, and a smaller image sits in the top-left corner of a 3-point page.
    double w = width, h = height;
    if (density.Known()) {
        w = width * 72.0 / density.x;
        h = height * 72.0 / density.y;
    }
    const double longest = std::max(w, h);
    const double scale = longest > kMaxPageSide ? kMaxPageSide / longest : 1.0;
    const double drawWidth = w * scale;
    const double drawHeight = h * scale;
    const double pageWidth = std::max(drawWidth, kMinPageSide);
    const double pageHeight = std::max(drawHeight, kMinPageSide);
    return HPDF_Page_SetWidth(page, static_cast<HPDF_REAL>(pageWidth)) == HPDF_OK &&
           HPDF_Page_SetHeight(page, static_cast<HPDF_REAL>(pageHeight)) == HPDF_OK &&
           HPDF_Page_DrawImage(page, image, 0, static_cast<HPDF_REAL>(pageHeight - drawHeight),
                               static_cast<HPDF_REAL>(drawWidth),
                               static_cast<HPDF_REAL>(drawHeight)) == HPDF_OK;
}

// `headers`: read ahead for the pages (may be empty). `stale`: set when a page file was not the
// one its header was read from any more when its bytes were copied.
bool WriteDocument(const std::vector<std::string>& pages, const std::string& target,
                   bool (*isJpegName)(const std::string&),
                   const std::vector<JpegPageHeader>& headers, bool& stale) {
    stale = false;
    if (pages.empty() || target.empty()) {
        return false;
    }
    // The file first: a taken name or an unwritable folder costs no page work.
    CAtomicFile file(target);
    if (!file.Open()) {
        return false;
    }
    PdfErrors errors;
    HPDF_Doc pdf = HPDF_New(RecordPdfError, &errors);
    if (pdf == nullptr) {
        return false;
    }
    bool ok = HPDF_SetPageMode(pdf, HPDF_PAGE_MODE_USE_NONE) == HPDF_OK &&
              HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL) == HPDF_OK;
    // the JPEG pages, the sink they are copied into and the one work buffer outlive the document
    std::vector<std::unique_ptr<pdffile::JpegFileSource>> sources;
    try {
        pdffile::PageBuffer buffer;
        pdffile::DocumentSink sink(file.Fd(), buffer);
        for (size_t i = 0; ok && i < pages.size(); ++i) {
            sources.push_back(std::make_unique<pdffile::JpegFileSource>());
            sources.back()->sink = &sink;
            ok = !pages[i].empty() &&
                 AddImagePage(pdf, pages[i], isJpegName(pages[i]),
                              i < headers.size() ? &headers[i] : nullptr, *sources.back(), buffer);
        }
        // The library writes into our stream (the document's save stream, which
        // HPDF_SaveToStream uses when one is set).
        HPDF_Stream stream = ok ? sink.NewStream(pdf->mmgr) : nullptr;
        if (stream != nullptr) {
            if (pdf->stream != nullptr) {
                HPDF_Stream_Free(pdf->stream);
            }
            pdf->stream = stream; // freed with the document
        }
        ok = stream != nullptr && HPDF_SaveToStream(pdf) == HPDF_OK && sink.Finish();
        stale = sink.Stale();
        HPDF_Free(pdf);
        pdf = nullptr;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (pdf != nullptr) {
        HPDF_Free(pdf);
    }
    // synced and moved into place only when all went well; CAtomicFile removes it otherwise
    return ok && file.Commit();
}

// WritePdfPages: the path ends with ".jpg" (case-sensitive).
bool PageListJpegName(const std::string& path) {
    return EndsWith(path, ".jpg");
}

// ImageFileToPdf: the text after the last "." is "jpg" (case-sensitive).
bool SingleFileJpegName(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    return dot != std::string::npos && path.compare(dot + 1, std::string::npos, "jpg") == 0;
}

} // namespace

std::string PdfPathFor(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && dot > nameStart) {
        return path.substr(0, dot) + ".pdf";
    }
    return path + ".pdf";
}

bool PdfWriter::SetOutputName(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    outputName_ = PdfPathFor(path);
    return true;
}

JpegPageHeader ReadJpegPageHeader(const std::string& path) {
    JpegPageHeader header;
    try {
        pdffile::PageBuffer buffer;
        if (!ProbeJpegFile(path, buffer, header)) {
            header = {};
        }
    } catch (const std::bad_alloc&) {
        header = {};
    }
    return header;
}

bool PdfWriter::WritePdfPages(const std::vector<std::string>& pages) {
    return WritePdfPages(pages, {});
}

bool PdfWriter::WritePdfPages(const std::vector<std::string>& pages,
                              const std::vector<JpegPageHeader>& headers) {
    bool stale = false;
    if (WriteDocument(pages, outputName_, PageListJpegName, headers, stale)) {
        return true;
    }
    // A page file changed after its header was read: once more, every page looked at afresh
    // (nothing of the first try is left behind).
    return stale && !headers.empty() &&
           WriteDocument(pages, outputName_, PageListJpegName, {}, stale);
}

bool ImageFileToPdf(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    bool stale = false;
    return WriteDocument({path}, PdfPathFor(path), SingleFileJpegName, {}, stale);
}

} // namespace tsl
