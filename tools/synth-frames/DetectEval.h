#pragma once
// Measuring page and card detection on generated frames: the system's detectors and, for
// comparison, a classic contour detector (Canny, dilation, largest four-point polygon).

#include "SynthFrames.h"

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace tsl::synth {

// Classic detector on a copy reduced to 500 rows. Quadrilaterals in frame pixels, largest first.
std::vector<std::vector<cv::Point2f>> ClassicQuads(const cv::Mat& frame, double minShare);

// Largest error (pixels) between the detected corners and the truth, over the four cyclic
// alignments of the detected corners (both are clockwise); infinity for a count other than 4.
double CornerError(const std::vector<cv::Point2f>& detected, const std::vector<cv::Point2f>& truth);

struct Tally {
    int frames = 0;
    int passed = 0;
    double Rate() const { return frames ? 100.0 * passed / frames : 0; }
};

struct QualityReport {
    Tally singleOurs, singleClassic;   // single document in view: corners within tolerance
    Tally pageOurs, pageClassic;       // pages only
    Tally emptyOurs, emptyClassic;     // empty desk: nothing found
    Tally cardsOurs, cardsClassic;     // 2-4 cards: right count
    std::vector<std::string> failures; // "scene-desk-index: reason" of our detector
    std::string Text() const;
};

// Generates `perScene` frames of each scene (page, card, receipt, cards, empty) and scores both
// detectors. `tolerance` is a share of the frame diagonal (0.015).
QualityReport EvaluateDetection(int perScene, uint64_t seed, double tolerance = 0.015,
                                double sizeScale = 1.0);

} // namespace tsl::synth
