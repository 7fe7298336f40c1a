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
enum class Scene { SinglePage, SingleCard, SingleReceipt, SeveralCards, EmptyDesk };

struct FrameSpec {
    Scene scene = Scene::SinglePage;
    Desk desk = Desk::Wood;
    cv::Size size{2592, 1944};
    int documentCount = 1;     // SeveralCards: 2...4
    double maxAngle = 25;      // degrees either way
    double perspective = 0.01; // corner jitter as a share of the document size
    bool shadow = true;
    bool unevenLight = true;
    double noiseSigma = 3;
    int jpegQuality = 85; // 0 = no JPEG round trip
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

const char* DeskName(Desk desk);
const char* SceneName(Scene scene);

// Ground truth line: "<file> <scene> <desk> <n> x y x y x y x y ..." (four corners a document).
std::string TruthLine(const std::string& file, const Frame& frame);

} // namespace tsl::synth
