// Blackbox folders: tests/data/imaging/<case>/ hold a few camera-like frames and expected.txt,
// one line per image: FILE single|multi COUNT followed by four corners (x y) per document.
// Every document must be found with its corners within 2 % of the frame diagonal.

#include "DetectEval.h"
#include "imaging/DocumentDetect.h"
#include "imaging/ImageBuffer.h"
#include "imaging/MultiDocument.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tsl {
namespace {

// Folders without expected.txt are skipped, so extra folders under the data root do no harm.
TEST(Blackbox, ImagingFolders) {
    const std::filesystem::path root = std::filesystem::path(TSL_TEST_DATA_DIR) / "imaging";
    ASSERT_TRUE(std::filesystem::is_directory(root));
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        std::ifstream expected(entry.path() / "expected.txt");
        if (!expected) {
            continue;
        }
        std::string line;
        while (std::getline(expected, line)) {
            std::istringstream in(line);
            std::string file, mode;
            size_t count = 0;
            // A line without the three leading fields, such as a blank one, is skipped rather than
            // failed.
            if (!(in >> file >> mode >> count)) {
                continue;
            }
            SCOPED_TRACE(entry.path().filename().string() + "/" + file);
            std::vector<std::vector<cv::Point2f>> truth(count);
            for (auto& t : truth) {
                for (int k = 0; k < 4; ++k) {
                    // If a line holds fewer corners than its count promises, the failed reads
                    // leave these at 0, so such corners become (0, 0).
                    float x = 0, y = 0;
                    in >> x >> y;
                    t.emplace_back(x, y);
                }
            }
            const cv::Mat img = LoadImageFile((entry.path() / file).string());
            ASSERT_FALSE(img.empty());
            std::vector<cv::RotatedRect> found;
            // Any mode word other than "multi" takes the single path, which yields at most one
            // rect, so a count above 1 there fails at the size check.
            if (mode == "multi") {
                FindDocumentRects(img, DetectionParams{}, found);
            } else {
                cv::RotatedRect r;
                Contour outline;
                if (FindDocumentRect(img, DetectionParams{}, r, outline)) {
                    found.push_back(r);
                }
            }
            ASSERT_EQ(found.size(), count);
            // For example, a 4000 x 3000 frame has a 5000-pixel diagonal, giving a 100-pixel
            // tolerance.
            const double tol = 0.02 * std::hypot(img.cols, static_cast<double>(img.rows));
            // Each true document is matched to its closest found rect; one rect may serve two
            // truths, and the count check above keeps extra rects out.
            for (const auto& t : truth) {
                double best = 1e9;
                for (const auto& r : found) {
                    best = std::min(best, synth::CornerError(RectCorners(r), t));
                }
                EXPECT_LE(best, tol);
            }
            ++checked;
        }
    }
    // This keeps a missing or empty data tree from passing without checking anything.
    EXPECT_GT(checked, 0);
}

} // namespace
} // namespace tsl
