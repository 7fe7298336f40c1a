#pragma once
// One multi-page TIFF file, one page per image: colour and grey pages JPEG-compressed inside
// the TIFF, black-and-white pages as 1-bit CCITT Group 4.
//
//     CMultiPageTiff tiff;
//     tiff.Open(path, pageCount);
//     tiff.SetResolution(xDpi, yDpi);
//     tiff.SetQuality(jpegQuality);
//     tiff.AddPage(file, pageType);   // for each page, in order
//     tiff.Close();
//
// The pages go to a temporary file in the target folder; only a successful Close moves it to
// the target name (never replacing an existing file). A job that fails halfway, or that is
// destroyed without Close, leaves nothing at the target name.

#include <opencv2/core.hpp>

#include <memory>
#include <string>

namespace tsl {

enum TiffPageType { kTiffPageColour = 0, kTiffPageGrey = 1, kTiffPageBilevel = 2 };

class CMultiPageTiff {
public:
    CMultiPageTiff();
    ~CMultiPageTiff();
    CMultiPageTiff(const CMultiPageTiff&) = delete;
    CMultiPageTiff& operator=(const CMultiPageTiff&) = delete;

    // False when a file is already open, the page count is below 1, the target exists or the
    // temporary file cannot be created.
    bool Open(const std::string& path, int pageCount);
    void SetResolution(int horizontal, int vertical);
    void SetQuality(int quality); // stores max(quality, 25), at most 100

    // Reads the image file (always as three channels) and writes it as the next page with
    // `pageType` (TiffPageType). False, and no page, when the file is unreadable, no file is
    // open, the announced count is reached or the type is unknown.
    bool AddPage(const std::string& imagePath, int pageType);
    // The same for an image in memory (CV_8UC1 or CV_8UC3).
    bool AddPage(const cv::Mat& image, int pageType);

    // Finishes the file. True when at least one page was written and the file now stands at
    // its target name; otherwise nothing is left behind. Safe to call when nothing is open.
    bool Close();

    bool IsOpen() const;
    int PageIndex() const { return pageIndex_; }
    int PageCount() const { return pageCount_; }
    int Quality() const { return quality_; }

private:
    struct State;
    void Abandon();

    int xResolution_ = 200;
    int yResolution_ = 200;
    int pageCount_ = 0;
    int pageIndex_ = 0;
    int quality_ = 50;
    std::unique_ptr<State> state_;
};

} // namespace tsl
