/*
 * Turns a capture request into images and files on disk. GrabCaptureImages resizes the document
 * frame to the requested capture size and runs the processing chain on it and on the portrait
 * frame. RunCapture then reserves a free base name, writes the images through a CCaptureWriter and
 * sets result.error from what reached disk. When the target folder has gone, images are written
 * again under RescueFolder() and the error says where they went. The remaining functions rename a
 * finished capture's files, pick a collection name from barcodes, or collect pages into one file,
 * each holding a reserved base while it writes.
 */
#include "capture/CaptureJob.h"

#include "capture/CaptureWriter.h"
#include "core/AtomicFile.h"
#include "core/Guard.h"
#include "core/Notifier.h"
#include "output/PdfWriter.h"
#include "settings/Naming.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <sys/stat.h>

namespace tsl {

// Factors that resize the frame to docWidth x docHeight. docWidth goes across a landscape frame's
// width and down a portrait frame's height (rows > cols): a 2000x1000 frame asked for 4000x3000
// gets fx 2.0 and fy 3.0. An empty frame or a non-positive size leaves both at 1.
void CaptureScale(const cv::Mat& frame, int docWidth, int docHeight, double& fx, double& fy) {
    fx = fy = 1.0;
    if (frame.empty() || docWidth <= 0 || docHeight <= 0)
        return;
    if (frame.rows <= frame.cols) {
        fx = static_cast<double>(docWidth) / frame.cols;
        fy = static_cast<double>(docHeight) / frame.rows;
    } else {
        fx = static_cast<double>(docHeight) / frame.cols;
        fy = static_cast<double>(docWidth) / frame.rows;
    }
    // A capture size beyond the cap is shrunk to it, keeping its shape.
    const double pixels = static_cast<double>(docWidth) * docHeight;
    // Both factors shrink by the same k = sqrt(cap / pixels), so the area drops to the cap while
    // fx:fy stays. For example, a request of four times the cap gives k = 0.5.
    if (pixels > static_cast<double>(kMaxCapturePixels)) {
        const double k = std::sqrt(static_cast<double>(kMaxCapturePixels) / pixels);
        fx *= k;
        fy *= k;
    }
}

namespace {

// v truncated to an int, held inside the int range (NaN gives 0).
int ClampToInt(double v) {
    // v == v is false only for NaN, which std::clamp cannot order. Clamping before the cast keeps
    // the conversion of a huge product defined.
    if (!(v == v)) {
        return 0;
    }
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return static_cast<int>(std::clamp(v, lo, hi));
}

} // namespace

// Each edge is multiplied by its own axis factor: left 100 with fx 1.5 becomes 150. An
// out-of-range or NaN product is clamped rather than overflowing the int.
Rect ScaleCropRect(const Rect& r, double fx, double fy) {
    return {ClampToInt(r.left * fx), ClampToInt(r.top * fy), ClampToInt(r.right * fx),
            ClampToInt(r.bottom * fy)};
}

// Returns `top` above `bottom`, as wide as the wider one and of bottom's type, with any uncovered
// area white (255). An empty bottom gives an empty Mat, and an empty top gives a copy of bottom.
// Top is first converted to bottom's channel count, because copyTo into a region of another type
// would not write into `out`.
cv::Mat StackAbove(const cv::Mat& top, const cv::Mat& bottom) {
    if (bottom.empty())
        return {};
    cv::Mat d = top;
    if (!d.empty() && d.channels() != bottom.channels()) {
        if (bottom.channels() == 1)
            d = ToGrey(top);
        else
            cv::cvtColor(top, d, cv::COLOR_GRAY2BGR);
    }
    const int width = std::max(d.empty() ? 0 : d.cols, bottom.cols);
    cv::Mat out(d.rows + bottom.rows, width, bottom.type(), cv::Scalar::all(255));
    if (!d.empty())
        d.copyTo(out(cv::Rect(0, 0, d.cols, d.rows)));
    bottom.copyTo(out(cv::Rect(0, d.rows, bottom.cols, bottom.rows)));
    return out;
}

// Runs the chain with a silent notifier and keeps only its first image, or an empty Mat when
// nothing came out. watermarkMissed is only ever set here, never cleared, so a miss from an
// earlier step survives.
static cv::Mat ProcessFirst(const cv::Mat& frame, const CSystemParams& s, bool& watermarkMissed) {
    SilentNotifier silent;
    CCaptureWriter job(s, &silent);
    ImageList list;
    job.ProcessFrame(frame, list);
    watermarkMissed = watermarkMissed || job.watermarkMissed;
    return list.empty() ? cv::Mat() : list.front();
}

// Builds the image list in three steps. A processes the document frame. B processes the portrait
// frame alone and replaces A's result. C stacks the portrait picture above each image from A. An
// OpenCV exception or an allocation failure anywhere gives an empty list, which RunCapture reports
// as no images.
static ImageList GrabImages(const CaptureRequest& req, bool& missed) {
    ImageList result;
    try {
        // A. document images
        if (req.useDocument) {
            cv::Mat f = req.docFrame;
            // An empty document frame ends the whole capture with no images, even when a portrait
            // was also asked for.
            if (f.empty())
                return {};
            CSystemParams s = req.settings;
            double fx = 1, fy = 1;
            CaptureScale(f, s.docWidth, s.docHeight, fx, fy);
            // Resamples only when a factor is more than 0.001 away from 1, so a frame already at
            // the capture size is left as it is.
            if (fx > 1.001 || fx < 0.999 || fy > 1.001 || fy < 0.999) {
                cv::Mat scaled;
                cv::resize(f, scaled, cv::Size(), fx, fy, cv::INTER_LINEAR);
                f = scaled;
            }
            // The user's rectangle is in frame coordinates, so it is scaled by the same factors to
            // keep covering the same area of the resized frame.
            if (req.docRectMode)
                s.captureCropRect = ScaleCropRect(req.docRect, fx, fy);
            SilentNotifier silent;
            CCaptureWriter job(s, &silent);
            job.ProcessFrame(f, result);
            missed = missed || job.watermarkMissed;
        }
        // B. the portrait picture alone
        if (req.usePortrait && !req.dualView) {
            // A missing portrait frame yields no images at all, not A's document images: step B
            // returns on both of its paths.
            if (req.portraitFrame.empty())
                return {};
            CSystemParams s = req.settings;
            if (req.portraitRectMode)
                s.captureCropRect = req.portraitRect;
            s.removeShadow = 0;
            cv::Mat d = ProcessFirst(req.portraitFrame, s, missed);
            return d.empty() ? ImageList{} : ImageList{d};
        }
        // C. the portrait picture above every document image
        if (req.usePortrait && req.dualView && !req.portraitFrame.empty()) {
            const cv::Mat& p = req.portraitFrame;
            CSystemParams s = req.settings;
            // Target size of the portrait: the configured capture size, or the frame's own size
            // when none is set. For a frame with rows >= cols, width and height swap, so 640x480
            // configured for a 720-wide, 1280-high frame becomes 480x640.
            int tw = req.portraitCapWidth, th = req.portraitCapHeight;
            if (tw <= 0 || th <= 0) {
                tw = p.cols;
                th = p.rows;
            } else if (p.rows >= p.cols) {
                std::swap(tw, th);
            }
            // A rectangle whose left edge equals its right edge has no width and counts as no
            // crop. Otherwise it is scaled from frame to resized coordinates: with tw 480 on a
            // 720-wide frame, its x edges are multiplied by 2/3.
            if (req.portraitRectMode && req.portraitRect.left != req.portraitRect.right) {
                s.cropMode = CropMode::UserRect;
                s.captureCropRect =
                    ScaleCropRect(req.portraitRect, static_cast<double>(tw) / p.cols,
                                  static_cast<double>(th) / p.rows);
            } else {
                s.cropMode = CropMode::None;
            }
            cv::Mat resized;
            cv::resize(p, resized, cv::Size(tw, th), 0, 0, cv::INTER_LINEAR);
            s.dateMark = 0;
            s.removeShadow = 0;
            s.correctDeformation = 0;
            const cv::Mat d = ProcessFirst(resized, s, missed);
            // When the portrait yields nothing, the document images stay as they are. When step A
            // produced nothing, there is nothing to stack, and the result stays empty.
            if (!d.empty())
                for (cv::Mat& image : result)
                    image = StackAbove(d, image);
        }
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
    return result;
}

// A miss is reported only by setting *watermarkMissed to true. Otherwise the caller's flag is left
// untouched, and a null pointer is allowed.
ImageList GrabCaptureImages(const CaptureRequest& req, bool* watermarkMissed) {
    bool missed = false;
    ImageList images = GrabImages(req, missed);
    if (watermarkMissed && missed) {
        *watermarkMissed = true;
    }
    return images;
}

// In UserRect crop mode the document crop rectangle travels as docRect, so GrabImages scales it
// together with the frame.
CaptureRequest DocumentRequest(const cv::Mat& frame, const CSystemParams& settings) {
    CaptureRequest request;
    request.settings = settings;
    request.useDocument = true;
    request.docFrame = frame;
    if (settings.cropMode == CropMode::UserRect) {
        request.docRectMode = true;
        request.docRect = settings.docCropRect;
    }
    return request;
}

namespace {

constexpr const char* kNotWritten = "图像文件没有写成，请检查存储文件夹是否存在、可写且有空间！";

// True only when stat succeeds and the path is a directory; a missing path or a plain file gives
// false.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "/a/b/c" gives "/a/b/". A bare name gives ".", so IsFolder then tests the working directory.
std::string FolderPart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// Writes the images at `unwritten` under the name part of `base` into RescueFolder().
void Rescue(const CCaptureWriter& job, const ImageList& images,
            const std::vector<size_t>& unwritten, const std::string& base, CaptureResult& result) {
    // With neither XDG_DATA_HOME nor HOME usable there is nowhere to write, and result.rescued
    // stays empty.
    const std::string folder = RescueFolder();
    if (folder.empty()) {
        return;
    }
    std::error_code ec;
    // Errors land in ec and are not checked, so a folder that cannot be made does not throw here.
    // The folder is then limited to its owner.
    std::filesystem::create_directories(folder, ec);
    ::chmod(folder.c_str(), 0700);
    // Only the file-name part of base is kept, so "/gone/scan" becomes RescueFolder() + "/scan".
    // The reservation is held while the rescued files are written.
    const CReservedBase reserved = ReserveFreeBase(folder + "/" + base.substr(base.rfind('/') + 1));
    if (reserved.Empty()) {
        return;
    }
    for (const size_t i : unwritten) {
        char suffix[32] = "";
        // The "_NN" suffix carries the image's own position, as in WriteCaptureImages, so rescued
        // files keep the names they would have had. A single image gets no suffix.
        if (images.size() >= 2) {
            std::snprintf(suffix, sizeof suffix, "_%02zu", i);
        }
        const std::string written = Guarded(
            [&] { return job.WriteImageAs(images[i], reserved.Base() + suffix); }, std::string());
        // Only a file that exists on disk is listed as rescued.
        if (written.size() > 4 && PathExists(written)) {
            result.rescued.push_back(written);
        }
    }
}

// Copy captures go to numbered .bmp files under `base` with no reservation: base.bmp, base_1.bmp,
// base_2.bmp and so on. Any failed image sets the not-written error, while the files that were
// written stay in printFiles.
void WriteForPrinter(CCaptureWriter& job, const ImageList& images, const std::string& base,
                     CaptureResult& result) {
    for (size_t i = 0; i < images.size(); ++i) {
        const std::string file = base + (i ? "_" + std::to_string(i) : std::string()) + ".bmp";
        if (job.WriteGeneral(images[i], file)) {
            result.printFiles.push_back(file);
        }
    }
    if (result.printFiles.size() < images.size()) {
        result.error = Error(kNotWritten);
    }
}

// The error of a capture whose folder went away: where its images are, and how many are lost.
Error RescuedError(const CaptureResult& result) {
    // With nothing rescued, the plain not-written message is used. Otherwise every rescued path is
    // listed, and when written plus rescued falls short of the image count, the rest is counted as
    // lost. For example, 5 images with 1 written and 3 rescued reports 1 more.
    if (result.rescued.empty()) {
        return Error(kNotWritten);
    }
    std::string text =
        "图像文件没有写成：存储文件夹已不存在，图像已保存在 " + RescueFolder() + " 中（";
    for (size_t i = 0; i < result.rescued.size(); ++i) {
        text += (i ? " " : "") + result.rescued[i];
    }
    text += "）";
    const size_t kept = result.written.size() + result.rescued.size();
    if (kept < result.images.size()) {
        text += "，另有 " + std::to_string(result.images.size() - kept) + " 幅图像没有写成";
    }
    return Error(text + "！");
}

} // namespace

// Every failure ends up in result.error rather than being thrown. The order is: grab the images,
// reserve the base (except for Copy), write, rescue if the folder vanished, then pick the error.
// The write step runs inside GuardedRun, and when it does not run through, the capture counts as
// not written.
CaptureResult RunCapture(const CaptureRequest& request, CaptureKind kind, const std::string& base,
                         INotifier& notifier) {
    CaptureResult result;
    result.settings = request.settings;
    result.images =
        Guarded([&] { return GrabCaptureImages(request, &result.watermarkMissed); }, ImageList());
    if (result.images.empty()) {
        result.error = Error("没有图像");
        return result;
    }
    if (result.watermarkMissed) {
        notifier.Message(kWatermarkMissing);
    }
    CCaptureWriter job(request.settings, &notifier);
    // The name is held while the files are written: a racing writer moves on to the next one.
    CReservedBase reserved;
    // Copy captures write straight to `base` and reserve nothing. Every other kind needs a
    // reservation before any file is written.
    if (kind != CaptureKind::Copy) {
        reserved = ReserveFreeBase(base);
        if (reserved.Empty()) {
            // An empty reservation with the folder gone means the folder vanished after the
            // command was built, so every image is rescued. With the folder still there, nothing
            // is rescued and RescuedError gives the plain not-written message.
            if (!IsFolder(FolderPart(base))) { // gone since the command started
                std::vector<size_t> all(result.images.size());
                for (size_t i = 0; i < all.size(); ++i) {
                    all[i] = i;
                }
                Rescue(job, result.images, all, base, result);
            }
            result.error = RescuedError(result);
            return result;
        }
    }
    const bool ran = GuardedRun([&] {
        if (kind == CaptureKind::Copy) {
            WriteForPrinter(job, result.images, base, result);
            return;
        }
        // The reserved name may differ from `base` when that one was taken.
        result.base = reserved.Base();
        std::vector<size_t> unwritten;
        job.WriteCaptureImages(result.images, result.base, result.written, &unwritten);
        // The folder went away under the writer: the capture is kept elsewhere, not lost; pages
        // written before it went went with it and are kept again too.
        if (!unwritten.empty() && !IsFolder(FolderPart(result.base))) {
            std::vector<std::string> stillThere;
            // `written` holds paths only for images not in `unwritten`, in image order, so w walks
            // it alongside i. A written path that no longer exists joins `unwritten`: with images
            // 0..3, unwritten {2} and image 0's file gone, unwritten becomes {0, 2} after sorting.
            size_t w = 0;
            for (size_t i = 0; i < result.images.size(); ++i) {
                if (std::find(unwritten.begin(), unwritten.end(), i) != unwritten.end() ||
                    w >= result.written.size()) {
                    continue;
                }
                const std::string& file = result.written[w++];
                if (PathExists(file)) {
                    stillThere.push_back(file);
                } else {
                    unwritten.push_back(i);
                }
            }
            // Sorted so the rescued files come out in image order.
            std::sort(unwritten.begin(), unwritten.end());
            result.written = stillThere;
            Rescue(job, result.images, unwritten, result.base, result);
        }
        // Returned so CollectionName or KeepAsCaptureFiles can name a collected file after them.
        result.barcodeNames = job.barcodeNames;
        // With PDFORTIF 2 the pages are collected into one PDF instead.
        if (kind == CaptureKind::Pdf && request.settings.pageFileMode != PageFileMode::Pdf) {
            for (const std::string& file : result.written) {
                // pdfs stays parallel to written: a page whose conversion fails gets an empty
                // entry rather than being dropped.
                result.pdfs.push_back(ImageFileToPdf(file) ? PdfPathFor(file) : std::string());
            }
        }
    });
    // Precedence: rescued images first; then nothing written or a write step that did not run
    // through; then a partial write naming its files, e.g. "... (2/3: a_00.jpg a_01.jpg)". Copy
    // captures keep whatever WriteForPrinter set.
    if (!result.rescued.empty()) {
        result.error = RescuedError(result);
    } else if (kind != CaptureKind::Copy && (!ran || result.written.empty())) {
        result.error = Error(kNotWritten);
    } else if (kind != CaptureKind::Copy && result.written.size() < result.images.size()) {
        // Part of the capture is on disk: say which part, never report it as complete.
        std::string text = kNotWritten;
        text += " (" + std::to_string(result.written.size()) + "/" +
                std::to_string(result.images.size()) + ":";
        for (const std::string& file : result.written) {
            text += " " + file;
        }
        result.error = Error(text + ")");
    }
    return result;
}

// XDG_DATA_HOME is used when it is an absolute path, otherwise HOME/.local/share. Relative or
// unset values are skipped, and with neither, the empty result turns rescuing off.
std::string RescueFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') {
        return std::string(data) + "/tessalune/unsaved";
    }
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        return std::string(home) + "/.local/share/tessalune/unsaved";
    }
    return {};
}

// A throwaway writer that carries the given barcode names. Its CollectionBase picks the name and
// sends any message to `notifier`.
std::string CollectionName(const CSystemParams& settings, const std::string& base,
                           const std::vector<std::string>& barcodeNames, INotifier& notifier) {
    CCaptureWriter job(settings, &notifier);
    job.barcodeNames = barcodeNames;
    return job.CollectionBase(base);
}

// Each path that starts with fromBase and is longer than it moves to the same tail under the
// reserved toBase: "/d/tmp_00.jpg" from "/d/tmp" to "/d/scan" becomes "/d/scan_00.jpg". Paths that
// do not match keep their name, and so do paths whose move fails. With an empty base or no
// reservation nothing moves.
std::vector<std::string> RenameCaptureFiles(const std::vector<std::string>& files,
                                            const std::string& fromBase,
                                            const std::string& toBase) {
    std::vector<std::string> renamed = files;
    if (fromBase.empty() || toBase.empty()) {
        return renamed;
    }
    const CReservedBase target = ReserveFreeBase(toBase); // held while the files move
    if (target.Empty()) {
        return renamed;
    }
    for (std::string& file : renamed) {
        if (file.size() <= fromBase.size() || file.compare(0, fromBase.size(), fromBase) != 0) {
            continue;
        }
        const std::string to = target.Base() + file.substr(fromBase.size());
        // Only a successful move changes the entry.
        if (MoveNoReplace(file, to)) {
            file = to;
        }
    }
    return renamed;
}

// Renames files named after naming.base to a permanent name taken from the naming settings. When
// barcodes are on and some were read, the name comes from the barcodes through CollectionName
// instead.
std::vector<std::string> KeepAsCaptureFiles(const std::vector<std::string>& files,
                                            const CaptureNaming& naming,
                                            const FreeNameProvider& freeNames) {
    CSystemParams s = naming.settings;
    std::string base = s.MakeOutputPath(freeNames);
    if (base.empty()) {
        // no free name given: the capture still gets a name of its own, never a temporary one
        s.namingMode = NamingMode::DateTime;
        base = s.MakeOutputPath({});
    }
    if (!base.empty() && s.barcodeEnabled != 0 && !naming.barcodeNames.empty()) {
        SilentNotifier silent;
        base = CollectionName(s, base, naming.barcodeNames, silent);
    }
    return RenameCaptureFiles(files, naming.base, base);
}

// The base is reserved for the whole write, so no other writer takes it mid-write; the file is the
// reserved base plus ".tif" or ".pdf". An empty result comes with `error` set, and `error` is left
// alone on success.
std::string CollectPages(const CSystemParams& settings, const std::vector<std::string>& pages,
                         const std::string& base, Error& error) {
    SilentNotifier silent;
    CCaptureWriter job(settings, &silent);
    const CReservedBase reserved = ReserveFreeBase(base);
    if (reserved.Empty()) {
        error = Error(kNotWritten);
        return {};
    }
    const std::string written =
        Guarded([&] { return job.WriteCollection(pages, reserved.Base()); }, std::string());
    if (written.empty()) {
        error = Error(settings.pageFileMode == PageFileMode::Pdf ? "PDF文件没有写成"
                                                                 : "多页TIF文件没有写成");
    }
    return written;
}

} // namespace tsl
