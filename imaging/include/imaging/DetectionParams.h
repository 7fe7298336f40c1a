#pragma once
// The parameters of the document finders, in one place. The defaults are those the processing
// chain, the live outline and the new-document detection use.

namespace tsl {

struct DetectionParams {
    int smoothSize = 9;       // median filter of each channel before the derivatives
    int gradientSize = 3;     // Sobel aperture
    double factor = 8.0;      // edge threshold: mean + factor x sqrt(standard deviation)
    double scale = 0.2;       // working scale of the reduced frame
    double multiShare = 0.03; // several documents: the smallest region, as a share of the frame
    int singleTrim = 20;      // border cut from a single page (DeskewAndCrop)
    int multiTrim = 10;       // border cut from each of several documents and a corrected page
};

} // namespace tsl
