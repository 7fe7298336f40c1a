// Detection quality on generated camera frames (every desk kind, turned and warped documents,
// uneven light, shadows, noise, JPEG), against a classic contour detector on the same frames.

#include "DetectEval.h"

#include <gtest/gtest.h>

namespace tsl::synth {
namespace {

TEST(DetectionQuality, GeneratedFramesBeatClassicDetector) {
    const QualityReport r = EvaluateDetection(8, 20240314);
    std::printf("%s", r.Text().c_str());
    for (const auto& f : r.failures) {
        std::printf("  %s\n", f.c_str());
    }
    EXPECT_GE(r.singleOurs.Rate(), 90.0);
    EXPECT_GE(r.emptyOurs.Rate(), 85.0);
    EXPECT_GE(r.cardsOurs.Rate(), 85.0);
    EXPECT_GT(r.singleOurs.passed, r.singleClassic.passed);
    // Pens, coins, shadows and wood grain are no documents in either mode.
    EXPECT_GE(r.emptyMulti.Rate(), 90.0);
    EXPECT_GE(r.emptyPresence.Rate(), 90.0);
    EXPECT_GE(r.documentPresence.Rate(), 90.0);
}

TEST(SynthFrames, SameSeedSameFrame) {
    FrameSpec setup;
    setup.size = {400, 300};
    setup.scene = Scene::SeveralCards;
    setup.documentCount = 3;
    const Frame a = MakeFrame(setup, 5);
    const Frame b = MakeFrame(setup, 5);
    ASSERT_EQ(a.documents.size(), b.documents.size());
    EXPECT_EQ(cv::norm(a.image, b.image, cv::NORM_INF), 0);
    EXPECT_EQ(a.documents.size(), 3u);
}

} // namespace
} // namespace tsl::synth
