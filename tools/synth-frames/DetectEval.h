#pragma once
// Measuring page and card detection on generated frames: the system's detectors and, for
// comparison, a classic contour detector (Canny, dilation, largest four-point polygon).

#include "SynthFrames.h"

#include <opencv2/core.hpp>

#include <map>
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

// Intersection over union of two convex quadrilaterals.
double QuadIoU(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b);

struct QualityReport {
    Tally singleOurs, singleClassic;           // single document in view: corners within tolerance
    Tally pageOurs, pageClassic;               // pages only
    Tally emptyOurs, emptyClassic;             // empty desk: the page finder finds nothing
    Tally cardsOurs, cardsClassic;             // several cards (every kind): right count
    std::map<std::string, Tally> cardsByScene; // right count per kind of several-card scene
    double cardsIoU = 0;                       // mean IoU of the cards matched one to one
    int cardsMatched = 0;
    Tally emptyMulti;       // empty desks and desks with objects: nothing found
    Tally objectsMulti;     // of which desks with pens, coins, shadows
    Tally emptyPresence;    // empty desks and desks with objects: no document present
    Tally documentPresence; // single documents: a document present
    std::vector<double> multiMilliseconds; // FindDocumentRects on 2592 x 1944 frames
    std::vector<std::string> failures;     // "scene-desk-index: reason" of our detector
    std::string Text() const;
};

// Generates `perScene` frames of each scene (AllScenes) and scores both detectors. `tolerance`
// is a share of the frame diagonal (0.015).
QualityReport EvaluateDetection(int perScene, uint64_t seed, double tolerance = 0.015,
                                double sizeScale = 1.0);

} // namespace tsl::synth
