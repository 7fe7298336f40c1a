#pragma once
// The file side of the PDF writer: page files that go into the document as they are, and the
// document's own output.
//
// libharu writes a stream object by asking its source for 4 KB pieces and handing each piece
// straight on to the document's output. For a JPEG page that is the whole file, unchanged, so the
// pieces need not pass through memory at all: the source hands out placeholders and tells the
// sink which bytes of which file they stand for, and the sink copies each page's run of bytes
// from file to file inside the kernel (copy_file_range; read and write where the kernel cannot)
// before it writes anything else. The page file is opened only for that copy (one file open at a
// time, whatever the number of pages), and it must still be the file whose header made the page.
// The disk starts writing the document while later pages are still being copied (the writeback
// is started on a thread of its own); the caller's sync at the end makes it durable.

#include <hpdf.h>
#include <hpdf_streams.h>

#include "core/Worker.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace tsl::pdffile {

// Reads up to `n` bytes at `offset`; the count read, or -1 on an error.
ssize_t ReadAt(int fd, HPDF_BYTE* into, size_t n, size_t offset);

// The one work buffer of a document: page headers are probed through it, and page data is
// copied through it where the kernel cannot copy from file to file.
struct PageBuffer {
    static constexpr size_t kCapacity = 1 << 20;
    std::unique_ptr<HPDF_BYTE[]> data{new HPDF_BYTE[kCapacity]};
};

// Which file a page's bytes come from, as it was when the page was made.
struct PageFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
};
PageFileIdentity IdentityOf(const struct stat& st);

class DocumentSink;

// The data of one JPEG page: `size` bytes of the file at `path`, handed to the sink as they are
// asked for (see above).
struct JpegFileSource {
    std::string path;
    PageFileIdentity identity;
    DocumentSink* sink = nullptr;
    size_t position = 0;

    // The libharu stream that reads this source (freed with the document).
    HPDF_Stream NewStream(HPDF_MMgr mmgr);

    static HPDF_STATUS Read(HPDF_Stream stream, HPDF_BYTE* ptr, HPDF_UINT* size);
    static HPDF_STATUS Seek(HPDF_Stream stream, HPDF_INT pos, HPDF_WhenceMode mode);
    static HPDF_INT32 Tell(HPDF_Stream stream);
    static HPDF_UINT32 Size(HPDF_Stream stream);
};

// The document's bytes on their way to the file descriptor `fd`: the library's own bytes gathered
// into large blocks, the pages' bytes copied from their files; every write is checked.
class DocumentSink {
public:
    DocumentSink(int fd, PageBuffer& buffer);

    // The libharu stream that writes into this sink (freed with the document).
    HPDF_Stream NewStream(HPDF_MMgr mmgr);
    // Everything written so far reaches the file. False when anything failed.
    bool Finish();
    bool Failed() const { return failed_; }
    // A page file was not the one its header was read from any more when it was copied.
    bool Stale() const { return stale_; }

    // A source announces that the next `n` bytes written stand for its bytes at `offset`.
    bool Announce(const JpegFileSource& source, size_t offset, size_t n);

private:
    static HPDF_STATUS Write(HPDF_Stream stream, const HPDF_BYTE* data, HPDF_UINT size);
    HPDF_STATUS Take(const HPDF_BYTE* data, size_t size);
    bool FlushBlock();
    bool FlushRun();
    bool CopyThroughBuffer(int from, size_t offset, size_t n);
    void StartWriteback();

    struct Run {
        const JpegFileSource* source = nullptr;
        size_t offset = 0;
        size_t length = 0;
    };

    int fd_;
    PageBuffer& buffer_;
    std::unique_ptr<HPDF_BYTE[]> block_;
    size_t used_ = 0;
    Run announced_; // placeholder bytes about to be written
    Run run_;       // file bytes due before the next bytes of the library's own
    bool kernelCopy_ = true;
    bool failed_ = false;
    bool stale_ = false;
    size_t written_ = 0;                 // bytes in the file so far
    size_t writtenBack_ = 0;             // bytes whose write to the disk has been started
    std::unique_ptr<CWorker> writeback_; // started with the first writeback; the file outlives it
};

} // namespace tsl::pdffile
