// Affine page correction and the text stamp.

#include "TestScenes.h"
#include "imaging/Deformation.h"
#include "imaging/DocumentDetect.h"
#include "imaging/Watermark.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tsl {
namespace {

TEST(SolveAffineLeastSquares, ExactForAffinePointsEmptyWhenDegenerate) {
    const std::vector<cv::Point2f> from{{0, 0}, {100, 0}, {100, 50}, {0, 50}};
    std::vector<cv::Point2f> to;
    for (const auto& p : from) {
        to.emplace_back(2 * p.x + 0.5f * p.y + 10, -0.3f * p.x + p.y + 7);
    }
    const cv::Mat a = SolveAffineLeastSquares(from, to);
    ASSERT_EQ(a.size(), cv::Size(3, 2));
    const double want[6] = {2, 0.5, 10, -0.3, 1, 7};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(a.at<double>(i / 3, i % 3), want[i], 1e-6);
    }
    // Least squares: one disturbed corner moves the fit, it does not break it.
    to[2].x += 4;
    EXPECT_FALSE(SolveAffineLeastSquares(from, to).empty());

    EXPECT_TRUE(SolveAffineLeastSquares({{0, 0}, {1, 1}, {2, 2}, {3, 3}}, to).empty());
    EXPECT_TRUE(SolveAffineLeastSquares(from, {{5, 5}, {5, 5}, {5, 5}, {5, 5}}).empty());
    EXPECT_TRUE(SolveAffineLeastSquares({{0, 0}, {1, 0}}, {{0, 0}, {1, 0}}).empty());
}

TEST(CorrectDeformation, ParallelogramBecomesUprightRectangle) {
    // A sheared page: a parallelogram.
    cv::Mat img(750, 1000, CV_8UC3, cv::Scalar(60, 80, 120));
    const std::vector<cv::Point> quad{{300, 150}, {680, 150}, {740, 620}, {360, 620}};
    cv::fillConvexPoly(img, quad, cv::Scalar(240, 240, 240), cv::LINE_AA);
    cv::Mat out;
    ASSERT_TRUE(CorrectDeformation(img, DetectionParams{}, 10, out));
    cv::RotatedRect r;
    Contour outline;
    ASSERT_TRUE(FindDocumentRect(img, DetectionParams{}, r, outline));
    const float w = std::fabs(r.angle) > 45 ? r.size.height : r.size.width;
    const float h = std::fabs(r.angle) > 45 ? r.size.width : r.size.height;
    EXPECT_NEAR(out.cols, w - 20, 2);
    EXPECT_NEAR(out.rows, h - 20, 2);
    // The page fills the output: desk only at the edges, if at all.
    cv::Mat grey;
    cv::cvtColor(out, grey, cv::COLOR_BGR2GRAY);
    const cv::Rect inner(out.cols / 10, out.rows / 10, out.cols * 8 / 10, out.rows * 8 / 10);
    EXPECT_EQ(cv::countNonZero(grey(inner) < 200), 0);

    // No document: false, out untouched.
    cv::Mat plain(300, 400, CV_8UC3, cv::Scalar(90, 90, 90)), keep(2, 2, CV_8UC1);
    const uchar* before = keep.data;
    EXPECT_FALSE(CorrectDeformation(plain, DetectionParams{}, 10, keep));
    EXPECT_EQ(keep.data, before);
    EXPECT_FALSE(CorrectDeformation(cv::Mat(), DetectionParams{}, 10, keep));

    // A negative trim acts as 5: two pixels wider than trim 10 would be... 10 more.
    cv::Mat out5;
    ASSERT_TRUE(CorrectDeformation(img, DetectionParams{}, -3, out5));
    EXPECT_EQ(out5.cols, out.cols + 10);
}

TEST(SetWatermark, RejectsOutOfRangeParameters) {
    struct Case {
        int mode, transparency, position, size;
        bool ok;
    };
    const Case cases[] = {{0, 0, 0, 20, true},   {0, 100, 4, 1, true},   {1, 50, 0, 20, false},
                          {0, -1, 0, 20, false}, {0, 101, 0, 20, false}, {0, 50, -1, 20, false},
                          {0, 50, 5, 20, false}, {0, 50, 0, 0, false},   {0, 50, 0, -5, false}};
    for (const Case& c : cases) {
        CWatermark w;
        EXPECT_EQ(w.SetWatermark("ABC", c.mode, c.transparency, c.position, c.size, 0xFF), c.ok)
            << c.mode << " " << c.transparency << " " << c.position << " " << c.size;
        EXPECT_EQ(w.Text().empty(), !c.ok);
    }
}

TEST(DrawWatermark, BlendsTextIntoImage) {
    const cv::Mat base(120, 400, CV_8UC3, cv::Scalar(255, 255, 255));
    CWatermark w;

    // Transparency 100 leaves the image unchanged.
    cv::Mat img = base.clone();
    ASSERT_TRUE(w.SetWatermark("2024/03/14-09:05:03", 0, 100, 0, 30, 0x0000FF));
    w.DrawWatermark(img);
    EXPECT_EQ(cv::countNonZero(cv::Mat(img != base).reshape(1)), 0);

    // Transparency 0: red text (colour 0x0000FF is red) painted in the top-left box only.
    img = base.clone();
    ASSERT_TRUE(w.SetWatermark("2024/03/14-09:05:03", 0, 0, 0, 30, 0x0000FF));
    w.DrawWatermark(img);
    const cv::Mat box = RenderTextBox("2024/03/14-09:05:03", 30, cv::Scalar(0, 0, 255));
    ASSERT_FALSE(box.empty());
    cv::Mat changed;
    cv::reduce(cv::Mat(img != base).reshape(1, img.rows), changed, 1, cv::REDUCE_MAX);
    int lastRow = -1;
    for (int y = 0; y < changed.rows; ++y) {
        if (changed.at<uchar>(y)) {
            lastRow = y;
        }
    }
    EXPECT_GE(lastRow, 5);
    EXPECT_LT(lastRow, box.rows);
    // Fully covered text pixels carry the text colour.
    bool pureRed = false;
    for (int y = 0; y < box.rows && !pureRed; ++y) {
        for (int x = 0; x < box.cols; ++x) {
            if (img.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 0, 255)) {
                pureRed = true;
                break;
            }
        }
    }
    EXPECT_TRUE(pureRed);

    // Grey image with a red watermark: stays grey, gets a darker stamp.
    cv::Mat grey(120, 400, CV_8UC1, cv::Scalar(255));
    w.DrawWatermark(grey);
    ASSERT_EQ(grey.type(), CV_8UC1);
    double minV;
    cv::minMaxLoc(grey, &minV);
    EXPECT_NEAR(minV, 76, 2); // red -> 0.299 x 255

    // Chinese text renders (not empty boxes of the Latin face's missing glyph).
    const cv::Mat cjk = RenderTextBox("中文水印", 40, cv::Scalar(0, 0, 0));
    ASSERT_FALSE(cjk.empty());
    EXPECT_GT(cv::countNonZero(cv::Mat(cjk.reshape(1) != 168)), 100);
}

TEST(DrawWatermark, PlacementAndClipping) {
    const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789";
    CWatermark w;
    // Longer than the image in every position: clipped, no out-of-bounds access.
    for (int pos = 0; pos <= 4; ++pos) {
        cv::Mat small(20, 50, CV_8UC3, cv::Scalar(255, 255, 255));
        ASSERT_TRUE(w.SetWatermark(text, 0, 0, pos, 60, 0x000000));
        w.DrawWatermark(small);
        EXPECT_EQ(small.size(), cv::Size(50, 20));
    }
    // Position 4 on an odd-sized image: the box starts at the integer-halved offsets.
    const cv::Mat box = RenderTextBox("X", 20, cv::Scalar(0, 0, 0));
    cv::Mat img(101, 201, CV_8UC3, cv::Scalar(255, 255, 255));
    ASSERT_TRUE(w.SetWatermark("X", 0, 0, 4, 20, 0x000000));
    w.DrawWatermark(img);
    cv::Mat diff = (img != cv::Scalar(255, 255, 255, 0));
    cv::Mat ch;
    cv::extractChannel(diff, ch, 0);
    const cv::Rect changed = cv::boundingRect(ch);
    const cv::Rect placed((201 - box.cols) / 2, (101 - box.rows) / 2, box.cols, box.rows);
    EXPECT_EQ(changed & placed, changed);
    // Bottom-right.
    img.setTo(cv::Scalar(255, 255, 255));
    ASSERT_TRUE(w.SetWatermark("X", 0, 0, 3, 20, 0x000000));
    w.DrawWatermark(img);
    cv::extractChannel(img != cv::Scalar(255, 255, 255, 0), ch, 0);
    const cv::Rect br = cv::boundingRect(ch);
    EXPECT_GE(br.x, 201 - box.cols);
    EXPECT_GE(br.y, 101 - box.rows);

    // Empty text, empty image, huge size: nothing drawn, no crash.
    cv::Mat empty;
    w.DrawWatermark(empty);
    CWatermark none;
    cv::Mat keep(10, 10, CV_8UC3, cv::Scalar::all(255));
    none.DrawWatermark(keep);
    EXPECT_EQ(cv::countNonZero(cv::Mat(keep.reshape(1) != 255)), 0);
    ASSERT_TRUE(w.SetWatermark("W", 0, 0, 0, 100000, 0));
    w.DrawWatermark(keep);
    ASSERT_TRUE(w.SetWatermark("\xff\xfe bad utf-8 \xe4", 0, 0, 0, 12, 0));
    w.DrawWatermark(keep);
}

TEST(DrawWatermark, MemoryIsBoundedByTheImageNotTheText) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address space limits do not combine with sanitizers";
#endif
    // 259 CJK characters at the largest size: a box of about 530000 x 2400 pixels (several
    // gigabytes) if it were made whole. Only the part inside a 1200 x 900 image may be.
    std::string text;
    for (int i = 0; i < 259; ++i) {
        text += "\xE6\xB0\xB4"; // 水
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) {
                pages = 0;
            }
            std::fclose(f);
        }
        const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (600u << 20);
        const rlimit rl{limit, limit};
        ::setrlimit(RLIMIT_AS, &rl);
        cv::Mat img(900, 1200, CV_8UC3, cv::Scalar(255, 255, 255));
        CWatermark w;
        if (!w.SetWatermark(text, 0, 0, 4, CWatermark::kMaxFontSize, 0)) {
            ::_exit(3);
        }
        const bool drawn = w.DrawWatermark(img);
        long dark = 0;
        for (int y = 0; y < img.rows; ++y) {
            for (int x = 0; x < img.cols; ++x) {
                dark += img.at<cv::Vec3b>(y, x)[0] < 128;
            }
        }
        ::_exit(drawn && dark > 10000 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the centre of the text must be drawn within 600 MB";
}

} // namespace
} // namespace tsl
