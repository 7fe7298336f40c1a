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
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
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

// JPEG data that starts with SOI and ends with EOI (trailing bytes after it are common and
// allowed): complete enough to be embedded as it is. Anything else goes through the decoder.
bool LooksLikeCompleteJpeg(const ByteBuffer& buffer) {
    const HPDF_BYTE* b = buffer.data.get();
    if (buffer.size < 4 || b[0] != 0xFF || b[1] != 0xD8) {
        return false;
    }
    const size_t stop = buffer.size > 65536 ? buffer.size - 65536 : 2;
    for (size_t i = buffer.size - 1; i > stop; --i) {
        if (b[i] == 0xD9 && b[i - 1] == 0xFF) {
            return true;
        }
    }
    return false;
}

// A private temporary file that is always removed.
class CScratchFile {
public:
    CScratchFile() {
        const char* dir = std::getenv("TMPDIR");
        path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/tsl-pdfpage-XXXXXX";
        fd_ = mkostemp(path_.data(), O_CLOEXEC);
        if (fd_ < 0) {
            path_.clear();
        }
    }
    ~CScratchFile() {
        if (fd_ >= 0) {
            close(fd_);
        }
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }
    CScratchFile(const CScratchFile&) = delete;
    CScratchFile& operator=(const CScratchFile&) = delete;

    bool Write(const std::vector<uchar>& bytes) {
        if (fd_ < 0) {
            return false;
        }
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            done += static_cast<size_t>(n);
        }
        const bool ok = close(fd_) == 0;
        fd_ = -1;
        return ok;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
};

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
bool AddImagePage(HPDF_Doc pdf, const std::string& path, bool embedAsJpeg) {
    HPDF_Image image = nullptr;
    if (embedAsJpeg) {
        ByteBuffer jpeg;
        if (ReadFile(path, jpeg) && LooksLikeCompleteJpeg(jpeg)) {
            // The library keeps its own copy of the data.
            image =
                HPDF_LoadJpegImageFromMem(pdf, jpeg.data.get(), static_cast<HPDF_UINT>(jpeg.size));
            if (image == nullptr) {
                HPDF_ResetError(pdf); // a JPEG the library cannot parse: decode and re-encode it
            }
        }
    }
    std::vector<HPDF_BYTE> samples;
    if (image == nullptr) {
        const std::string lower = Lower(path);
        uint32_t width = 0, height = 0;
        if ((EndsWith(lower, ".tif") || EndsWith(lower, ".tiff")) &&
            ReadBilevelTiff(path, samples, width, height)) {
            image = HPDF_LoadRawImageFromMem(pdf, samples.data(), width, height,
                                             HPDF_CS_DEVICE_GRAY, 1);
        } else {
            cv::Mat decoded;
            std::vector<uchar> jpeg;
            try {
                decoded = LoadColourImage(path);
                if (decoded.empty() || !cv::imencode(".jpg", decoded, jpeg)) {
                    return false;
                }
            } catch (const cv::Exception&) {
                return false;
            }
            decoded.release();
            CScratchFile scratch;
            if (!scratch.Write(jpeg)) {
                return false;
            }
            // The library copies the file's data while loading it.
            image = HPDF_LoadJpegImageFromFile(pdf, scratch.Path().c_str());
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
    // One pixel per point, except that a PDF page is 3 to 14,400 points a side: a larger image
    // is scaled down to fit, and a smaller one sits in the top-left corner of a 3-point page.
    const double longest = std::max(width, height);
    const double scale = longest > kMaxPageSide ? kMaxPageSide / longest : 1.0;
    const double drawWidth = width * scale;
    const double drawHeight = height * scale;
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
    try {
        for (size_t i = 0; ok && i < pages.size(); ++i) {
            ok = !pages[i].empty() && AddImagePage(pdf, pages[i], isJpegName(pages[i]));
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
