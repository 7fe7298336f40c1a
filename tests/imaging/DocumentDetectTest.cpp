// Page finder, region completion, upright extraction and the several-documents finder.

#include "imaging/DocumentDetect.h"
#include "TestScenes.h"
#include "imaging/MultiDocument.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace tsl {
namespace {

double WorstCornerDistance(const cv::RotatedRect& a, const cv::RotatedRect& b) {
    const auto pa = RectCorners(a);
    const auto pb = RectCorners(b);
    double best = std::numeric_limits<double>::infinity();
    for (int s = 0; s < 4; ++s) {
        double worst = 0;
        for (int i = 0; i < 4; ++i) {
            worst = std::max(
                worst, cv::norm(pa[static_cast<size_t>((i + s) % 4)] - pb[static_cast<size_t>(i)]));
        }
        best = std::min(best, worst);
    }
    return best;
}

const cv::Size kFrame(1000, 750);

TEST(FindDocumentRect, FindsTurnedPageOnDeskOfEveryKind) {
    struct Case {
        const char* name;
        cv::Scalar desk, paper;
        float angle;
    };
    const Case cases[] = {
        {"light page, brown desk", {60, 80, 120}, {240, 240, 240}, 12},
        {"dark page, light desk", {225, 225, 225}, {70, 70, 70}, -8},
        {"page, grey desk, upright", {120, 120, 120}, {235, 235, 235}, 0},
        {"page on near-white desk", {214, 218, 222}, {246, 246, 246}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::RotatedRect page({520, 370}, {420, 560}, c.angle);
        const cv::Mat img = test::DeskWithPage(kFrame, page, c.desk, c.paper);
        cv::RotatedRect found;
        Contour outline;
        ASSERT_TRUE(FindDocumentRect(img, DetectionParams{}, found, outline));
        EXPECT_LT(WorstCornerDistance(found, page), 0.015 * std::hypot(1000.0, 750.0));
        EXPECT_FALSE(outline.empty());
        for (const cv::Point& p : outline) {
            EXPECT_TRUE(p.x >= 0 && p.y >= 0 && p.x < kFrame.width && p.y < kFrame.height);
        }
    }
}

TEST(FindDocumentRect, PlainDeskAndSoftShadowAreNoDocument) {
    cv::Mat plain(kFrame, CV_8UC3, cv::Scalar(120, 130, 140));
    cv::RotatedRect r;
    Contour outline;
    EXPECT_FALSE(FindDocumentRect(plain, DetectionParams{}, r, outline));
    EXPECT_TRUE(DeskewAndCrop(plain, DetectionParams{}, 20).empty());

    // A broad soft shadow across an otherwise plain desk.
    cv::Mat shaded = plain.clone();
    cv::Mat gain(kFrame, CV_32F, cv::Scalar(1));
    cv::rectangle(gain, cv::Rect(300, 0, 400, 500), cv::Scalar(0.65), cv::FILLED);
    cv::GaussianBlur(gain, gain, cv::Size(0, 0), 40);
    std::vector<cv::Mat> ch;
    cv::split(shaded, ch);
    for (cv::Mat& c : ch) {
        c.convertTo(c, CV_32F);
        c = c.mul(gain);
        c.convertTo(c, CV_8U);
    }
    cv::merge(ch, shaded);
    EXPECT_FALSE(FindDocumentRect(shaded, DetectionParams{}, r, outline));
}

TEST(FindDocumentRect, CompletesPagesThatLeaveTheView) {
    cv::RotatedRect r;
    Contour outline;
    // Left and right edges leave the view at top and bottom: two full-height lines.
    {
        cv::Mat img(kFrame, CV_8UC3, cv::Scalar(50, 50, 50));
        cv::rectangle(img, cv::Rect(300, 0, 400, kFrame.height), cv::Scalar(240, 240, 240),
                      cv::FILLED);
        ASSERT_TRUE(FindDocumentRect(img, DetectionParams{}, r, outline));
        const cv::Rect box = r.boundingRect();
        EXPECT_NEAR(box.x, 300, 25);
        EXPECT_NEAR(box.x + box.width, 700, 25);
        EXPECT_GT(box.height, kFrame.height * 0.9);
    }
    // The page covers the view except a strip at the bottom: one full-width line in the lower
    // half, closed through the top corners.
    {
        cv::Mat img(kFrame, CV_8UC3, cv::Scalar(240, 240, 240));
        cv::rectangle(img, cv::Rect(0, 600, kFrame.width, 150), cv::Scalar(50, 50, 50), cv::FILLED);
        ASSERT_TRUE(FindDocumentRect(img, DetectionParams{}, r, outline));
        const cv::Rect box = r.boundingRect();
        EXPECT_LT(box.y, 25);
        EXPECT_NEAR(box.y + box.height, 600, 25);
        EXPECT_GT(box.width, kFrame.width * 0.9);
    }
    // The same line closer than 2 % of the larger side to the bottom edge is not used.
    {
        cv::Mat img(kFrame, CV_8UC3, cv::Scalar(240, 240, 240));
        cv::rectangle(img, cv::Rect(0, 740, kFrame.width, 10), cv::Scalar(50, 50, 50), cv::FILLED);
        EXPECT_FALSE(FindDocumentRect(img, DetectionParams{}, r, outline));
    }
}

TEST(RegionCompletion, HelpersRefuseWhatTheyCannotClose) {
    cv::Mat mask = cv::Mat::zeros(100, 100, CV_8U);
    const Contour line{{50, 1}, {50, 98}, {52, 98}, {52, 1}};
    EXPECT_FALSE(JoinFullHeightLines({line}, mask)); // needs two
    EXPECT_FALSE(JoinFullWidthLines({}, mask));
    EXPECT_FALSE(CloseSingleEdgeLine({line, line}, mask)); // needs exactly one
    cv::Mat empty;
    EXPECT_FALSE(JoinFullHeightLines({line, line}, empty));
    CloseCornerContour(empty, false, line); // nothing to draw into: no effect
    CloseCornerContour(mask, false, {});
    EXPECT_EQ(cv::countNonZero(mask), 0);

    // A piece in the top-left corner is closed through the corner.
    const Contour corner{{1, 1}, {40, 1}, {40, 2}, {2, 30}, {1, 30}};
    CloseCornerContour(mask, false, corner);
    EXPECT_EQ(mask.at<uchar>(5, 5), 255);
    EXPECT_EQ(mask.at<uchar>(60, 60), 0);
    // Erasing cuts the same corner out again.
    CloseCornerContour(mask, true, corner);
    EXPECT_EQ(mask.at<uchar>(5, 5), 0);
}

TEST(ExtractRotatedRect, TurnsUprightAndWhitensOutside) {
    cv::Mat img(200, 300, CV_8UC3, cv::Scalar(10, 20, 30));
    // Rectangle partly outside the image: the outside part is pure white.
    const cv::Mat out = ExtractRotatedRect(cv::RotatedRect({280, 100}, {100, 50}, 0), img);
    ASSERT_EQ(out.size(), cv::Size(100, 50));
    EXPECT_EQ(out.at<cv::Vec3b>(25, 10), cv::Vec3b(10, 20, 30));
    EXPECT_EQ(out.at<cv::Vec3b>(25, 95), cv::Vec3b(255, 255, 255));

    // 80 degrees: width and height swap roles and the cut is upright (turned by -10).
    const cv::Mat turned = ExtractRotatedRect(cv::RotatedRect({150, 100}, {60, 120}, 80), img);
    EXPECT_EQ(turned.rows, 60);
    EXPECT_EQ(turned.cols, 120);

    // Wholly outside: all white; degenerate sizes and an empty image: empty.
    const cv::Mat away = ExtractRotatedRect(cv::RotatedRect({5000, 5000}, {20, 10}, 0), img);
    ASSERT_FALSE(away.empty());
    EXPECT_EQ(cv::countNonZero(cv::Mat(away.reshape(1) != 255)), 0);
    EXPECT_TRUE(ExtractRotatedRect(cv::RotatedRect({10, 10}, {0, 10}, 0), img).empty());
    EXPECT_TRUE(ExtractRotatedRect(cv::RotatedRect({10, 10}, {10, 10}, 0), cv::Mat()).empty());

    const cv::Mat grey(50, 50, CV_8UC1, cv::Scalar(7));
    EXPECT_EQ(ExtractRotatedRect(cv::RotatedRect({25, 25}, {20, 10}, 30), grey).type(), CV_8UC1);
}

TEST(DeskewAndCrop, CutsThePageUprightWithTrim) {
    const cv::RotatedRect page({500, 380}, {400, 560}, 10);
    cv::Mat img = test::DeskWithPage(kFrame, page);
    // A dark mark near the page's top-left corner shows which way is up.
    cv::circle(img, cv::Point(380, 170), 12, cv::Scalar(0, 0, 0), cv::FILLED);
    const cv::Mat before = img.clone();
    const cv::Mat cut = DeskewAndCrop(img, DetectionParams{}, 20);
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cv::countNonZero(cv::Mat(img != before).reshape(1)), 0); // input untouched
    EXPECT_NEAR(cut.cols, 400 - 40, 20);
    EXPECT_NEAR(cut.rows, 560 - 40, 20);
    cv::Mat grey;
    cv::cvtColor(cut, grey, cv::COLOR_BGR2GRAY);
    cv::Point darkest;
    cv::minMaxLoc(grey, nullptr, nullptr, &darkest);
    EXPECT_LT(darkest.x, cut.cols / 2);
    EXPECT_LT(darkest.y, cut.rows / 2);
    // Most of the cut is paper.
    EXPECT_GT(cv::mean(grey)[0], 200);

    // A negative trim enlarges instead of trimming.
    const cv::Mat wide = DeskewAndCrop(img, DetectionParams{}, -10);
    EXPECT_NEAR(wide.cols, cut.cols + 60, 4);
}

TEST(DeskewAndCrop, SmallDocumentIsNotTrimmed) {
    // About 4 % of the frame: below the 8 % share, the cut keeps its border.
    const cv::RotatedRect card({500, 375}, {220, 140}, 0);
    const cv::Mat img = test::DeskWithPage(kFrame, card);
    cv::RotatedRect r;
    Contour outline;
    ASSERT_TRUE(FindDocumentRect(img, DetectionParams{}, r, outline));
    const cv::Mat cut = DeskewAndCrop(img, DetectionParams{}, 20);
    const cv::Mat whole = ExtractRotatedRect(r, img);
    EXPECT_EQ(cut.size(), whole.size());
}

TEST(DocumentFinders, BadInputGivesDefinedResults) {
    const cv::Mat inputs[] = {
        cv::Mat(),
        cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(9)),
        cv::Mat(1, 500, CV_8UC3, cv::Scalar::all(9)),
        cv::Mat(500, 1, CV_8UC1, cv::Scalar::all(9)),
        cv::Mat(3, 3, CV_8UC1, cv::Scalar::all(200)),
        test::DeskWithPage({400, 300}, cv::RotatedRect({200, 150}, {200, 150}, 5)),
        cv::Mat(300, 400, CV_8UC4, cv::Scalar(0, 0, 0, 255)),
        cv::Mat(300, 400, CV_16UC3, cv::Scalar::all(1000)),
    };
    for (const cv::Mat& img : inputs) {
        SCOPED_TRACE(::testing::Message() << img.cols << "x" << img.rows << " type " << img.type());
        cv::RotatedRect r;
        Contour outline;
        FindDocumentRect(img, DetectionParams{}, r, outline);
        FindDocumentRect(img, DetectionParams{4, 2, 8.0, 0.01}, r, outline); // odd parameters
        DeskewAndCrop(img, DetectionParams{}, 20);
        std::vector<cv::RotatedRect> rects;
        FindDocumentRects(img, DetectionParams{}, rects);
        ImageList list{cv::Mat(2, 2, CV_8UC1)};
        if (!CropDocuments(img, DetectionParams{}, 10, list)) {
            EXPECT_TRUE(list.empty());
        }
    }
    cv::RotatedRect r;
    Contour outline;
    EXPECT_FALSE(FindDocumentRect(cv::Mat(), DetectionParams{}, r, outline));
}

TEST(FindDocumentRects, OneRectanglePerCardAndOverlapsMerged) {
    cv::Mat img(kFrame, CV_8UC3, cv::Scalar(60, 80, 120));
    const cv::RotatedRect cards[] = {
        {{200, 200}, {240, 150}, 10}, {{700, 180}, {240, 150}, -20}, {{450, 560}, {240, 150}, 35}};
    for (const auto& c : cards) {
        cv::Mat with = test::DeskWithPage(kFrame, c);
        cv::Mat mask;
        cv::inRange(with, cv::Scalar(240, 240, 240), cv::Scalar(240, 240, 240), mask);
        with.copyTo(img, mask);
    }
    std::vector<cv::RotatedRect> rects;
    ASSERT_TRUE(FindDocumentRects(img, DetectionParams{}, rects));
    ASSERT_EQ(rects.size(), 3u);
    for (const auto& c : cards) {
        double best = 1e9;
        for (const auto& r : rects) {
            best = std::min(best, WorstCornerDistance(r, c));
        }
        EXPECT_LT(best, 25);
    }
    ImageList list;
    ASSERT_TRUE(CropDocuments(img, DetectionParams{}, 10, list));
    EXPECT_EQ(list.size(), 3u);

    // A card lying on a larger sheet: its box lies wholly within the sheet's, so one document.
    cv::Mat stacked = test::DeskWithPage(kFrame, cv::RotatedRect({500, 375}, {500, 400}, 0));
    cv::rectangle(stacked, cv::Rect(420, 300, 200, 120), cv::Scalar(90, 40, 40), cv::FILLED);
    ASSERT_TRUE(FindDocumentRects(stacked, DetectionParams{}, rects));
    EXPECT_EQ(rects.size(), 1u);

    // Nothing under the camera.
    const cv::Mat plain(kFrame, CV_8UC3, cv::Scalar(60, 80, 120));
    EXPECT_FALSE(FindDocumentRects(plain, DetectionParams{}, rects));
    EXPECT_TRUE(rects.empty());
}

} // namespace
} // namespace tsl
