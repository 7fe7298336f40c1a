// Page files into the PDF and the PDF into its file.

#include "PdfFileStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tsl::pdffile {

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

PageFileIdentity IdentityOf(const struct stat& st) {
    PageFileIdentity id;
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = st.st_size;
    id.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return id;
}

namespace {

bool SameFile(const PageFileIdentity& a, const PageFileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedNs == b.modifiedNs;
}

bool WriteAll(int fd, const HPDF_BYTE* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

// --- JpegFileSource ---

HPDF_Stream JpegFileSource::NewStream(HPDF_MMgr mmgr) {
    position = 0;
    return HPDF_CallbackReader_New(mmgr, Read, Seek, Tell, Size, this);
}

HPDF_STATUS JpegFileSource::Read(HPDF_Stream stream, HPDF_BYTE*, HPDF_UINT* size) {
    auto* s = static_cast<JpegFileSource*>(stream->attr);
    const size_t total = static_cast<size_t>(s->identity.size);
    const size_t wanted = *size;
    const size_t n = std::min(wanted, total - std::min(total, s->position));
    *size = 0;
    if (n > 0 && (s->sink == nullptr || !s->sink->Announce(*s, s->position, n))) {
        return HPDF_FILE_IO_ERROR;
    }
    s->position += n;
    *size = static_cast<HPDF_UINT>(n);
    return n < wanted ? HPDF_STREAM_EOF : HPDF_OK;
}

HPDF_STATUS JpegFileSource::Seek(HPDF_Stream stream, HPDF_INT pos, HPDF_WhenceMode mode) {
    auto* s = static_cast<JpegFileSource*>(stream->attr);
    const auto total = static_cast<long long>(s->identity.size);
    const long long base = mode == HPDF_SEEK_CUR   ? static_cast<long long>(s->position)
                           : mode == HPDF_SEEK_END ? total
                                                   : 0;
    const long long to = base + pos;
    if (to < 0 || to > total) {
        return HPDF_FILE_IO_ERROR;
    }
    s->position = static_cast<size_t>(to);
    return HPDF_OK;
}

HPDF_INT32 JpegFileSource::Tell(HPDF_Stream stream) {
    return static_cast<HPDF_INT32>(static_cast<JpegFileSource*>(stream->attr)->position);
}

HPDF_UINT32 JpegFileSource::Size(HPDF_Stream stream) {
    return static_cast<HPDF_UINT32>(static_cast<JpegFileSource*>(stream->attr)->identity.size);
}

// --- DocumentSink ---

namespace {
constexpr size_t kBlockSize = 1 << 20;
// The disk starts writing the document once this much more of it is in the file, while the rest
// is still being copied: the sync at the end then waits only for the last part.
constexpr size_t kWritebackStep = 2 << 20;
} // namespace

DocumentSink::DocumentSink(int fd, PageBuffer& buffer)
    : fd_(fd), buffer_(buffer), block_(new HPDF_BYTE[kBlockSize]) {}

HPDF_Stream DocumentSink::NewStream(HPDF_MMgr mmgr) {
    return HPDF_CallbackWriter_New(mmgr, Write, this);
}

bool DocumentSink::Announce(const JpegFileSource& source, size_t offset, size_t n) {
    if (announced_.source != nullptr) {
        failed_ = true; // placeholders that were never written: not the order assumed above
        return false;
    }
    announced_ = {&source, offset, n};
    return !failed_;
}

HPDF_STATUS DocumentSink::Write(HPDF_Stream stream, const HPDF_BYTE* data, HPDF_UINT size) {
    return static_cast<DocumentSink*>(stream->attr)->Take(data, size);
}

HPDF_STATUS DocumentSink::Take(const HPDF_BYTE* data, size_t size) {
    if (failed_) {
        return HPDF_FILE_IO_ERROR;
    }
    if (announced_.source != nullptr) {
        // placeholders: the announced bytes of a page file take their place
        const Run piece = announced_;
        announced_ = {};
        if (size != piece.length) {
            failed_ = true;
            return HPDF_FILE_IO_ERROR;
        }
        if (run_.source == piece.source && run_.offset + run_.length == piece.offset) {
            run_.length += piece.length;
        } else if (!FlushRun() || !FlushBlock()) {
            return HPDF_FILE_IO_ERROR;
        } else {
            run_ = piece;
        }
        return HPDF_OK;
    }
    if (!FlushRun()) {
        return HPDF_FILE_IO_ERROR;
    }
    while (size > 0) {
        if (used_ == kBlockSize && !FlushBlock()) {
            return HPDF_FILE_IO_ERROR;
        }
        const size_t n = std::min(size, kBlockSize - used_);
        std::memcpy(block_.get() + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
    }
    return HPDF_OK;
}

bool DocumentSink::FlushBlock() {
    if (!failed_ && used_ > 0) {
        failed_ = !WriteAll(fd_, block_.get(), used_);
        written_ += used_;
    }
    used_ = 0;
    return !failed_;
}

bool DocumentSink::FlushRun() {
    if (failed_ || run_.source == nullptr) {
        return !failed_;
    }
    const Run run = run_;
    run_ = {};
    const int from = ::open(run.source->path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    // the page file must still be the one whose header made the page
    if (from < 0 || ::fstat(from, &st) != 0 || !SameFile(IdentityOf(st), run.source->identity)) {
        stale_ = from >= 0 || errno == ENOENT;
        if (from >= 0) {
            ::close(from);
        }
        failed_ = true;
        return false;
    }
    size_t offset = run.offset;
    size_t left = run.length;
    while (left > 0 && kernelCopy_) {
        auto in = static_cast<off_t>(offset);
        const ssize_t n = ::copy_file_range(from, &in, fd_, nullptr, left, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // no copying between these files here (another file system, an old kernel, a
            // file system that reports nothing): the same bytes by reading and writing
            kernelCopy_ = false;
            break;
        }
        offset += static_cast<size_t>(n);
        left -= static_cast<size_t>(n);
    }
    const bool ok = left == 0 || CopyThroughBuffer(from, offset, left);
    ::close(from);
    failed_ = !ok;
    if (ok) {
        written_ += run.length;
        if (written_ - writtenBack_ >= kWritebackStep) {
            StartWriteback();
        }
    }
    return ok;
}

bool DocumentSink::CopyThroughBuffer(int from, size_t offset, size_t n) {
    while (n > 0) {
        const size_t piece = std::min(n, PageBuffer::kCapacity);
        if (ReadAt(from, buffer_.data.get(), piece, offset) != static_cast<ssize_t>(piece) ||
            !WriteAll(fd_, buffer_.data.get(), piece)) {
            return false; // unreadable, or shorter than it was
        }
        offset += piece;
        n -= piece;
    }
    return true;
}

void DocumentSink::StartWriteback() {
    // Only a start, on a thread of its own (handing the pages to the disk takes time of its
    // own): the caller's sync makes the file durable. A file system that cannot do this writes
    // it all at the sync, as without it.
    if (!writeback_) {
        writeback_ = std::make_unique<CWorker>();
    }
    const int fd = fd_;
    const auto from = static_cast<off_t>(writtenBack_);
    const auto n = static_cast<off_t>(written_ - writtenBack_);
    writeback_->Post([fd, from, n] { ::sync_file_range(fd, from, n, SYNC_FILE_RANGE_WRITE); });
    writtenBack_ = written_;
}

bool DocumentSink::Finish() {
    if (announced_.source != nullptr) {
        failed_ = true;
    }
    const bool ok = FlushRun() && FlushBlock();
    if (writeback_) {
        writeback_->Wait();
    }
    return ok;
}

} // namespace tsl::pdffile
