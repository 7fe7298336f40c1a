// The several-documents finder's document rules and the presence test of smart shooting: pens,
// coins and wood grain are no documents, a card is found around its photo, cards lying edge to
// edge are parted, pale cards on a pale desk are found, a single card on a pale desk is found
// whole by the page finder, and hostile frames end quickly with nothing found.

#include "imaging/MultiDocument.h"
#include "DetectEval.h"
#include "SynthFrames.h"
#include "TestScenes.h"
#include "TimeLimit.h"
#include "imaging/DocumentDetect.h"
#include "imaging/DocumentPresence.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cmath>
#include <limits>

namespace tsl {
namespace {

const cv::Size kDesk(1296, 972);

cv::Mat WoodDesk(uint64_t seed) {
    synth::FrameSpec setup;
    setup.scene = synth::Scene::EmptyDesk;
    setup.desk = synth::Desk::Wood;
    setup.size = kDesk;
    return synth::MakeFrame(setup, seed).image;
}

void DrawCard(cv::Mat& img, const cv::RotatedRect& card, cv::Scalar colour) {
    cv::Point2f p[4];
    card.points(p);
    std::vector<cv::Point> poly;
    for (const auto& q : p) {
        poly.emplace_back(cvRound(q.x), cvRound(q.y));
    }
    cv::fillConvexPoly(img, poly, colour, cv::LINE_AA);
}

void DrawPen(cv::Mat& img, cv::Point a, cv::Point b) {
    cv::line(img, a, b, cv::Scalar(120, 40, 20), 22, cv::LINE_AA);
    cv::line(img, a + cv::Point(0, -4), b + cv::Point(0, -4), cv::Scalar(200, 150, 130), 3,
             cv::LINE_AA);
}

double BestCornerError(const std::vector<cv::RotatedRect>& found, const cv::RotatedRect& truth) {
    double best = std::numeric_limits<double>::infinity();
    for (const auto& r : found) {
        const auto a = RectCorners(r);
        const auto b = RectCorners(truth);
        for (int s = 0; s < 4; ++s) {
            double worst = 0;
            for (int i = 0; i < 4; ++i) {
                worst = std::max(worst, cv::norm(a[(i + s) % 4] - b[i]));
            }
            best = std::min(best, worst);
        }
    }
    return best;
}

bool PresentAtAFifth(const cv::Mat& frame) {
    cv::Mat small;
    cv::resize(frame, small, cv::Size(), 0.2, 0.2, cv::INTER_LINEAR);
    return IsDocumentPresent(small);
}

TEST(SeveralDocuments, PenCoinAndWoodGrainAreNoDocument) {
    for (uint64_t seed : {31u, 32u, 33u}) {
        SCOPED_TRACE(seed);
        cv::Mat desk = WoodDesk(seed);
        DrawPen(desk, {300, 250}, {760, 380});
        cv::circle(desk, {1000, 700}, 38, cv::Scalar(60, 150, 190), cv::FILLED, cv::LINE_AA);
        cv::circle(desk, {1000, 700}, 30, cv::Scalar(90, 190, 220), cv::FILLED, cv::LINE_AA);
        std::vector<cv::RotatedRect> rects;
        EXPECT_FALSE(FindDocumentRects(desk, DetectionParams{}, rects));
        EXPECT_TRUE(rects.empty());
        EXPECT_FALSE(IsDocumentPresent(desk));
        EXPECT_FALSE(PresentAtAFifth(desk));

        // The same desk with a card laid next to the pen: the card alone is found.
        const cv::RotatedRect card({420, 650}, {360, 227}, 12);
        DrawCard(desk, card, {232, 236, 238});
        ASSERT_TRUE(FindDocumentRects(desk, DetectionParams{}, rects));
        EXPECT_EQ(rects.size(), 1u);
        EXPECT_LT(BestCornerError(rects, card), 14);
        EXPECT_TRUE(IsDocumentPresent(desk));
        EXPECT_TRUE(PresentAtAFifth(desk));
    }
}

TEST(SeveralDocuments, CardIsFoundAroundItsPhoto) {
    cv::Mat mat(kDesk, CV_8UC3, cv::Scalar(45, 35, 35));
    const cv::RotatedRect cards[] = {{{360, 330}, {420, 265}, -8}, {{900, 640}, {420, 265}, 20}};
    for (const auto& card : cards) {
        DrawCard(mat, card, {225, 230, 235});
        // A dark photo close to one short side, most of the card's height.
        const float a = card.angle * static_cast<float>(CV_PI / 180);
        const cv::Point2f along(std::cos(a), std::sin(a));
        const cv::Point2f centre = card.center + along * (card.size.width * 0.28f);
        DrawCard(mat,
                 cv::RotatedRect(centre, {card.size.width * 0.34f, card.size.height * 0.82f},
                                 card.angle),
                 {70, 50, 60});
    }
    std::vector<cv::RotatedRect> rects;
    ASSERT_TRUE(FindDocumentRects(mat, DetectionParams{}, rects));
    ASSERT_EQ(rects.size(), 2u);
    for (const auto& card : cards) {
        EXPECT_LT(BestCornerError(rects, card), 14);
    }
    ImageList list;
    ASSERT_TRUE(CropDocuments(mat, DetectionParams{}, 10, list));
    EXPECT_EQ(list.size(), 2u);
}

TEST(SeveralDocuments, CardsLyingEdgeToEdgeAreParted) {
    struct Case {
        int count;
        float gap;
        float angle;
        bool stacked; // one above the other instead of side by side
    } cases[] = {{2, 2, 0, false}, {3, 0, 15, false}, {2, 1, -30, true}};
    const cv::Scalar tints[] = {{236, 228, 240}, {214, 238, 226}, {240, 236, 210}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.count << " cards, gap " << c.gap);
        cv::Mat desk(kDesk, CV_8UC3, cv::Scalar(70, 100, 130));
        const cv::Size2f size(300, 189);
        const float a = c.angle * static_cast<float>(CV_PI / 180);
        const cv::Point2f step =
            c.stacked ? cv::Point2f(-std::sin(a), std::cos(a)) * (size.height + c.gap)
                      : cv::Point2f(std::cos(a), std::sin(a)) * (size.width + c.gap);
        std::vector<cv::RotatedRect> cards;
        for (int k = 0; k < c.count; ++k) {
            const cv::Point2f centre = cv::Point2f(648, 486) + step * (k - (c.count - 1) / 2.0f);
            cards.emplace_back(centre, size, c.angle);
            DrawCard(desk, cards.back(), tints[k]);
        }
        std::vector<cv::RotatedRect> rects;
        ASSERT_TRUE(FindDocumentRects(desk, DetectionParams{}, rects));
        EXPECT_EQ(rects.size(), cards.size());
        for (const auto& card : cards) {
            EXPECT_LT(BestCornerError(rects, card), 16);
        }
    }
}

// Seams that are hard to see: cards whose tints differ by a few levels only, and cards not
// quite in line, so that the rectangle around them, measured on the reduced picture, lies a
// degree or so off their sides and the seam runs aslant in it.
TEST(SeveralDocuments, FaintOrSlantedSeamsPartCards) {
    struct Case {
        const char* what;
        cv::Scalar second; // tint of the second card; the first is (226, 230, 232)
        float turn;        // the second card's angle less the first's
        bool stacked;
    } cases[] = {{"a step of 7 levels in one channel", {226, 230, 225}, 0, false},
                 {"a step of 6 levels, one above the other", {232, 230, 232}, 0, true},
                 {"the second card turned by 2 degrees", {236, 224, 232}, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cv::Mat desk(kDesk, CV_8UC3, cv::Scalar(90, 60, 50));
        const cv::Size2f size(340, 214);
        const float angle = 12;
        const float a = angle * static_cast<float>(CV_PI / 180);
        const cv::Point2f along = c.stacked ? cv::Point2f(-std::sin(a), std::cos(a))
                                            : cv::Point2f(std::cos(a), std::sin(a));
        const float half = (c.stacked ? size.height : size.width) / 2;
        const cv::Point2f centre(648, 486);
        const cv::RotatedRect cards[] = {{centre - along * half, size, angle},
                                         {centre + along * half, size, angle + c.turn}};
        DrawCard(desk, cards[0], {226, 230, 232});
        DrawCard(desk, cards[1], c.second);
        cv::Mat noise(kDesk, CV_8UC3);
        cv::theRNG().state = 11;
        cv::randn(noise, 0, 2);
        desk += noise;
        std::vector<cv::RotatedRect> rects;
        ASSERT_TRUE(FindDocumentRects(desk, DetectionParams{}, rects));
        EXPECT_EQ(rects.size(), 2u);
        for (const auto& card : cards) {
            EXPECT_LT(BestCornerError(rects, card), 20);
        }
    }
}

// A generated page on a light desk with a hand's shadow over one corner: its strong edges left
// only a speck where the shadow's edge meets the page's, which lay well on edges and was taken
// for the page. The page finder's second look finds the page itself.
TEST(FindDocumentRect, SpeckOfStrongEdgesGivesWayToThePage) {
    const synth::Frame frame = synth::SceneFrame(synth::Scene::SinglePage, 43, 931001);
    ASSERT_EQ(frame.documents.size(), 1u);
    cv::RotatedRect r;
    Contour outline;
    ASSERT_TRUE(FindDocumentRect(frame.image, DetectionParams{}, r, outline));
    const double diagonal = std::hypot(frame.image.cols, frame.image.rows);
    EXPECT_LT(synth::CornerError(RectCorners(r), frame.documents.front().corners),
              0.015 * diagonal);
}

// Generated rows of cards that came out as one: the rectangle around them a little off their
// sides (on a wooden desk, two and three cards), a seam of nearly one colour on dark cloth,
// and a seam crossed by a shadow's edge.
TEST(SeveralDocuments, GeneratedCardsEdgeToEdgeAreParted) {
    const struct {
        uint64_t seed;
        int i;
    } frames[] = {{710001, 44}, {710001, 48}, {710013, 32}, {710014, 34}, {710010, 45}};
    const auto scene = synth::Scene::TouchingCards;
    for (const auto& f : frames) {
        const synth::Frame frame = synth::SceneFrame(scene, f.i, f.seed);
        std::vector<cv::RotatedRect> rects;
        FindDocumentRects(frame.image, DetectionParams{}, rects);
        EXPECT_EQ(rects.size(), frame.documents.size()) << f.seed << " frame " << f.i;
    }
}

// Generated rows of cards on a pale desk where only one card stood out and the pale ones
// beside it were lost: one pale card above a clear one, two in a row, and a row whose end
// lies in a hand's shadow.
TEST(SeveralDocuments, PaleCardsAgainstAClearOneAreFound) {
    const struct {
        uint64_t seed;
        int i;
    } frames[] = {{710010, 67}, {710011, 111}, {710011, 19}, {710012, 31}};
    const auto scene = synth::Scene::TouchingCards;
    for (const auto& f : frames) {
        const synth::Frame frame = synth::SceneFrame(scene, f.i, f.seed);
        std::vector<cv::RotatedRect> rects;
        FindDocumentRects(frame.image, DetectionParams{}, rects);
        ASSERT_EQ(rects.size(), frame.documents.size()) << f.seed << " frame " << f.i;
        // Each card is found in its place.
        for (const synth::Document& d : frame.documents) {
            double best = 0;
            for (const auto& r : rects) {
                best = std::max(best, synth::QuadIoU(RectCorners(r), d.corners));
            }
            EXPECT_GT(best, 0.8) << f.seed << " frame " << f.i;
        }
    }
}

// A card's own print may change its colour by a small, even step from border to border: a
// single card stays whole.
TEST(SeveralDocuments, CardWithAColouredBandStaysWhole) {
    cv::Mat desk(kDesk, CV_8UC3, cv::Scalar(90, 60, 50));
    const cv::RotatedRect card({648, 486}, {420, 265}, 10);
    DrawCard(desk, card, {226, 230, 232});
    DrawCard(desk,
             cv::RotatedRect(card.center + cv::Point2f(std::cos(0.1745f), std::sin(0.1745f)) * 105,
                             {210, 265}, 10),
             {226, 230, 224});
    std::vector<cv::RotatedRect> rects;
    ASSERT_TRUE(FindDocumentRects(desk, DetectionParams{}, rects));
    EXPECT_EQ(rects.size(), 1u);
}

TEST(SeveralDocuments, PaleCardsOnAPaleDeskFromTheirFaintEdgeAndShadow) {
    cv::Mat desk(kDesk, CV_8UC3, cv::Scalar(206, 210, 212));
    const cv::RotatedRect cards[] = {{{350, 300}, {380, 240}, 10}, {{900, 650}, {380, 240}, -25}};
    for (const auto& card : cards) {
        // A soft shadow a few pixels below the card, then the card a few levels above the desk.
        cv::Mat shadow = cv::Mat::zeros(kDesk, CV_8UC3);
        DrawCard(shadow, cv::RotatedRect(card.center + cv::Point2f(3, 5), card.size, card.angle),
                 cv::Scalar::all(9));
        cv::GaussianBlur(shadow, shadow, cv::Size(0, 0), 3);
        desk -= shadow;
        DrawCard(desk, card, {221, 224, 226});
    }
    cv::Mat noise(kDesk, CV_8UC3);
    cv::theRNG().state = 77;
    cv::randn(noise, 0, 2);
    desk += noise;
    std::vector<cv::RotatedRect> rects;
    ASSERT_TRUE(FindDocumentRects(desk, DetectionParams{}, rects));
    EXPECT_EQ(rects.size(), 2u);
    for (const auto& card : cards) {
        EXPECT_LT(BestCornerError(rects, card), 16);
    }
}

// Pale cards in the soft shadow of the camera arm and in the dim corner of uneven light: their
// outline shows on two or three sides only, yet each is a card.
TEST(SeveralDocuments, PaleCardsPartlyInShadowAreCounted) {
    for (const int i : {0, 20}) {
        const uint64_t seed = 3302;
        const auto scene = synth::Scene::PaleCards;
        const synth::Frame f = synth::SceneFrame(scene, i, seed);
        std::vector<cv::RotatedRect> rects;
        FindDocumentRects(f.image, DetectionParams{}, rects);
        EXPECT_EQ(rects.size(), f.documents.size()) << "frame " << i;
    }
}

// Pale cards a few grey levels above the desk, in its noise: the median filter spreads their
// sides over several pixels, which were taken for a shadow's ramp and left their outline in
// pieces (in one case still in pieces once they count); a pale card crossed by a shadow's band
// whose faint outline, a band of edges, lies beyond its sides; pale cards with a side lost in a
// shadow's ramp or lying against a paler card, and a pale card half in a shadow (its inside
// much like the desk around it). And the shadow of a hand's fingers on wood, whose sides spread
// alike, patches of wood between the shadows of fingers and a coin (the wood continues across
// one side), the shadows of fingers with the wood between them, a corner of wood cut off by a
// hand's shadow and the grain, a patch of wood between a pen and a hand's shadow, shadows'
// soft bands on dark cloth, and the end of a shadow's band on a light desk, whose soft edges
// become steps once the light is levelled (once a long light strip beside it): no card, for
// smart shooting either.
TEST(SeveralDocuments, PaleCardsWithSpreadSidesAreCountedFingerShadowsAreNot) {
    const struct {
        synth::Scene scene;
        uint64_t seed;
        int i;
    } frames[] = {
        {synth::Scene::PaleCards, 720001, 17},    {synth::Scene::PaleCards, 720002, 30},
        {synth::Scene::PaleCards, 720002, 53},    {synth::Scene::PaleCards, 720001, 14},
        {synth::Scene::PaleCards, 720003, 12},    {synth::Scene::PaleCards, 740012, 36},
        {synth::Scene::PaleCards, 740011, 55},    {synth::Scene::TouchingCards, 740011, 47},
        {synth::Scene::PaleCards, 740013, 2},     {synth::Scene::DeskObjects, 720001, 7},
        {synth::Scene::DeskObjects, 720001, 9},   {synth::Scene::DeskObjects, 720001, 47},
        {synth::Scene::DeskObjects, 720003, 3},   {synth::Scene::DeskObjects, 740001, 61},
        {synth::Scene::DeskObjects, 740002, 233}, {synth::Scene::DeskObjects, 740004, 91},
        {synth::Scene::DeskObjects, 740008, 141}, {synth::Scene::EmptyDesk, 861001, 6},
        {synth::Scene::EmptyDesk, 740003, 110},   {synth::Scene::EmptyDesk, 740004, 226},
        {synth::Scene::EmptyDesk, 745004, 19},    {synth::Scene::EmptyDesk, 745004, 47},
        {synth::Scene::EmptyDesk, 749998, 11}};
    for (const auto& f : frames) {
        const synth::Frame frame = synth::SceneFrame(f.scene, f.i, f.seed);
        std::vector<cv::RotatedRect> rects;
        FindDocumentRects(frame.image, DetectionParams{}, rects);
        EXPECT_EQ(rects.size(), frame.documents.size())
            << synth::SceneName(f.scene) << " " << f.seed << " frame " << f.i;
        if (frame.documents.empty()) {
            EXPECT_FALSE(PresentAtAFifth(frame.image))
                << synth::SceneName(f.scene) << " " << f.seed << " frame " << f.i;
        }
    }
}

// Outlines that fall apart: a pale card whose faint outline breaks into two corner pieces, pale
// cards cut where a shadow's edge crosses their border, cards edge to edge whose outer region
// picks up the desk's clutter, pale cards whose thin outline breaks in many places, a pale card
// and a row of cards edge to edge crossed by a shadow's band (their sides inside its soft edge
// were taken for the shadow's ramp), and pale cards on a light desk in a shadow's band whose
// outline stays broken there or joins the band's own edges (found on the levelled picture).
TEST(SeveralDocuments, CardsWithBrokenOutlinesAreCounted) {
    const struct {
        synth::Scene scene;
        uint64_t seed;
        int i;
    } frames[] = {{synth::Scene::PaleCards, 5151, 2},       {synth::Scene::PaleCards, 5151, 21},
                  {synth::Scene::PaleCards, 5151, 26},      {synth::Scene::TouchingCards, 5151, 27},
                  {synth::Scene::PaleCards, 20261, 12},     {synth::Scene::PaleCards, 20262, 10},
                  {synth::Scene::PaleCards, 51001, 4},      {synth::Scene::PaleCards, 51002, 1},
                  {synth::Scene::TouchingCards, 51001, 31}, {synth::Scene::PaleCards, 745001, 26},
                  {synth::Scene::PaleCards, 745001, 28},    {synth::Scene::PaleCards, 745001, 41},
                  {synth::Scene::PaleCards, 745002, 17}};
    for (const auto& f : frames) {
        const synth::Frame frame = synth::SceneFrame(f.scene, f.i, f.seed);
        std::vector<cv::RotatedRect> rects;
        FindDocumentRects(frame.image, DetectionParams{}, rects);
        EXPECT_EQ(rects.size(), frame.documents.size())
            << synth::SceneName(f.scene) << " " << f.seed << " frame " << f.i;
    }
}

// A single card on a pale desk: beside its own print and photo its border is faint, and the
// strong edges leave it in pieces. The page finder found nothing, or the photo with a corner of
// the card; it finds the card. A card whose outline stays open keeps its whole rectangle, not
// the photo inside.
TEST(FindDocumentRect, CardOnAPaleDeskIsFoundWhole) {
    const struct {
        uint64_t seed;
        int i;
    } frames[] = {{30002, 39}, {30004, 51}, {30007, 31}, {20262, 55}};
    const auto scene = synth::Scene::SingleCard;
    for (const auto& f : frames) {
        const synth::Frame frame = synth::SceneFrame(scene, f.i, f.seed);
        cv::RotatedRect r;
        Contour outline;
        ASSERT_TRUE(FindDocumentRect(frame.image, DetectionParams{}, r, outline))
            << f.seed << " frame " << f.i;
        EXPECT_LT(synth::CornerError(RectCorners(r), frame.documents[0].corners),
                  0.015 * std::hypot(frame.image.cols, frame.image.rows))
            << f.seed << " frame " << f.i;
        EXPECT_FALSE(outline.empty());
    }
}

TEST(DocumentPresence, PageFinderAndAreaRatio) {
    const cv::Mat page = test::DeskWithPage(kDesk, cv::RotatedRect({640, 480}, {600, 800}, 8));
    EXPECT_TRUE(IsDocumentPresent(page));
    EXPECT_TRUE(PresentAtAFifth(page));
    // A card covering about 2 % of the frame is not a document to shoot.
    const cv::Mat small = test::DeskWithPage(kDesk, cv::RotatedRect({640, 480}, {200, 126}, 8));
    EXPECT_FALSE(IsDocumentPresent(small));
    const cv::Mat plain(kDesk, CV_8UC3, cv::Scalar(60, 80, 120));
    EXPECT_FALSE(IsDocumentPresent(plain));
    // A hand's shadow: a soft dark shape on a plain desk.
    cv::Mat shadowed(kDesk, CV_8UC3, cv::Scalar(150, 160, 170));
    cv::Mat hand = cv::Mat::zeros(kDesk, CV_8UC3);
    cv::ellipse(hand, {500, 0}, {180, 420}, 10, 0, 360, cv::Scalar::all(60), cv::FILLED);
    cv::GaussianBlur(hand, hand, cv::Size(0, 0), 6);
    shadowed -= hand;
    EXPECT_FALSE(IsDocumentPresent(shadowed));
    EXPECT_FALSE(PresentAtAFifth(shadowed));
}

TEST(DocumentFinders, HostileFramesEndQuicklyWithNothingFound) {
    cv::Mat noise(1944, 2592, CV_8UC3);
    cv::theRNG().state = 5;
    cv::randu(noise, 0, 256);
    const struct {
        const char* what;
        cv::Mat image;
    } cases[] = {
        {"uniform", cv::Mat(1944, 2592, CV_8UC3, cv::Scalar(128, 128, 128))},
        {"pure noise", noise},
        {"1 px high", cv::Mat(1, 4000, CV_8UC3, cv::Scalar(200, 10, 10))},
        {"30000 px wide", cv::Mat(40, 30000, CV_8UC3, cv::Scalar(90, 90, 90))},
        {"16-bit", cv::Mat(600, 800, CV_16UC3, cv::Scalar::all(40000))},
        {"empty", cv::Mat()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto start = std::chrono::steady_clock::now();
        std::vector<cv::RotatedRect> rects;
        EXPECT_FALSE(FindDocumentRects(c.image, DetectionParams{}, rects));
        EXPECT_TRUE(rects.empty());
        EXPECT_FALSE(IsDocumentPresent(c.image));
        // The single-page finder takes whatever its edges enclose (on pure noise, a rectangle
        // of noise); it must only end quickly.
        cv::RotatedRect r;
        Contour outline;
        FindDocumentRect(c.image, DetectionParams{}, r, outline);
        ImageList list;
        EXPECT_FALSE(CropDocuments(c.image, DetectionParams{}, 10, list));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Tens of milliseconds on an idle machine; the bound only catches a search that runs
        // away, also on a machine busy with other builds.
        EXPECT_LT(seconds, test::TimeLimit(10.0));
    }
}

} // namespace
} // namespace tsl
