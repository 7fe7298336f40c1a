// Presence, similarity and the three-frame history of smart continuous shooting.

#include "imaging/NewDocument.h"

#include "TestScenes.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <string>
#include <vector>

namespace tsl {
namespace {

cv::Mat Grey(cv::Size size, int value = 128) {
    return cv::Mat(size, CV_8UC3, cv::Scalar::all(value));
}

// A square ring of `thickness` pixels whose outer edge encloses `share` of a w x h frame.
cv::Mat WithRing(const cv::Mat& base, double share, int thickness, int value) {
    cv::Mat out = base.clone();
    const int side = static_cast<int>(std::lround(std::sqrt(share * base.rows * base.cols)));
    // the contour runs through the outer pixel centres: its area is (side - 1)^2
    const cv::Rect r(10, 10, side + 1, side + 1);
    cv::rectangle(out, r, cv::Scalar::all(value), thickness);
    return out;
}

TEST(FramesSimilar, Table) {
    const cv::Size size(200, 150); // 30000 pixels, 5 % = 1500
    const cv::Mat base = Grey(size);
    cv::Mat speckled = base.clone();
    // isolated changed pixels every 4th pixel: a quarter of the frame changed, no area enclosed
    for (int y = 0; y < size.height; y += 2)
        for (int x = 0; x < size.width; x += 2)
            speckled.at<cv::Vec3b>(y, x) = {255, 255, 255};
    cv::Mat oneChannel = base.clone();
    oneChannel.forEach<cv::Vec3b>([](cv::Vec3b& p, const int*) { p[1] = 200; });
    cv::Mat faint = base.clone();
    faint += cv::Scalar(50, 50, 50); // exactly 50: not a change
    cv::Mat solidBlock = base.clone();
    solidBlock(cv::Rect(0, 0, 40, 40)) = cv::Scalar::all(0); // 39 x 39 enclosed = 5.07 %

    struct Case {
        const char* what;
        cv::Mat a, b;
        bool similar;
    };
    const std::vector<Case> cases = {
        {"identical", base, base.clone(), true},
        {"empty first", cv::Mat(), base, false},
        {"empty second", base, cv::Mat(), false},
        {"different size", base, Grey({200, 151}), false},
        {"different channels", base, cv::Mat(size, CV_8UC1, cv::Scalar(128)), false},
        {"thin ring around 6 %", base, WithRing(base, 0.06, 1, 255), false},
        {"thin ring around 4 %", base, WithRing(base, 0.04, 1, 255), true},
        {"isolated pixels", base, speckled, true},
        {"one channel changed everywhere", base, oneChannel, false},
        {"difference of exactly 50", base, faint, true},
        {"block just above 5 %", base, solidBlock, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AreFramesSimilar(c.a, c.b), c.similar) << c.what;
}

TEST(DocumentPresence, AreaRatioIsStrict) {
    const cv::Size frame(100, 100);
    // 20 x 20 = 400 = exactly 4 % of 10000
    EXPECT_FALSE(OutlineCoversFrame(cv::RotatedRect({50, 50}, {20, 20}, 0), frame, 0.04));
    EXPECT_TRUE(OutlineCoversFrame(cv::RotatedRect({50, 50}, {20, 20.1f}, 30), frame, 0.04));
    EXPECT_FALSE(OutlineCoversFrame(cv::RotatedRect({50, 50}, {20, 20}, 0), {0, 0}, 0.04));
}

TEST(DocumentPresence, OutlineFinderOnReducedFrames) {
    const cv::Size reduced(518, 388);
    const cv::Mat page = test::DeskWithPage(reduced, cv::RotatedRect({260, 190}, {250, 320}, 80));
    EXPECT_TRUE(IsPageOutlinePresent(page));
    EXPECT_FALSE(IsPageOutlinePresent(cv::Mat(reduced, CV_8UC3, cv::Scalar(60, 80, 120))));
    EXPECT_FALSE(IsPageOutlinePresent(cv::Mat()));
    // a small card: about 2 % of the frame
    const cv::Mat card = test::DeskWithPage(reduced, cv::RotatedRect({260, 190}, {60, 70}, 10));
    EXPECT_FALSE(IsPageOutlinePresent(card));
}

std::vector<DocumentVerdict> RunSteps(NewDocumentDetector& d, const std::vector<cv::Mat>& frames) {
    std::vector<DocumentVerdict> out;
    for (const cv::Mat& f : frames)
        out.push_back(d.Step(f));
    return out;
}

using V = DocumentVerdict;

TEST(NewDocumentDetector, DocumentInPlaceFromTheStart) {
    const cv::Mat frame =
        test::DeskWithPage({1296, 972}, cv::RotatedRect({650, 480}, {620, 800}, 90));
    NewDocumentDetector d;
    EXPECT_EQ(
        RunSteps(d, {frame, frame, frame, frame, frame}),
        (std::vector<V>{V::Changing, V::Changing, V::NewDocument, V::OldDocument, V::OldDocument}));
    // the history keeps the reduced frames
    EXPECT_EQ(d.History()[2].cols, 259);
}

TEST(NewDocumentDetector, SequenceWithAPresenceStub) {
    // presence from the frame's mean: bright = a page is there
    NewDocumentDetector d([](const cv::Mat& f) { return cv::mean(f)[0] > 150; });
    const cv::Mat desk = Grey({100, 80}, 60);
    const cv::Mat pageA = Grey({100, 80}, 220);
    cv::Mat pageB = pageA.clone();
    pageB(cv::Rect(10, 10, 60, 40)) = cv::Scalar::all(20); // a different page, still bright
    const cv::Mat empty;
    // desk, page A laid (moves once), rests, stays; replaced by B; taken away
    const std::vector<cv::Mat> frames = {desk,  desk,  desk,  pageA, pageA, pageA, pageA,
                                         pageB, pageB, pageB, pageB, desk,  empty, empty};
    const std::vector<V> expected = {V::NoDocument, V::NoDocument,  V::NoDocument,  V::Changing,
                                     V::Changing,   V::NewDocument, V::OldDocument, V::Changing,
                                     V::Changing,   V::NewDocument, V::OldDocument, V::NoDocument,
                                     V::NoDocument, V::NoDocument};
    // Step reduces each frame to 20 % first; StepReduced takes them as they are
    const std::vector<V> got = RunSteps(d, frames);
    NewDocumentDetector r([](const cv::Mat& f) { return cv::mean(f)[0] > 150; });
    std::vector<V> reduced;
    for (const cv::Mat& f : frames)
        reduced.push_back(r.StepReduced(f));
    EXPECT_EQ(reduced, expected);
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(r.History()[2].empty()); // the empty frame entered the history
}

TEST(NewDocumentDetector, EmptyFrameIsNoDocument) {
    NewDocumentDetector d;
    EXPECT_EQ(d.Step(cv::Mat()), V::NoDocument);
    EXPECT_TRUE(d.History()[2].empty());
}

} // namespace
} // namespace tsl
