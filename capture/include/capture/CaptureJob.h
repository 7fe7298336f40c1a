#pragma once
// The one capture path of Tessalune. The desktop program, tessalune-cli (process, grab) and the
// batch windows all go through it:
//
//   CaptureRequest  frames and a copy of the settings, taken when the command started
//   RunCapture      scale, crop and process the frames (GrabCaptureImages), then the output step
//                   (barcodes, names, writers), or the temporary print files of a copy
//   CollectPages    the pages of a capture collected into one PDF or multi-page TIFF now
//
// RunCapture may run on any thread; it touches nothing but its arguments and the files it writes.

#include "core/Error.h"
#include "core/Notifier.h"
#include "imaging/ImageBuffer.h"
#include "settings/SystemParams.h"

#include <opencv2/core.hpp>

#include <string>

namespace tsl {

struct CaptureRequest {
    CSystemParams settings; // copy taken when the command started

    // Document camera (path A): its current frame and, in rectangle mode, the user rectangle
    // in frame pixels.
    bool useDocument = false;
    cv::Mat docFrame;
    bool docRectMode = false;
    Rect docRect;

    // Portrait camera (path B alone, path C in the dual view).
    bool usePortrait = false;
    bool dualView = false;
    cv::Mat portraitFrame;
    bool portraitRectMode = false;
    Rect portraitRect;
    int portraitCapWidth = 0; // capability size at portraitResolutionIndex
    int portraitCapHeight = 0;
};

// The largest capture size, in pixels, a frame is scaled to (the processing of a frame takes
// about 20 bytes a pixel).
constexpr long long kMaxCapturePixels = 25'000'000;

// Path A: the capture-size factors for a frame (fx for x, fy for y); both 1 when the capture
// size is not chosen yet (the frame is used unscaled). A capture size above kMaxCapturePixels
// is shrunk to it, keeping its shape.
void CaptureScale(const cv::Mat& frame, int docWidth, int docHeight, double& fx, double& fy);
// The user rectangle scaled into the resized frame: x by fx, y by fy, truncated.
Rect ScaleCropRect(const Rect& rect, double fx, double fy);
// A new image: D's rows above I's, as wide as the wider one, white beyond the narrower one;
// I's channel count.
cv::Mat StackAbove(const cv::Mat& top, const cv::Mat& bottom);

// The processed images of one command; empty when there is no frame. `watermarkMissed` (when
// given) is set when an image was kept without the watermark it should carry.
ImageList GrabCaptureImages(const CaptureRequest& request, bool* watermarkMissed = nullptr);

// Told once per capture whose images were written without their watermark.
constexpr const char* kWatermarkMissing = "水印无法绘制，图像已保存但不带水印！";

// A document-camera request for a frame as the camera hands it over (margins cut and turned
// already); in rectangle mode the user rectangle is the stored "POSITION" "Document" one.
CaptureRequest DocumentRequest(const cv::Mat& frame, const CSystemParams& settings);
// A photo or scan taken as if the document camera had just delivered it: the configured
// margins cut and the view's rotation applied the way the live view does.
cv::Mat PhotoAsCameraFrame(const cv::Mat& photo, const CSystemParams& settings);

enum class CaptureKind {
    Image, // "拍摄": image files (pages waiting for a collection when one is ticked)
    Pdf,   // "拍摄为PDF": image files, each turned into a one-page PDF beside it
    Copy,  // "复印": temporary files for the printer
};

struct CaptureResult {
    // The request's copy of the settings. The files were named and written by it (COLOR, MERGE,
    // PDFORTIF, naming, barcodes), so the capture is handed on by it too, whatever the window
    // shows by the time the capture is done.
    CSystemParams settings;
    std::string base;                      // the base name the files were written under
    ImageList images;                      // the processed images
    std::vector<std::string> written;      // image files written, in order
    std::vector<std::string> pdfs;         // Pdf: the PDF of each written file ("" = failed)
    std::vector<std::string> printFiles;   // Copy: temporary files to print, then remove
    std::vector<std::string> rescued;      // images kept in RescueFolder() (output folder gone)
    std::vector<std::string> barcodeNames; // barcode texts usable as file names (collections)
    bool watermarkMissed = false;          // images kept without their watermark (user told)
    Error error;                           // why nothing (or not everything) was written
};

// Where the images of a capture go when its output folder is gone while they are written (a
// folder removed, a stick pulled out): $XDG_DATA_HOME/tessalune/unsaved, or
// ~/.local/share/tessalune/unsaved; made (mode 0700) by the first capture kept there.
std::string RescueFolder();

// Processes the request and writes its images under `base` (Image, Pdf) or as temporary
// files base + ".bmp", base + "_1.bmp"... (Copy). Messages of the output step go to `notifier`,
// and so does kWatermarkMissing, once, when a watermark could not be drawn. When the folder of
// `base` is gone by the time an image could not be written, that image is written under the
// same name into RescueFolder() instead (`rescued`), and the error says where it is.
CaptureResult RunCapture(const CaptureRequest& request, CaptureKind kind, const std::string& base,
                         INotifier& notifier);

// Name of the document that collects a capture's pages: with barcode recognition on, the first
// usable barcode text in the folder of `base` (a free name, never an existing capture's),
// otherwise `base`; when barcodes are on and none is usable, the user is told
// "没有识别出条码，或识别出的条码内容不适合当文件名！" and `base` is used.
std::string CollectionName(const CSystemParams& settings, const std::string& base,
                           const std::vector<std::string>& barcodeNames, INotifier& notifier);

// Gives the files of one capture, written under `fromBase` (base + suffix + extension), the
// first free base from `toBase` instead, keeping each suffix and extension. Nothing is
// overwritten. The new paths, in order; a file that could not be moved keeps its path.
std::vector<std::string> RenameCaptureFiles(const std::vector<std::string>& files,
                                            const std::string& fromBase, const std::string& toBase);

// How a capture would have been named without a collection: the request's copy of the settings
// (naming mode, prefix, save folder, barcodes) with `index` the capture's own number, the barcode
// texts it found, and the base its files were written under while they waited.
struct CaptureNaming {
    CSystemParams settings;
    std::vector<std::string> barcodeNames;
    std::string base;
};

// Files of one capture that waited under a temporary name for a collection that no longer takes
// them get the name an ordinary capture would have had: the naming of `naming.settings` (a free
// name from `freeNames`; without one, or when none is given, the date and time), or the first
// barcode name when barcodes are read. Nothing is overwritten; the paths afterwards, in order (a
// file that could not be moved keeps its path).
std::vector<std::string> KeepAsCaptureFiles(const std::vector<std::string>& files,
                                            const CaptureNaming& naming,
                                            const FreeNameProvider& freeNames);

// Collects `pages` into base + ".tif" (PDFORTIF 1) or base + ".pdf" (PDFORTIF 2) at once, as the
// command line does without a page organizer. The written path, or "" with `error` set.
std::string CollectPages(const CSystemParams& settings, const std::vector<std::string>& pages,
                         const std::string& base, Error& error);

// The page image a recognition job reads: the frame through the processing chain with the
// recognition settings, the largest image kept; empty when there is none.
cv::Mat ProcessForRecognition(const CSystemParams& recognitionSettings, const cv::Mat& frame);

} // namespace tsl
