/*
 * Straightens a photographed page. SolveAffineLeastSquares fits a 2x3 affine map from point pairs
 * by least squares. CorrectDeformation gets the document's rectangle and outline from
 * FindDocumentRect and moves each corner of the rectangle to the nearest outline point. It then
 * fits a map from output pixels to those four points and resamples the frame through it, trimming
 * a margin. Any OpenCV or allocation failure yields false, and `out` is left untouched.
 */
#include "imaging/Deformation.h"

#include "imaging/DocumentDetect.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <new>

namespace tsl {

// The result maps `from` onto `to`. Lists of different lengths, or fewer than three pairs, give an
// empty Mat.
cv::Mat SolveAffineLeastSquares(const std::vector<cv::Point2f>& from,
                                const std::vector<cv::Point2f>& to) {
    if (from.size() != to.size() || from.size() < 3) {
        return {};
    }
    // x' = a0 x + a1 y + a2, y' = a3 x + a4 y + a5: two independent least-squares problems
    // sharing the design matrix [x y 1]; solved through the normal equations.
    cv::Matx33d ata = cv::Matx33d::zeros();
    cv::Vec3d atx(0, 0, 0), aty(0, 0, 0);
    for (size_t i = 0; i < from.size(); ++i) {
        const cv::Vec3d row(from[i].x, from[i].y, 1.0);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                ata(r, c) += row[r] * row[c];
            }
            atx[r] += row[r] * to[i].x;
            aty[r] += row[r] * to[i].y;
        }
    }
    // Degenerate (collinear or coincident) source points: the system has no unique solution.
    const double scale = ata(0, 0) + ata(1, 1) + 1.0;
    const double det = cv::determinant(ata);
    if (!std::isfinite(det) || std::fabs(det) <= 1e-9 * scale * scale * scale) {
        return {};
    }
    const cv::Matx33d inv = ata.inv(cv::DECOMP_LU);
    const cv::Vec3d p = inv * atx;
    const cv::Vec3d q = inv * aty;
    cv::Mat m = (cv::Mat_<double>(2, 3) << p[0], p[1], p[2], q[0], q[1], q[2]);
    // A map that squashes the plane onto a line is no page either.
    const double linear = p[0] * q[1] - p[1] * q[0];
    if (!std::isfinite(linear) || std::fabs(linear) < 1e-6) {
        return {};
    }
    return m;
}

bool CorrectDeformation(const cv::Mat& image, const DetectionParams& params, int trim,
                        cv::Mat& out) {
    try {
        cv::RotatedRect r;
        Contour outline;
        // An empty outline is refused here because the corner search below starts from
        // outline.front().
        if (!FindDocumentRect(image, params, r, outline) || outline.empty()) {
            return false;
        }
        // Bring the angle into -45...45, exchanging the sides (this library reports angles in
        // (0, 90]; older ones in [-90, 0)).
        if (r.angle > 45) {
            r.angle -= 90;
            std::swap(r.size.width, r.size.height);
        } else if (r.angle < -45) {
            r.angle += 90;
            std::swap(r.size.width, r.size.height);
        }
        const float w = r.size.width;
        const float h = r.size.height;
        const float cx = r.center.x;
        const float cy = r.center.y;
        if (!(w > 0) || !(h > 0)) {
            return false;
        }
        // The unrotated corners about the centre, in the order top-left, top-right, bottom-right,
        // bottom-left. The order matches `target`, so corner i pairs with output corner i.
        const cv::Point2f ideal[4] = {{cx - w / 2, cy - h / 2},
                                      {cx + w / 2, cy - h / 2},
                                      {cx + w / 2, cy + h / 2},
                                      {cx - w / 2, cy + h / 2}};
        const std::vector<cv::Point2f> target = {{0, 0}, {w, 0}, {w, h}, {0, h}};
        const double theta = r.angle * M_PI / 180.0;
        const float cs = static_cast<float>(std::cos(theta));
        const float sn = static_cast<float>(std::sin(theta));
        std::vector<cv::Point2f> corners;
        for (const cv::Point2f& p : ideal) {
            const float dx = p.x - cx;
            const float dy = p.y - cy;
            // Turns the corner by the rectangle's angle about its centre, which gives its position
            // in the frame.
            const float rx = cx + dx * cs - dy * sn;
            const float ry = cy + dx * sn + dy * cs;
            double best = 1e11;
            cv::Point nearest = outline.front();
            for (const cv::Point& q : outline) {
                const double ex = q.x - rx;
                const double ey = q.y - ry;
                // The sum of |ex| and |ey| is never below the Euclidean distance. A point already
                // beyond `best` by that sum cannot be nearer, so the square root is skipped.
                if (std::fabs(ex) + std::fabs(ey) > best) {
                    continue;
                }
                const double d = std::sqrt(ex * ex + ey * ey);
                if (d < best) {
                    best = d;
                    nearest = q;
                }
            }
            corners.emplace_back(static_cast<float>(nearest.x), static_cast<float>(nearest.y));
        }
        // Solved from output coordinates to frame points, because warpAffine with WARP_INVERSE_MAP
        // expects the map from destination to source.
        const cv::Mat a = SolveAffineLeastSquares(target, corners);
        if (a.empty()) {
            return false;
        }
        // A negative trim means 5 pixels. A trim too wide for the page drops to 0; for example, w
        // = 8 with trim 5 gives 10 > 8, so t = 0.
        int t = trim < 0 ? 5 : trim;
        if (2.0f * t > h || 2.0f * t > w) {
            t = 0;
        }
        // For example, w = 100.7 and t = 5 give floor(90.7) = 90 columns.
        const int cols = static_cast<int>(std::floor(w - 2 * t));
        const int rows = static_cast<int>(std::floor(h - 2 * t));
        if (cols <= 0 || rows <= 0) {
            return false;
        }
        // Output (k, j) samples A * (k + t, j + t): fold the trim into the translation.
        const cv::Matx23d m(a.at<double>(0, 0), a.at<double>(0, 1),
                            a.at<double>(0, 2) + t * (a.at<double>(0, 0) + a.at<double>(0, 1)),
                            a.at<double>(1, 0), a.at<double>(1, 1),
                            a.at<double>(1, 2) + t * (a.at<double>(1, 0) + a.at<double>(1, 1)));
        cv::Mat result;
        // Output pixels whose source falls outside the frame are filled with 0, which is black.
        cv::warpAffine(image, result, m, cv::Size(cols, rows),
                       cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                       cv::Scalar::all(0));
        out = result;
        return true;
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace tsl
