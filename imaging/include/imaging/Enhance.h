#pragma once
// Enhancement steps of the processing chain: black-and-white conversion, speck removal, border
// clean-up, paper-white normalisation and shadow removal. Black-and-white images are 1-channel
// buffers of 0 (ink) and 255 (paper); a value below 125 counts as black.

#include <opencv2/core.hpp>

namespace tsl {

// Background-relative threshold combined with a local-contrast threshold. The chain passes
// kernelSize 21, block 301 and k 0.4 (0.5 for one camera model). Never changes `image`.
cv::Mat BinariseDocument(const cv::Mat& image, int kernelSize, int block, double k);

// Whitens 8-connected black components smaller than `size` pixels, in place. False for a
// multi-channel image; true (nothing done) for size <= 0.
bool RemoveNoise(cv::Mat& image, int size);

// Whitens black areas connected to the image border, up to 50 pixels into the image. In place on
// a 1-channel image; false for an empty or multi-channel image.
bool ClearBorderBlack(cv::Mat& image);

// Grey conversion (0.114 B + 0.587 G + 0.299 R) and a Gaussian adaptive threshold.
void AdaptiveBinarise(const cv::Mat& image, int block, int offset, cv::Mat& out);

class CImageProcess {
public:
    virtual ~CImageProcess() = default;

    // Scales the page so that its paper (the Otsu-bright part) reaches `target`; `out` is the
    // image itself when the paper is already brighter or when nothing can be measured.
    void NormalisePaperWhite(const cv::Mat& image, cv::Mat& out, int target = 240) const;

    // Lifts shadows from the paper in the brightness channel and drops the colour of pixels that
    // are not clearly coloured. A threshold outside 0...255 is taken as 50.
    void RemoveShadow(const cv::Mat& image, cv::Mat& out, int threshold = 50) const;
};

} // namespace tsl
