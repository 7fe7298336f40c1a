/*
 * Decides, frame by frame, whether the view shows no page, a newly settled page, a page already
 * reported, or a page still moving. Step shrinks each frame and passes it to StepReduced.
 * StepReduced asks the presence test for a large page outline and compares the frame with earlier
 * frames through AreFramesSimilar. The three-slot history is shifted on every call, so each
 * verdict depends on the frames that came before.
 */
#include "imaging/NewDocument.h"

#include "imaging/DocumentDetect.h"

#include <opencv2/imgproc.hpp>

#include <new>
#include <vector>

namespace tsl {

const char* VerdictName(DocumentVerdict verdict) {
    switch (verdict) {
    case DocumentVerdict::NoDocument:
        return "NoDocument";
    case DocumentVerdict::NewDocument:
        return "NewDocument";
    case DocumentVerdict::OldDocument:
        return "OldDocument";
    case DocumentVerdict::Changing:
        return "Changing";
    }
    // Reached only for a value outside the four named verdicts.
    return "?";
}

// Compares areas only: a 640 by 480 frame has 307200 pixels, so a 400 by 300 outline gives about
// 0.39 and passes only when areaRatio is below that.
bool OutlineCoversFrame(const cv::RotatedRect& page, const cv::Size& frame, double areaRatio) {
    const double frameArea = static_cast<double>(frame.width) * frame.height;
    if (frameArea <= 0)
        return false;
    const double pageArea = static_cast<double>(page.size.width) * page.size.height;
    return pageArea / frameArea > areaRatio;
}

bool IsPageOutlinePresent(const cv::Mat& frame, double areaRatio) {
    if (frame.empty())
        return false;
    // OpenCV and allocation failures count as no page instead of escaping to the caller.
    try {
        cv::RotatedRect page;
        Contour outline;
        if (!FindDocumentRect(frame, DetectionParams{}, page, outline))
            return false;
        return OutlineCoversFrame(page, frame.size(), areaRatio);
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool AreFramesSimilar(const cv::Mat& a, const cv::Mat& b, double ratio, int threshold) {
    if (a.empty() || b.empty() || a.channels() != b.channels() || a.rows != b.rows ||
        a.cols != b.cols || a.depth() != b.depth())
        return false;
    try {
        // The difference of 8-bit samples is exact in 8 bits: |a - b| > threshold per channel,
        // then the union over the channels.
        cv::Mat diff;
        cv::absdiff(a, b, diff);
        cv::Mat mask;
        if (diff.channels() == 1) {
            mask = diff;
        } else {
            std::vector<cv::Mat> planes;
            cv::split(diff, planes);
            mask = planes[0];
            for (size_t c = 1; c < planes.size(); ++c)
                mask = cv::max(mask, planes[c]);
        }
        cv::threshold(mask, mask, threshold, 255, cv::THRESH_BINARY);
        if (mask.depth() != CV_8U)
            mask.convertTo(mask, CV_8U);
        std::vector<std::vector<cv::Point>> contours;
        // Only outer outlines are summed, and an isolated one-pixel change encloses no area.
        cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
        double area = 0;
        for (const auto& c : contours)
            area += cv::contourArea(c, false);
        return area <= ratio * a.rows * a.cols;
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

NewDocumentDetector::NewDocumentDetector()
    : presence_([](const cv::Mat& f) { return IsPageOutlinePresent(f); }) {}

// An empty test falls back to the default outline test, so presence_ is always callable.
NewDocumentDetector::NewDocumentDetector(PresenceTest presence) : presence_(std::move(presence)) {
    if (!presence_)
        presence_ = [](const cv::Mat& f) { return IsPageOutlinePresent(f); };
}

DocumentVerdict NewDocumentDetector::Step(const cv::Mat& frame) {
    cv::Mat reduced;
    if (!frame.empty()) {
        try {
            // A failed resize leaves reduced empty, which StepReduced reports as NoDocument.
            cv::resize(frame, reduced, cv::Size(), kScale, kScale, cv::INTER_LINEAR);
        } catch (const cv::Exception&) {
            reduced = cv::Mat();
        } catch (const std::bad_alloc&) {
            reduced = cv::Mat();
        }
    }
    return StepReduced(reduced);
}

DocumentVerdict NewDocumentDetector::StepReduced(const cv::Mat& reduced) {
    const bool present = !reduced.empty() && presence_(reduced);
    // Before the shift, history_[0] is the frame from three calls back and history_[1] the frame
    // from two calls back. The frame just before this one is not compared.
    const bool sameAsOlder = AreFramesSimilar(history_[0], reduced);
    const bool sameAsRecent = AreFramesSimilar(history_[1], reduced);
    history_[0] = history_[1];
    history_[1] = history_[2];
    history_[2] = reduced;
    // Take a still page from the first call on. Calls 0 and 1 meet empty slots and give Changing.
    // Call 2 matches frame 0 but not the empty older slot and gives NewDocument. Call 3 matches
    // frames 0 and 1 and gives OldDocument.
    if (present && !sameAsOlder && sameAsRecent)
        return DocumentVerdict::NewDocument;
    if (!present)
        return DocumentVerdict::NoDocument;
    if (sameAsOlder && sameAsRecent)
        return DocumentVerdict::OldDocument;
    return DocumentVerdict::Changing;
}

} // namespace tsl
