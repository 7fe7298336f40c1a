#include "DetectEval.h"

#include "imaging/DocumentDetect.h"
#include "imaging/MultiDocument.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace tsl::synth {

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
    std::sort(contours.begin(), contours.end(),
              [](const auto& a, const auto& b) { return cv::contourArea(a) > cv::contourArea(b); });
    const double minArea = minShare * small.rows * small.cols;
    for (const auto& c : contours) {
        if (cv::contourArea(c) < minArea) {
            break;
        }
        std::vector<cv::Point> poly;
        cv::approxPolyDP(c, poly, 0.02 * cv::arcLength(c, true), true);
        if (poly.size() == 4 && cv::isContourConvex(poly)) {
            std::vector<cv::Point2f> q;
            for (const auto& p : poly) {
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

double CornerError(const std::vector<cv::Point2f>& detected,
                   const std::vector<cv::Point2f>& truth) {
    if (detected.size() != 4 || truth.size() != 4) {
        return std::numeric_limits<double>::infinity();
    }
    double best = std::numeric_limits<double>::infinity();
    for (int shift = 0; shift < 4; ++shift) {
        for (int dir = 0; dir < 2; ++dir) {
            double worst = 0;
            for (int i = 0; i < 4; ++i) {
                const int k = dir == 0 ? (i + shift) % 4 : (shift - i + 4) % 4;
                worst = std::max(worst, cv::norm(detected[static_cast<size_t>(k)] -
                                                 truth[static_cast<size_t>(i)]));
            }
            best = std::min(best, worst);
        }
    }
    return best;
}

std::string QualityReport::Text() const {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(1);
    s << "single document, corners within tolerance: ours " << singleOurs.Rate() << "% ("
      << singleOurs.passed << "/" << singleOurs.frames << "), classic " << singleClassic.Rate()
      << "%\n";
    s << "  of which pages:                          ours " << pageOurs.Rate() << "% ("
      << pageOurs.passed << "/" << pageOurs.frames << "), classic " << pageClassic.Rate() << "%\n";
    s << "empty desk, nothing found:                 ours " << emptyOurs.Rate() << "% ("
      << emptyOurs.passed << "/" << emptyOurs.frames << "), classic " << emptyClassic.Rate()
      << "%\n";
    s << "2-4 cards, right count:                    ours " << cardsOurs.Rate() << "% ("
      << cardsOurs.passed << "/" << cardsOurs.frames << "), classic " << cardsClassic.Rate()
      << "%\n";
    return s.str();
}

QualityReport EvaluateDetection(int perScene, uint64_t seed, double tolerance, double sizeScale) {
    QualityReport report;
    const Scene scenes[] = {Scene::SinglePage, Scene::SingleCard, Scene::SingleReceipt,
                            Scene::SeveralCards, Scene::EmptyDesk};
    for (Scene scene : scenes) {
        for (int i = 0; i < perScene; ++i) {
            FrameSpec setup = VariedSpec(scene, i, seed);
            setup.size = cv::Size(static_cast<int>(setup.size.width * sizeScale),
                                  static_cast<int>(setup.size.height * sizeScale));
            const Frame f = MakeFrame(setup, seed * 1000003 + static_cast<uint64_t>(i) * 31 +
                                                 static_cast<uint64_t>(scene));
            const double tol =
                tolerance * std::hypot(f.image.cols, static_cast<double>(f.image.rows));
            std::ostringstream id;
            id << SceneName(scene) << "-" << DeskName(setup.desk) << "-" << i;

            if (scene == Scene::SeveralCards) {
                std::vector<cv::RotatedRect> rects;
                FindDocumentRects(f.image, DetectionParams{}, rects);
                const size_t want = f.documents.size();
                report.cardsOurs.frames++;
                if (rects.size() == want) {
                    report.cardsOurs.passed++;
                } else {
                    report.failures.push_back(id.str() + ": found " + std::to_string(rects.size()) +
                                              " of " + std::to_string(want));
                }
                report.cardsClassic.frames++;
                report.cardsClassic.passed += ClassicQuads(f.image, 0.03).size() == want;
                continue;
            }
            cv::RotatedRect rect;
            Contour outline;
            const bool found = FindDocumentRect(f.image, DetectionParams{}, rect, outline);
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
