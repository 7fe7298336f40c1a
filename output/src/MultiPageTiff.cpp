// Multi-page TIFF: JPEG-in-TIFF colour and grey pages, CCITT Group 4 black-and-white pages.

#include "output/MultiPageTiff.h"

#include "imaging/ImageFileCheck.h"

#include "core/AtomicFile.h"
#include "imaging/ImageBuffer.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include <algorithm>
#include <new>
#include <vector>

namespace tsl {

namespace {

// libtiff reports through these instead of printing to the console.
int RecordTiffError(TIFF*, void* userData, const char*, const char*, va_list) {
    // The user data is the State's failed flag that Open registers; null is allowed, and returning
    // non-zero keeps libtiff from also passing the message to its global handler.
    if (userData != nullptr) {
        *static_cast<bool*>(userData) = true;
    }
    return 1;
}

int IgnoreTiffWarning(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

} // namespace

// The destructor closes the libtiff handle in its own body, so the handle is closed before the
// CAtomicFile member is destroyed and the temporary file is removed.
struct CMultiPageTiff::State {
    explicit State(const std::string& target) : file(target) {}
    ~State() {
        if (tiff != nullptr) {
            TIFFClose(tiff);
        }
    }
    CAtomicFile file;
    TIFF* tiff = nullptr;
    bool failed = false; // a libtiff error or a failed write: the file is not committed
};

CMultiPageTiff::CMultiPageTiff() = default;

CMultiPageTiff::~CMultiPageTiff() {
    Abandon();
}

bool CMultiPageTiff::IsOpen() const {
    return state_ != nullptr && state_->tiff != nullptr;
}

// The State is stored in state_ only after libtiff has opened the file, so any failure leaves the
// writer closed. The error handler keeps a pointer to state->failed, which stays valid after the
// move because the State lives on the heap.
bool CMultiPageTiff::Open(const std::string& path, int pageCount) {
    if (state_ != nullptr || path.empty() || pageCount < 1) {
        return false;
    }
    try {
        auto state = std::make_unique<State>(path);
        if (!state->file.Open()) {
            return false;
        }
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (options == nullptr) {
            return false;
        }
        TIFFOpenOptionsSetErrorHandlerExtR(options, RecordTiffError, &state->failed);
        TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreTiffWarning, nullptr);
        // libtiff opens the temporary file by its path rather than through CAtomicFile's stream.
        state->tiff = TIFFOpenExt(state->file.TempPath().c_str(), "w", options);
        TIFFOpenOptionsFree(options);
        if (state->tiff == nullptr) {
            return false; // the State destructor removes the temporary file
        }
        TIFFSetField(state->tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        state_ = std::move(state);
        pageCount_ = pageCount;
        pageIndex_ = 0;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

void CMultiPageTiff::SetResolution(int horizontal, int vertical) {
    xResolution_ = horizontal;
    yResolution_ = vertical;
}

// For example, 10 becomes 25 and 120 becomes 100; the value is used as the JPEG quality of colour
// and grey pages.
void CMultiPageTiff::SetQuality(int quality) {
    quality_ = std::clamp(quality, 25, 100);
}

bool CMultiPageTiff::AddPage(const std::string& imagePath, int pageType) {
    const cv::Mat image = LoadColourImage(imagePath);
    if (image.empty()) {
        return false;
    }
    return AddPage(image, pageType);
}

bool CMultiPageTiff::AddPage(const cv::Mat& image, int pageType) {
    // Once a write has failed, every later page is refused. No more pages are taken than the count
    // given to Open.
    if (!IsOpen() || state_->failed || pageIndex_ >= pageCount_ || image.empty() ||
        image.depth() != CV_8U || (image.channels() != 1 && image.channels() != 3)) {
        return false;
    }
    // Within this range, any type that is neither colour nor black-and-white is written as grey,
    // both in the data built below and in the tags.
    if (pageType < kTiffPageColour || pageType > kTiffPageBilevel) {
        return false;
    }
    try {
        // Page data: RGB for colour, grey, or packed bits (1 = black) for black-and-white.
        cv::Mat data;
        uint32_t width = static_cast<uint32_t>(image.cols);
        const uint32_t rows = static_cast<uint32_t>(image.rows);
        if (pageType == kTiffPageColour) {
            if (image.channels() == 3) {
                // OpenCV's three-channel buffers are blue-green-red, and the TIFF is tagged RGB. A
                // grey input is widened to three channels so a colour page stays colour.
                cv::cvtColor(image, data, cv::COLOR_BGR2RGB);
            } else {
                cv::cvtColor(image, data, cv::COLOR_GRAY2RGB);
            }
        } else {
            const cv::Mat grey = image.channels() == 1 ? image : ToGrey(image);
            if (pageType == kTiffPageGrey) {
                // The clone gives a continuous buffer, which the strip write below requires.
                data = grey.clone();
            } else {
                // For example, a width of 1001 gives 126 bytes per row and a width tag of 1008, so
                // the 7 padding bits become part of the page.
                const int bytesPerRow = (image.cols + 7) / 8;
                data.create(image.rows, bytesPerRow, CV_8UC1);
                for (int y = 0; y < grey.rows; ++y) {
                    PackBilevelRow(grey.ptr<uint8_t>(y), grey.cols, data.ptr<uint8_t>(y));
                }
                width = static_cast<uint32_t>(bytesPerRow) * 8;
            }
        }

        TIFF* tiff = state_->tiff;
        // Each page gets its full set of tags, because TIFFWriteDirectory starts a fresh
        // directory. The page number is pageIndex_ out of the pageCount_ given to Open.
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(pageIndex_),
                     static_cast<uint16_t>(pageCount_));
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, rows);
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rows);
        TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(xResolution_));
        TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(yResolution_));
        TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        if (pageType == kTiffPageBilevel) {
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        } else {
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, pageType == kTiffPageColour ? 3 : 1);
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                         pageType == kTiffPageColour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            // JPEG quality is a tag that exists only once JPEG compression has been chosen, so
            // this call must stay after the compression tag.
            TIFFSetField(tiff, TIFFTAG_JPEGQUALITY, quality_);
        }

        // One strip of the whole page, written row by row from the (continuous) buffer.
        const tmsize_t size = static_cast<tmsize_t>(data.step[0]) * data.rows;
        // ROWSPERSTRIP equals the row count, so the whole page is strip 0. The failed flag is
        // checked as well, because the error handler can fire even when a call reports success.
        if (!data.isContinuous() || TIFFWriteEncodedStrip(tiff, 0, data.data, size) < 0 ||
            !TIFFWriteDirectory(tiff) || state_->failed) {
            state_->failed = true;
            return false;
        }
        // The index advances only after a directory has been written, so Close's pageIndex_ > 0
        // counts only complete pages.
        ++pageIndex_;
        return true;
    } catch (const cv::Exception&) {
        // An exception leaves the file unusable, just as a failed write does.
        state_->failed = true;
        return false;
    } catch (const std::bad_alloc&) {
        state_->failed = true;
        return false;
    }
}

// Taking ownership of the State closes the writer whatever the outcome. Nothing is committed
// without at least one written page.
bool CMultiPageTiff::Close() {
    if (state_ == nullptr) {
        return false;
    }
    std::unique_ptr<State> state = std::move(state_);
    bool ok = !state->failed && pageIndex_ > 0;
    if (state->tiff != nullptr) {
        // TIFFFlush runs first, so the handle is flushed and closed even when ok is already false.
        // The failed flag is read again afterwards, because flushing and closing can report errors
        // through the handler.
        ok = TIFFFlush(state->tiff) == 1 && ok;
        TIFFClose(state->tiff);
        state->tiff = nullptr;
    }
    ok = ok && !state->failed && state->file.Commit();
    if (!ok) {
        state->file.Discard();
    }
    pageCount_ = 0;
    pageIndex_ = 0;
    return ok;
}

void CMultiPageTiff::Abandon() {
    // This runs the State destructor without committing anything, so pages added so far are lost.
    state_.reset(); // closes libtiff and removes the temporary file
    pageCount_ = 0;
    pageIndex_ = 0;
}

} // namespace tsl
