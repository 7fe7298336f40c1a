// PDF pages from image files with libharu.

#include "output/PdfWriter.h"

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

// The one read buffer of a document: the pages' JPEG files are read through it one after the
// other while the document is written, and their headers through it while the pages are made.
// (A fresh buffer per page costs more in page faults than the reading itself.)
struct PageReadBuffer {
    static constexpr size_t kCapacity = 1 << 20;
    std::unique_ptr<HPDF_BYTE[]> data; // kCapacity bytes, given by the document's writer
    const void* owner = nullptr;       // whose bytes the buffer holds
    size_t start = 0;                  // file offset of data[0]
    size_t filled = 0;
};

// Reads up to `n` bytes at `offset`; the count read, or -1 on an error.
ssize_t ReadAt(int fd, HPDF_BYTE* into, size_t n, size_t offset) {
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, into + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

// A JPEG file as the data of an image object: the library reads it only while it writes the
// document, straight from the file, instead of holding a copy of every page in memory. The
// file is opened when its data is first asked for and closed at its end (one file open at a
// time, whatever the number of pages). A file that no longer has the size it had when its page
// was made fails the document.
struct JpegFileSource {
    std::string path;
    PageReadBuffer* buffer = nullptr;
    int fd = -1;
    HPDF_UINT32 size = 0;
    size_t position = 0;

    ~JpegFileSource() { Close(); }
    void Close() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    static JpegFileSource* Of(HPDF_Stream stream) {
        return static_cast<JpegFileSource*>(stream->attr);
    }
    static HPDF_STATUS Read(HPDF_Stream stream, HPDF_BYTE* ptr, HPDF_UINT* size) {
        JpegFileSource* s = Of(stream);
        PageReadBuffer& b = *s->buffer;
        const size_t wanted = *size;
        size_t done = 0;
        *size = 0;
        while (done < wanted && s->position < s->size) {
            if (b.owner != s || s->position < b.start || s->position >= b.start + b.filled) {
                if (s->fd < 0) {
                    s->fd = ::open(s->path.c_str(), O_RDONLY | O_CLOEXEC);
                    if (s->fd < 0) {
                        return HPDF_FILE_IO_ERROR;
                    }
                }
                const size_t n = std::min<size_t>(PageReadBuffer::kCapacity, s->size - s->position);
                const ssize_t got = ReadAt(s->fd, b.data.get(), n, s->position);
                b.owner = s;
                b.start = s->position;
                b.filled = got > 0 ? static_cast<size_t>(got) : 0;
                if (got != static_cast<ssize_t>(n)) {
                    b.owner = nullptr;
                    s->Close();
                    return HPDF_FILE_IO_ERROR; // unreadable, or shorter than it was
                }
            }
            const size_t offset = s->position - b.start;
            const size_t n = std::min(wanted - done, b.filled - offset);
            std::memcpy(ptr + done, b.data.get() + offset, n);
            done += n;
            s->position += n;
        }
        *size = static_cast<HPDF_UINT>(done);
        if (s->position >= s->size) {
            s->Close();
            return done < wanted ? HPDF_STREAM_EOF : HPDF_OK;
        }
        return HPDF_OK;
    }
    static HPDF_STATUS Seek(HPDF_Stream stream, HPDF_INT pos, HPDF_WhenceMode mode) {
        JpegFileSource* s = Of(stream);
        const long long base = mode == HPDF_SEEK_CUR   ? static_cast<long long>(s->position)
                               : mode == HPDF_SEEK_END ? static_cast<long long>(s->size)
                                                       : 0;
        const long long to = base + pos;
        if (to < 0 || to > static_cast<long long>(s->size)) {
            return HPDF_FILE_IO_ERROR;
        }
        s->position = static_cast<size_t>(to);
        return HPDF_OK;
    }
    static HPDF_INT32 Tell(HPDF_Stream stream) {
        return static_cast<HPDF_INT32>(Of(stream)->position);
    }
    static HPDF_UINT32 Size(HPDF_Stream stream) { return Of(stream)->size; }
};

// True when the file's last bytes hold an EOI marker (trailing bytes after it are common): the
// data is complete enough to be embedded as it is.
bool EndsWithEoi(int fd, size_t size, PageReadBuffer& buffer) {
    for (size_t span : {size_t{4096}, size_t{65536}}) {
        const size_t n = std::min(size, span);
        if (ReadAt(fd, buffer.data.get(), n, size - n) != static_cast<ssize_t>(n)) {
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

// An image object whose data is the JPEG file itself (read when the document is written).
// nullptr when the file is not a complete JPEG of a kind the PDF shows as it is; the caller
// then loads it the ordinary way.
HPDF_Image JpegFileImage(HPDF_Doc pdf, const std::string& path, JpegFileSource& source,
                         Density& density) {
    PageReadBuffer& buffer = *source.buffer;
    buffer.owner = nullptr; // the probes below overwrite whatever it held
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    JpegHeader h;
    JpegFrame frame = JpegFrame::Unsuitable;
    bool complete = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 4 && st.st_size < 0x7FFFFFFF) {
        const auto size = static_cast<size_t>(st.st_size);
        // the header is mostly in the first few kilobytes; large metadata segments need more
        frame = JpegFrame::CutShort;
        for (size_t span = 16384; frame == JpegFrame::CutShort; span = PageReadBuffer::kCapacity) {
            const size_t n = std::min(size, span);
            if (ReadAt(fd, buffer.data.get(), n, 0) != static_cast<ssize_t>(n)) {
                frame = JpegFrame::Unsuitable;
                break;
            }
            frame = ParseJpegHeader(buffer.data.get(), n, h);
            if (n == size || span == PageReadBuffer::kCapacity) {
                break;
            }
        }
        complete = frame == JpegFrame::Embeddable && EndsWithEoi(fd, size, buffer);
        source.size = static_cast<HPDF_UINT32>(size);
    }
    ::close(fd);
    if (!complete) {
        return nullptr;
    }
    source.path = path;
    source.position = 0;
    HPDF_Stream stream =
        HPDF_CallbackReader_New(pdf->mmgr, JpegFileSource::Read, JpegFileSource::Seek,
                                JpegFileSource::Tell, JpegFileSource::Size, &source);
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
        HPDF_Dict_AddNumber(image, "Width", h.width) == HPDF_OK &&
        HPDF_Dict_AddNumber(image, "Height", h.height) == HPDF_OK &&
        HPDF_Dict_AddName(image, "ColorSpace", h.components == 1 ? "DeviceGray" : "DeviceRGB") ==
            HPDF_OK &&
        HPDF_Dict_AddNumber(image, "BitsPerComponent", 8) == HPDF_OK;
    if (!built) {
        return nullptr;
    }
    density = h.density;
    return image;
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
bool AddImagePage(HPDF_Doc pdf, const std::string& path, bool embedAsJpeg, JpegFileSource& source) {
    HPDF_Image image = nullptr;
    Density density;
    if (embedAsJpeg) {
        image = JpegFileImage(pdf, path, source, density);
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

// The document's bytes as the library produces them, gathered into large blocks and written to
// a file descriptor; every write is checked.
struct FileSink {
    int fd = -1;
    ByteBuffer block;
    size_t used = 0;
    bool failed = false;

    bool Flush() {
        size_t done = 0;
        while (!failed && done < used) {
            const ssize_t n = ::write(fd, block.data.get() + done, used - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            failed = n <= 0;
            done += failed ? 0 : static_cast<size_t>(n);
        }
        used = 0;
        return !failed;
    }
};

HPDF_STATUS WriteToSink(HPDF_Stream stream, const HPDF_BYTE* data, HPDF_UINT size) {
    auto* sink = static_cast<FileSink*>(stream->attr);
    while (size > 0 && !sink->failed) {
        if (sink->used == sink->block.size && !sink->Flush()) {
            break;
        }
        const size_t n = std::min<size_t>(size, sink->block.size - sink->used);
        std::memcpy(sink->block.data.get() + sink->used, data, n);
        sink->used += n;
        data += n;
        size -= static_cast<HPDF_UINT>(n);
    }
    return sink->failed ? HPDF_FILE_IO_ERROR : HPDF_OK;
}

// Saves the document into a new file at `target`: the library writes into our own stream (the
// document's save stream, which HPDF_SaveToStream uses when one is set), every write is
// checked, and the file is synced and moved into place only when all went well.
bool SaveDocument(HPDF_Doc pdf, const std::string& target) {
    CAtomicFile file(target);
    if (!file.Open()) {
        return false;
    }
    FileSink sink;
    sink.fd = file.Fd();
    sink.block.Resize(1 << 20);
    HPDF_Stream stream = HPDF_CallbackWriter_New(pdf->mmgr, WriteToSink, &sink);
    if (stream == nullptr) {
        return false;
    }
    if (pdf->stream != nullptr) {
        HPDF_Stream_Free(pdf->stream);
    }
    pdf->stream = stream; // freed with the document
    const bool saved = HPDF_SaveToStream(pdf) == HPDF_OK && !sink.failed && sink.Flush();
    return saved && file.Commit(); // CAtomicFile removes the temporary file otherwise
}

bool WriteDocument(const std::vector<std::string>& pages, const std::string& target,
                   bool (*isJpegName)(const std::string&)) {
    if (pages.empty() || target.empty()) {
        return false;
    }
    PdfErrors errors;
    HPDF_Doc pdf = HPDF_New(RecordPdfError, &errors);
    if (pdf == nullptr) {
        return false;
    }
    bool ok = HPDF_SetPageMode(pdf, HPDF_PAGE_MODE_USE_NONE) == HPDF_OK &&
              HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL) == HPDF_OK;
    // the JPEG files read while the document is written, and their one buffer; they outlive it
    PageReadBuffer buffer;
    std::vector<std::unique_ptr<JpegFileSource>> sources;
    try {
        buffer.data.reset(new HPDF_BYTE[PageReadBuffer::kCapacity]);
        for (size_t i = 0; ok && i < pages.size(); ++i) {
            sources.push_back(std::make_unique<JpegFileSource>());
            sources.back()->buffer = &buffer;
            ok = !pages[i].empty() &&
                 AddImagePage(pdf, pages[i], isJpegName(pages[i]), *sources.back());
        }
        ok = ok && SaveDocument(pdf, target);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    HPDF_Free(pdf);
    return ok;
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

bool PdfWriter::WritePdfPages(const std::vector<std::string>& pages) {
    return WriteDocument(pages, outputName_, PageListJpegName);
}

bool ImageFileToPdf(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    return WriteDocument({path}, PdfPathFor(path), SingleFileJpegName);
}

} // namespace tsl
