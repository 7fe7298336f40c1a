#pragma once
// The image part of the three capture commands: the frames and settings taken on the window's
// thread (CaptureRequest), and GrabCaptureImages, which scales, crops and processes them into
// the images of one command. GrabCaptureImages runs on the capture worker.

#include "imaging/ImageBuffer.h"
#include "settings/SystemParams.h"

#include <opencv2/core.hpp>

#include <string>

namespace tsl {

struct CaptureRequest {
    CSystemParams settings; // copy taken when the command started

    // Document camera (path A): its current frame and, in rectangle mode, the user rectangle
    // in frame pixels.
    bool useDocument = false;
    cv::Mat docFrame;
    bool docRectMode = false;
    IntRect docRect;

    // Portrait camera (path B alone, path C in the dual view).
    bool usePortrait = false;
    bool dualView = false;
    cv::Mat portraitFrame;
    bool portraitRectMode = false;
    IntRect portraitRect;
    int portraitCapWidth = 0; // capability size at portraitResolutionIndex
    int portraitCapHeight = 0;
};

// Path A: the capture-size factors for a frame (fx for x, fy for y); both 1 when the capture
// size is not chosen yet (the frame is used unscaled).
void CaptureScale(const cv::Mat& frame, int docWidth, int docHeight, double& fx, double& fy);
// The user rectangle scaled into the resized frame: x by fx, y by fy, truncated.
IntRect ScaleCropRect(const IntRect& rect, double fx, double fy);
// A new image: D's rows above I's, as wide as the wider one, white beyond the narrower one;
// I's channel count.
cv::Mat StackAbove(const cv::Mat& top, const cv::Mat& bottom);

// The processed images of one command; empty when there is no frame.
ImageList GrabCaptureImages(const CaptureRequest& request);

} // namespace tsl
