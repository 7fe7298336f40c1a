#pragma once
// CCaptureWriter: the per-capture job. A capture command creates one, hands it a copy of the
// settings, runs the processing chain on each frame, writes the images through the output step
// (barcodes, naming, writers) and reads back the written files and barcode names.

#include "barcode/Barcode.h"
#include "core/Notifier.h"
#include "imaging/ImageBuffer.h"
#include "settings/SystemParams.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tsl {

class CCaptureWriter {
public:
    // `notifier` receives the messages of the output step; nullptr means stderr.
    explicit CCaptureWriter(const CSystemParams& settings, INotifier* notifier = nullptr);

    // Processing chain: crop, colour mode, enhancement, watermark. 1 when the frame is empty
    // (nothing appended), 0 otherwise. Sets watermarkMissed when an image is kept without the
    // watermark it should carry.
    int ProcessFrame(const cv::Mat& frame, ImageList& out);

    // Writers with this capture's XDPI, YDPI, JPGQuality, IMG_FORMAT and COLOR.
    std::string WriteJpeg(const cv::Mat& image, const std::string& path) const;
    std::string WriteBilevelTiff(const cv::Mat& image, const std::string& path) const;
    bool WriteGeneral(const cv::Mat& image, const std::string& pathWithExtension) const;
    std::string WriteImageAs(const cv::Mat& image, const std::string& name) const;

    // Output step: barcodes, names ("_%02d" suffixes), writes. Always 0; written paths are
    // appended to `writtenFiles`, the positions of images that could not be written to
    // `unwritten` (when given).
    int WriteCaptureImages(const ImageList& images, const std::string& baseName,
                           std::vector<std::string>& writtenFiles,
                           std::vector<size_t>* unwritten = nullptr);

    // Two image files into one (side by side, or stacked when `vertical`); the written path
    // or "".
    std::string MergeImages(const std::string& first, const std::string& second,
                            const std::string& outBase, bool vertical, int gap);

    // Collection of a capture's pages (PDFORTIF 1 multi-page TIFF, 2 PDF). The collected file's
    // base: with barcode recognition on, the first of `barcodeNames` in the folder of `base`
    // (never an existing capture's name), or, when there is none, `base` after the message
    // "没有识别出条码，或识别出的条码内容不适合当文件名！".
    std::string CollectionBase(const std::string& base);
    // Writes `pages` in order into base + ".tif" (pages stored by this capture's COLOR, with
    // XDPI, YDPI and JPGQuality) or base + ".pdf"; the written path, or "" with nothing left.
    std::string WriteCollection(const std::vector<std::string>& pages,
                                const std::string& base) const;

    CSystemParams settings;
    std::vector<std::string> barcodeNames; // barcode texts usable as file names (list mode)
    BarcodeResults lastBarcodes;           // the codes read by the last output step
    bool watermarkMissed = false;          // an image was kept without its watermark

private:
    INotifier& Notifier();

    INotifier* notifier_;
};

} // namespace tsl
