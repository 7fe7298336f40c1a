// The per-capture job: processing chain, the output step (barcodes, names, writers) and the
// merge of two image files.

#include "capture/CaptureWriter.h"

#include "barcode/Barcode.h"
#include "core/AtomicFile.h"
#include "output/ImageWriter.h"
#include "output/MultiPageTiff.h"
#include "output/PdfWriter.h"
#include "settings/Naming.h"

#include "capture/ProcessingChain.h"
#include "imaging/Merge.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace tsl {

namespace {

// Shared by every writer built without a notifier; the function-local static is created on first
// use.
StderrNotifier& DefaultNotifier() {
    static StderrNotifier notifier;
    return notifier;
}

ImageWriteOptions WriteOptionsOf(const CSystemParams& s) {
    ImageWriteOptions o;
    o.imageFormat = s.imageFormat;
    o.colorMode = s.colorMode;
    o.xDpi = s.xDpi;
    o.yDpi = s.yDpi;
    o.jpegQuality = s.jpegQuality;
    return o;
}

// Folder part of a path up to and including its last '/', or "" when there is none.
std::string FolderOf(const std::string& path) {
    // "/d/scan" gives "/d/". "scan" gives "", so a barcode name then lands in the working
    // directory.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Tries whether `candidate` + ".txt" can be created in its folder. A file that already has
// that name is left untouched and counts as a usable name.
bool ProbeName(const std::string& candidate) {
    const std::string probe = candidate + ".txt";
    // O_EXCL makes creation fail on an existing name, so the probe never truncates a file. A probe
    // it did create is removed at once.
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        close(fd);
        unlink(probe.c_str());
        return true;
    }
    struct stat st {};
    // errno is read before stat runs. EEXIST on a regular file counts as usable; any other failure
    // counts as unusable.
    return errno == EEXIST && stat(probe.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

CCaptureWriter::CCaptureWriter(const CSystemParams& settingsCopy, INotifier* notifier)
    : settings(settingsCopy), notifier_(notifier) {}

// watermarkMissed is passed down for the chain to set and is never reset here, so it stays true
// across later frames.
int CCaptureWriter::ProcessFrame(const cv::Mat& frame, ImageList& out) {
    if (frame.empty()) {
        return 1;
    }
    return tsl::ProcessFrame(settings, frame, out, &watermarkMissed);
}

std::string CCaptureWriter::WriteJpeg(const cv::Mat& image, const std::string& path) const {
    return tsl::WriteJpeg(image, path, settings.xDpi, settings.yDpi, settings.jpegQuality);
}

std::string CCaptureWriter::WriteBilevelTiff(const cv::Mat& image, const std::string& path) const {
    return tsl::WriteBilevelTiff(image, path, settings.xDpi, settings.yDpi);
}

bool CCaptureWriter::WriteGeneral(const cv::Mat& image,
                                  const std::string& pathWithExtension) const {
    return tsl::WriteGeneral(image, pathWithExtension);
}

std::string CCaptureWriter::WriteImageAs(const cv::Mat& image, const std::string& name) const {
    return tsl::WriteImageAs(image, name, WriteOptionsOf(settings));
}

INotifier& CCaptureWriter::Notifier() {
    return notifier_ != nullptr ? *notifier_ : DefaultNotifier();
}

// Barcodes are read from every image before any write. In list mode (a multi-page file or
// merging), usable codes go to barcodeNames. With single files and barcodeToText set, the codes go
// to a .txt file and the images keep baseName. Otherwise the first code names the images.
int CCaptureWriter::WriteCaptureImages(const ImageList& images, const std::string& baseName,
                                       std::vector<std::string>& writtenFiles,
                                       std::vector<size_t>* unwritten) {
    std::string name = baseName;
    bool barcodeNamed = false;
    CReservedBase barcodeBase; // held until the images are written

    if (settings.barcodeEnabled != 0) {
        BarcodeResults all;
        for (const cv::Mat& image : images) {
            BarcodeResults one;
            ReadBarcodes(image, one, settings.colorMode == ColorMode::BlackWhite);
            all.insert(all.end(), one.begin(), one.end());
        }
        // Replaced on every call, even when no code was found.
        lastBarcodes = all;

        if (settings.pageFileMode != PageFileMode::SingleFiles || settings.mergeMode != 0) {
            // List mode: the capture command names the collected file after the first of them.
            for (const BarcodeResult& code : all) {
                if (IsUsableAsFileName(code.text)) {
                    barcodeNames.push_back(code.text);
                }
            }
        } else if (all.empty()) {
            Notifier().Message("没有识别出条形码！");
        } else if (settings.barcodeToText != 0) {
            const std::string path = baseName + ".txt";
            std::string json;
            if (BuildBarcodeJson(all, json) &&
                WriteFileAtomically(path, json.data(), json.size())) {
                Notifier().Message("条码内容保存在 " + path + " !");
            }
        } else {
            const std::string& code = all.front().text;
            // Never the name of an earlier capture: the same code read again gets "-1", "-2"...
            if (IsUsableAsFileName(code)) {
                // Held in barcodeBase until this method returns, covering every write below.
                barcodeBase = ReserveFreeBase(FolderOf(baseName) + code);
            }
            const std::string candidate = barcodeBase.Base();
            // An unusable code leaves barcodeBase empty, so the same message covers a code that
            // cannot be a file name and a name the folder refuses.
            if (!candidate.empty() && ProbeName(candidate)) {
                name = candidate;
                barcodeNamed = true;
            } else {
                Notifier().Message("条码中含有特殊字符不能作为文件名");
            }
        }
    }

    // Two or more images get two-digit suffixes from 00: three images under "a" become a_00, a_01
    // and a_02. A single image gets none.
    const bool several = images.size() >= 2;
    for (size_t i = 0; i < images.size(); ++i) {
        std::string suffix;
        if (several) {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "_%02zu", i);
            suffix = buffer;
        }
        std::string written = WriteImageAs(images[i], name + suffix);
        if (written.empty() && barcodeNamed) {
            // The barcode's name could not be written after all: keep the capture under its
            // ordinary name rather than lose it.
            written = WriteImageAs(images[i], baseName + suffix);
        }
        // Only files that are there: an unknown IMG_FORMAT writes nothing and returns the name.
        if (written.size() > 4 && PathExists(written)) {
            writtenFiles.push_back(written);
        } else if (unwritten) {
            unwritten->push_back(i);
        }
    }
    // Failures show only through writtenFiles and `unwritten`.
    return 0;
}

// Only the first barcode name is tried, in the folder of `base`, through NextFreeBase. When that
// gives no name, or there are no barcode names, it falls back to `base` with the message.
std::string CCaptureWriter::CollectionBase(const std::string& base) {
    if (settings.barcodeEnabled == 0) {
        return base;
    }
    if (!barcodeNames.empty()) {
        const std::string named = NextFreeBase(FolderOf(base) + barcodeNames.front());
        if (!named.empty()) {
            return named;
        }
    }
    Notifier().Message("没有识别出条码，或识别出的条码内容不适合当文件名！");
    return base;
}

std::string CCaptureWriter::WriteCollection(const std::vector<std::string>& pages,
                                            const std::string& base) const {
    // Nothing to write or no base gives "" before any file is opened.
    if (pages.empty() || base.empty()) {
        return {};
    }
    if (settings.pageFileMode == PageFileMode::Pdf) {
        PdfWriter pdf;
        pdf.SetOutputName(base + ".pdf");
        return pdf.WritePdfPages(pages) ? pdf.OutputName() : std::string();
    }
    // Any mode other than PDF or multi-page TIFF writes nothing.
    if (settings.pageFileMode != PageFileMode::MultiPageTif) {
        return {};
    }
    const std::string path = base + ".tif";
    CMultiPageTiff tiff;
    if (!tiff.Open(path, static_cast<int>(pages.size()))) {
        return {};
    }
    tiff.SetResolution(settings.xDpi, settings.yDpi);
    tiff.SetQuality(settings.jpegQuality);
    // Colour modes numbered 0 to 2 pass through as the page type, and any other number falls back
    // to 0.
    const int colour = ModeNumber(settings.colorMode);
    const int pageType = colour >= 0 && colour <= 2 ? colour : 0;
    for (const std::string& page : pages) {
        if (!tiff.AddPage(page, pageType)) {
            return {}; // the job is dropped with its temporary file
        }
    }
    // Only a successful Close yields the path.
    return tiff.Close() ? path : std::string();
}

std::string CCaptureWriter::MergeImages(const std::string& first, const std::string& second,
                                        const std::string& outBase, bool vertical, int gap) {
    if (first.empty() || second.empty() || outBase.empty()) {
        return {};
    }
    // A negative gap becomes 0. The merged canvas is written as a bi-level TIFF in black-and-white
    // mode and as a JPEG otherwise. An OpenCV or allocation failure gives "".
    gap = std::max(gap, 0);
    try {
        const ColorMode mode = settings.colorMode;
        const cv::Mat canvas = MergeImageFiles(first, second, mode, vertical, gap);
        if (canvas.empty()) {
            return {};
        }
        return mode == ColorMode::BlackWhite ? WriteBilevelTiff(canvas, outBase)
                                             : WriteJpeg(canvas, outBase);
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace tsl
