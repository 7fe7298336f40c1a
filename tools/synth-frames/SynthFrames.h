#pragma once
// Synthetic document-camera frames: pages, ID cards and receipts on desks of several kinds,
// turned, slightly perspective-warped, under uneven light and a shadow, with sensor noise and
// JPEG artefacts. Every frame comes with the corners of its documents.

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace tsl::synth {

enum class Desk { Wood, GreyLaminate, DarkCloth, LightDesk };
// DeskObjects: an empty desk with pens, coins and a hand's hard shadow (no document).
// PaleCards: near-white cards on a near-white desk, told apart only by a faint edge and shadow.
// PhotoCards: cards with a large dark photo close to their edge, on a dark desk.
// TouchingCards: cards lying edge to edge in a row, a few pixels apart at most.
enum class Scene {
    SinglePage,
    SingleCard,
    SingleReceipt,
    SeveralCards,
    EmptyDesk,
    DeskObjects,
    PaleCards,
    PhotoCards,
    TouchingCards
};

// Every scene, in the order the tools and the evaluation go through them.
std::vector<Scene> AllScenes();

// True for the scenes with two or more documents.
bool IsMultiScene(Scene scene);

struct FrameSpec {
    Scene scene = Scene::SinglePage;
    Desk desk = Desk::Wood;
    cv::Size size{2592, 1944};
    int documentCount = 1;     // several-card scenes: 2...4 (TouchingCards: 2...3)
    double maxAngle = 25;      // degrees either way
    double perspective = 0.01; // corner jitter as a share of the document size
    bool shadow = true;
    bool unevenLight = true;
    double noiseSigma = 3;
    int jpegQuality = 85; // 0 = no JPEG round trip
    double blurSigma = 0; // defocus before noise and JPEG
    // Single documents: a picture printed on the document's face (a barcode), its top-left
    // corner at `stickerAt` (a share of the face's width and height). Not drawn when empty or
    // when it does not fit.
    cv::Mat sticker;
    cv::Point2d stickerAt{0.5, 0.5};
};

struct Document {
    // Corners in frame pixels, in the document's own order: top-left, top-right, bottom-right,
    // bottom-left.
    std::vector<cv::Point2f> corners;
};

struct Frame {
    cv::Mat image; // CV_8UC3
    std::vector<Document> documents;
    FrameSpec setup;
};

// One frame, fully determined by `setup` and `seed`.
Frame MakeFrame(const FrameSpec& setup, uint64_t seed);

// A varied setup for index i of an evaluation set of the given scene (desk, size, angles).
FrameSpec VariedSpec(Scene scene, int i, uint64_t seed);

// The seed of frame i of the given scene in an evaluation set of `seed`: the quality tool and
// the frame writer number their frames alike, so a frame they name can be made again.
uint64_t FrameSeed(Scene scene, int i, uint64_t seed);

// Frame i of the given scene in an evaluation set of `seed`, at its varied size.
Frame SceneFrame(Scene scene, int i, uint64_t seed);

const char* DeskName(Desk desk);
const char* SceneName(Scene scene);

// Ground truth line: "<file> <scene> <desk> <n> x y x y x y x y ..." (four corners a document).
std::string TruthLine(const std::string& file, const Frame& frame);

} // namespace tsl::synth
