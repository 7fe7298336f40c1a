/*
 * Scores the system's page and card detectors against a classic Canny-and-contour detector on
 * generated frames whose document corners are known. EvaluateDetection builds frames scene by
 * scene and routes each frame by its scene. Several-card scenes test the FindDocumentRects count,
 * its timing and its overlap with the true cards. Empty desks and desks with objects test that
 * several-documents mode and the presence check find nothing. The remaining scenes test
 * single-document corners with FindDocumentRect and the presence check. Each outcome goes into a
 * Tally of one QualityReport, misses of the system's detectors become text lines, and Text formats
 * the report.
 */
#include "DetectEval.h"

#include "imaging/DocumentDetect.h"
#include "imaging/DocumentPresence.h"
#include "imaging/MultiDocument.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <sstream>

namespace tsl::synth {

// Works on a copy scaled to 500 rows: a 2592 x 1944 frame gives f of about 0.257 and a small image
// of about 667 x 500. The Canny thresholds act at that scale, and the 3 x 3 dilation closes small
// gaps between edge pieces before contours are traced.
std::vector<std::vector<cv::Point2f>> ClassicQuads(const cv::Mat& frame, double minShare) {
    std::vector<std::vector<cv::Point2f>> quads;
    const double f = 500.0 / frame.rows;
    cv::Mat small, grey, edges;
    cv::resize(frame, small, cv::Size(), f, f, cv::INTER_AREA);
    cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(grey, grey, cv::Size(5, 5), 0);
    cv::Canny(grey, edges, 75, 200);
    cv::dilate(edges, edges, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3)));
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(edges, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    // Sorted by area, largest first, so the loop below can stop at the first contour under
    // minArea. The comparator computes both areas again on every comparison.
    std::sort(contours.begin(), contours.end(),
              [](const auto& a, const auto& b) { return cv::contourArea(a) > cv::contourArea(b); });
    // minShare is a share of the reduced image's area: 0.035 of 667 x 500 is about 11,670 square
    // pixels.
    const double minArea = minShare * small.rows * small.cols;
    for (const auto& c : contours) {
        if (cv::contourArea(c) < minArea) {
            break;
        }
        std::vector<cv::Point> poly;
        // Simplified with a tolerance of 2% of the contour's perimeter. Only convex results with
        // exactly four vertices are kept, so a large contour that is not a quadrilateral is passed
        // over and the search goes on.
        cv::approxPolyDP(c, poly, 0.02 * cv::arcLength(c, true), true);
        if (poly.size() == 4 && cv::isContourConvex(poly)) {
            std::vector<cv::Point2f> q;
            for (const auto& p : poly) {
                // Dividing by f maps the vertices back to frame pixels.
                q.emplace_back(static_cast<float>(p.x / f), static_cast<float>(p.y / f));
            }
            // Clockwise on screen, starting nearest the top-left.
            if (cv::contourArea(q, true) < 0) {
                std::reverse(q.begin(), q.end());
            }
            quads.push_back(q);
        }
    }
    return quads;
}

// A perfect detection whose corner list starts at a different vertex still scores 0, because all
// pairings are tried and the best one is kept.
double CornerError(const std::vector<cv::Point2f>& detected,
                   const std::vector<cv::Point2f>& truth) {
    if (detected.size() != 4 || truth.size() != 4) {
        return std::numeric_limits<double>::infinity();
    }
    double best = std::numeric_limits<double>::infinity();
    // Eight pairings are tried: four starting offsets, each walked forwards (dir 0) and backwards
    // (dir 1), the latter covering a detection listed in the opposite winding. Each pairing scores
    // as its worst corner distance and the smallest of these is returned, so one badly placed
    // corner decides the error.
    for (int shift = 0; shift < 4; ++shift) {
        for (int dir = 0; dir < 2; ++dir) {
            double worst = 0;
            for (int i = 0; i < 4; ++i) {
                // For dir 1 the detected index runs shift, shift-1, ...; adding 4 keeps the value
                // non-negative before the modulo.
                const int k = dir == 0 ? (i + shift) % 4 : (shift - i + 4) % 4;
                worst = std::max(worst, cv::norm(detected[static_cast<size_t>(k)] -
                                                 truth[static_cast<size_t>(i)]));
            }
            best = std::min(best, worst);
        }
    }
    return best;
}

// Both inputs are replaced by their convex hulls, so their vertex order does not matter. For two
// unit squares overlapping by half, intersection 0.5 and union 1.5 give 1/3. A union of 0, as for
// degenerate shapes, gives 0.
double QuadIoU(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b) {
    std::vector<cv::Point2f> ca, cb, inter;
    cv::convexHull(a, ca);
    cv::convexHull(b, cb);
    const double i = cv::intersectConvexConvex(ca, cb, inter, true);
    const double u = cv::contourArea(ca) + cv::contourArea(cb) - i;
    return u > 0 ? i / u : 0;
}

std::string QualityReport::Text() const {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(1);
    // Writes the label, the rate with one decimal and passed/frames. Where a classic rate exists,
    // the caller appends it after the lambda returns.
    auto line = [&](const char* what, const Tally& t) {
        s << what << t.Rate() << "% (" << t.passed << "/" << t.frames << ")";
    };
    line("single document, corners within tolerance: ours ", singleOurs);
    s << ", classic " << singleClassic.Rate() << "%\n";
    line("  of which pages:                          ours ", pageOurs);
    s << ", classic " << pageClassic.Rate() << "%\n";
    line("empty desk, page finder finds nothing:     ours ", emptyOurs);
    s << ", classic " << emptyClassic.Rate() << "%\n";
    line("several cards, right count:                ours ", cardsOurs);
    s << ", classic " << cardsClassic.Rate() << "%\n";
    for (const auto& [scene, t] : cardsByScene) {
        s << "  " << scene << ": ";
        line("", t);
        s << "\n";
    }
    // Three decimals for the mean IoU, then back to one decimal for the percentages that follow.
    s.precision(3);
    s << "  mean IoU of matched cards: " << (cardsMatched ? cardsIoU / cardsMatched : 0.0) << " ("
      << cardsMatched << " cards)\n";
    s.precision(1);
    line("empty desks (+objects), several-documents mode finds nothing: ", emptyMulti);
    s << "\n";
    line("  of which desks with pens, coins, shadows: ", objectsMulti);
    s << "\n";
    line("empty desks (+objects), no document present: ", emptyPresence);
    s << "\n";
    line("single documents, document present:          ", documentPresence);
    s << "\n";
    if (!multiMilliseconds.empty()) {
        std::vector<double> t = multiMilliseconds;
        std::sort(t.begin(), t.end());
        // The timings are a sorted copy: with ten frames the median is element 5 and the 90th
        // percentile is element 9.
        s << "FindDocumentRects on 2592 x 1944 (processor time of the thread): median "
          << t[t.size() / 2] << " ms, 90th percentile " << t[t.size() * 9 / 10] << " ms, max "
          << t.back() << " ms (" << t.size() << " frames)\n";
    }
    return s.str();
}

namespace {

// Processor time used by the calling thread, in milliseconds, so time spent waiting or descheduled
// does not count toward a measurement.
double ThreadMilliseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The presence test as smart shooting runs it: on the frame reduced to a fifth.
bool PresentInSmartShooting(const cv::Mat& frame, const DetectionParams& params) {
    cv::Mat small;
    cv::resize(frame, small, cv::Size(), 0.2, 0.2, cv::INTER_LINEAR);
    return IsDocumentPresent(small, params);
}

} // namespace

// tolerance is a share of each frame's diagonal, and sizeScale multiplies the width and height of
// each generated frame. VariedSpec and FrameSeed fix the frame for a given scene, index and seed.
QualityReport EvaluateDetection(int perScene, uint64_t seed, double tolerance, double sizeScale) {
    QualityReport report;
    const DetectionParams params;
    for (Scene scene : AllScenes()) {
        for (int i = 0; i < perScene; ++i) {
            FrameSpec setup = VariedSpec(scene, i, seed);
            setup.size = cv::Size(static_cast<int>(setup.size.width * sizeScale),
                                  static_cast<int>(setup.size.height * sizeScale));
            const Frame f = MakeFrame(setup, FrameSeed(scene, i, seed));
            // For 2592 x 1944 the diagonal is 3240 pixels, so the default 0.015 allows 48.6
            // pixels.
            const double tol =
                tolerance * std::hypot(f.image.cols, static_cast<double>(f.image.rows));
            std::ostringstream id;
            id << SceneName(scene) << "-" << DeskName(setup.desk) << "-" << i;

            if (IsMultiScene(scene)) {
                std::vector<cv::RotatedRect> rects;
                const double t0 = ThreadMilliseconds();
                FindDocumentRects(f.image, params, rects);
                // Only frames of exactly 2592 x 1944 are timed, so a sizeScale that changes that
                // size leaves multiMilliseconds empty.
                if (f.image.cols == 2592 && f.image.rows == 1944) {
                    report.multiMilliseconds.push_back(ThreadMilliseconds() - t0);
                }
                const size_t want = f.documents.size();
                Tally& byScene = report.cardsByScene[SceneName(scene)];
                report.cardsOurs.frames++;
                byScene.frames++;
                // The count must match exactly: one card too many or too few fails the frame.
                if (rects.size() == want) {
                    report.cardsOurs.passed++;
                    byScene.passed++;
                } else {
                    report.failures.push_back(id.str() + ": found " + std::to_string(rects.size()) +
                                              " of " + std::to_string(want));
                }
                // Each true card against its best detection.
                for (const Document& d : f.documents) {
                    // Each true card takes the detection that overlaps it most. An overlap of 0.5
                    // or less leaves the card unmatched and out of the mean IoU.
                    double best = 0;
                    for (const auto& r : rects) {
                        best = std::max(best, QuadIoU(RectCorners(r), d.corners));
                    }
                    if (best > 0.5) {
                        report.cardsIoU += best;
                        report.cardsMatched++;
                    }
                }
                report.cardsClassic.frames++;
                // The classic detector counts as right when the number of its quadrilaterals
                // covering at least 3% of the reduced area equals the card count.
                report.cardsClassic.passed += ClassicQuads(f.image, 0.03).size() == want;
                continue;
            }
            // Empty desks and desks with objects are checked in several-documents mode and by the
            // presence test. Desks with objects stop there, while empty desks go on to the
            // single-page finder below.
            if (scene == Scene::EmptyDesk || scene == Scene::DeskObjects) {
                std::vector<cv::RotatedRect> rects;
                FindDocumentRects(f.image, params, rects);
                report.emptyMulti.frames++;
                report.emptyMulti.passed += rects.empty();
                if (scene == Scene::DeskObjects) {
                    report.objectsMulti.frames++;
                    report.objectsMulti.passed += rects.empty();
                }
                if (!rects.empty()) {
                    report.failures.push_back(id.str() + ": several-documents mode found " +
                                              std::to_string(rects.size()));
                }
                const bool present = PresentInSmartShooting(f.image, params);
                report.emptyPresence.frames++;
                report.emptyPresence.passed += !present;
                if (present) {
                    report.failures.push_back(id.str() + ": document present");
                }
                if (scene == Scene::DeskObjects) {
                    continue;
                }
            }
            cv::RotatedRect rect;
            Contour outline;
            const bool found = FindDocumentRect(f.image, params, rect, outline);
            // The classic detector uses a higher area share here than for cards, and only its
            // largest quadrilateral is scored.
            const auto quads = ClassicQuads(f.image, 0.035);
            if (scene == Scene::EmptyDesk) {
                report.emptyOurs.frames++;
                report.emptyOurs.passed += !found;
                if (found) {
                    report.failures.push_back(id.str() + ": found a document");
                }
                report.emptyClassic.frames++;
                report.emptyClassic.passed += quads.empty();
                continue;
            }
            const bool present = PresentInSmartShooting(f.image, params);
            report.documentPresence.frames++;
            report.documentPresence.passed += present;
            if (!present) {
                report.failures.push_back(id.str() + ": no document present");
            }
            // A miss gives infinite error, which fails the tolerance test below and is reported
            // with -1 as its error.
            const double ours = found ? CornerError(RectCorners(rect), f.documents[0].corners)
                                      : std::numeric_limits<double>::infinity();
            const double classic = quads.empty() ? std::numeric_limits<double>::infinity()
                                                 : CornerError(quads[0], f.documents[0].corners);
            report.singleOurs.frames++;
            report.singleClassic.frames++;
            report.singleOurs.passed += ours <= tol;
            report.singleClassic.passed += classic <= tol;
            if (scene == Scene::SinglePage) {
                report.pageOurs.frames++;
                report.pageClassic.frames++;
                report.pageOurs.passed += ours <= tol;
                report.pageClassic.passed += classic <= tol;
            }
            if (!(ours <= tol)) {
                std::ostringstream why;
                why << id.str() << ": corner error " << (found ? ours : -1.0) << " px (tolerance "
                    << tol << ")";
                report.failures.push_back(why.str());
            }
        }
    }
    return report;
}

} // namespace tsl::synth
