#pragma once
// Is there a document under the camera, and has a new one just come to rest? Smart continuous
// shooting asks this of a live frame every 800 ms.
//
// Every test runs on the frame reduced to 20 %. A document is present when the page outline of
// the processing chain encloses more than 4 % of the frame. Two frames are similar when the
// regions enclosed by pixels that changed by more than 50 in some channel cover at most 5 % of
// the frame. A three-frame history turns the two tests into a verdict: a new document is one
// that differs from the frame three steps back and has been still since the frame two steps back.

#include <opencv2/core.hpp>

#include <array>
#include <functional>

namespace tsl {

enum class DocumentVerdict { NoDocument, NewDocument, OldDocument, Changing };

const char* VerdictName(DocumentVerdict verdict);

// Presence from a page rectangle: its width x height over the frame's rows x columns is above
// `areaRatio` (equal is not).
bool OutlineCoversFrame(const cv::RotatedRect& page, const cv::Size& frame, double areaRatio);

// The page outline of the processing chain (smoothing 9, gradient 3, working scale 0.2, factor
// 8.0) on `frame`, then OutlineCoversFrame. False for an empty frame or when no page is found.
bool IsPageOutlinePresent(const cv::Mat& frame, double areaRatio = 0.04);

// False when either frame is empty or they differ in size or channel count; otherwise true when
// the external contours of the changed pixels (difference above `threshold` in any channel)
// enclose at most ratio x rows x columns.
bool AreFramesSimilar(const cv::Mat& a, const cv::Mat& b, double ratio = 0.05, int threshold = 50);

class NewDocumentDetector {
public:
    // The presence test run on each reduced frame; IsPageOutlinePresent unless replaced (the
    // shape-checked IsDocumentPresent of imaging/DocumentPresence.h fits here).
    using PresenceTest = std::function<bool(const cv::Mat& reducedFrame)>;

    static constexpr double kScale = 0.2;

    NewDocumentDetector();
    explicit NewDocumentDetector(PresenceTest presence);

    // One step on a full-size camera frame (may be empty: no picture yet). Never throws.
    DocumentVerdict Step(const cv::Mat& frame);
    // The same for a frame already reduced to 20 % (tests, callers that reduce themselves).
    DocumentVerdict StepReduced(const cv::Mat& reduced);

    const std::array<cv::Mat, 3>& History() const { return history_; }

private:
    PresenceTest presence_;
    std::array<cv::Mat, 3> history_; // oldest first
};

} // namespace tsl
