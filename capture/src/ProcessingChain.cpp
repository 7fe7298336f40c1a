/*
 * Turns one camera frame into the finished page images of a capture. ProcessFrame accepts only
 * non-empty 8-bit frames with one, three or four channels, turning four into three, and Crop then
 * yields zero or more images according to the crop mode. Each image is made grey or
 * black-and-white as the colour mode asks. Images that are not black-and-white get paper-white
 * normalisation and optional shadow removal, and a watermark is stamped when one is asked for.
 * Results reach the caller's list only after every step has finished, so a return of 1 leaves that
 * list as it was.
 */
#include "capture/ProcessingChain.h"

#include "imaging/Deformation.h"
#include "imaging/DocumentDetect.h"
#include "imaging/Enhance.h"
#include "imaging/MultiDocument.h"
#include "imaging/Watermark.h"

#include <opencv2/imgproc.hpp>

#include <new>

namespace tsl {

namespace {

// Appends to list rather than replacing it. Each automatic branch falls back to a clone of the
// whole frame when its detector fails, while the user rectangle mode adds nothing when the
// rectangle is empty or lies outside the frame.
void Crop(const CSystemParams& settings, const cv::Mat& frame, ImageList& list) {
    // Detection parameters shared by every automatic crop of a capture.
    const DetectionParams params;
    switch (settings.cropMode) {
    case CropMode::Automatic:
        if (settings.multiDocCrop) {
            ImageList found;
            if (CropDocuments(frame, params, params.multiTrim, found)) {
                list.insert(list.end(), found.begin(), found.end());
            } else {
                list.push_back(frame.clone());
            }
        } else if (settings.correctDeformation) {
            cv::Mat r;
            if (!CorrectDeformation(frame, params, params.multiTrim, r)) {
                r = frame.clone();
            }
            list.push_back(r);
        } else {
            cv::Mat r = DeskewAndCrop(frame, params, params.singleTrim);
            if (r.empty()) {
                r = frame.clone();
            }
            list.push_back(r);
        }
        break;
    case CropMode::UserRect: {
        const Rect& rc = settings.captureCropRect;
        // Width and height in 64 bits: a rectangle of extreme coordinates must not wrap.
        const long long w = static_cast<long long>(rc.right) - rc.left;
        const long long h = static_cast<long long>(rc.bottom) - rc.top;
        // When both sides are positive and within this bound, the rectangle goes to CropToRect
        // exactly as stored, even if it reaches past the frame edges.
        if (w > 0 && h > 0 && w <= frame.cols * 4LL + 4 && h <= frame.rows * 4LL + 4) {
            CropToRect(frame, list, rc.left, rc.top, static_cast<int>(w), static_cast<int>(h));
        } else if (w > 0 && h > 0) {
            // Larger than the frame on some side: clamp first, the result is the same.
            const int x0 = std::max(rc.left, 0);
            const int y0 = std::max(rc.top, 0);
            const long long x1 = std::min<long long>(rc.left + w, frame.cols);
            const long long y1 = std::min<long long>(rc.top + h, frame.rows);
            // A rectangle wholly outside the frame leaves x1 <= x0 or y1 <= y0, and nothing is
            // added.
            if (x1 > x0 && y1 > y0) {
                CropToRect(frame, list, x0, y0, static_cast<int>(x1 - x0),
                           static_cast<int>(y1 - y0));
            }
        }
        break;
    }
    // Any other crop mode passes the whole frame through as a copy.
    default:
        list.push_back(frame.clone());
        break;
    }
}

} // namespace

// Gives 0.5 for a profile whose document camera has exactly this vendor and product id pair and
// 0.4 for every other profile. It is used as the last argument of BinariseDocument.
double BinariseFactorFor(const CameraProfile& profile) {
    return (profile.docVendorId == "1772" && profile.docProductId == "1012") ? 0.5 : 0.4;
}

int ProcessFrame(const CSystemParams& settings, const cv::Mat& input, ImageList& out,
                 bool* watermarkMissed) {
    if (input.empty() || input.depth() != CV_8U) {
        return 1;
    }
    try {
        cv::Mat frame = input;
        // cvtColor writes a new BGR image into frame. With one or three channels, frame keeps
        // sharing the input's pixels.
        if (input.channels() == 4) {
            cv::cvtColor(input, frame, cv::COLOR_BGRA2BGR);
        } else if (input.channels() != 1 && input.channels() != 3) {
            return 1;
        }

        ImageList list;
        Crop(settings, frame, list);

        const ColorMode colour = settings.colorMode;
        for (cv::Mat& image : list) {
            if (colour == ColorMode::Grey) {
                image = ToGrey(image);
            } else if (colour == ColorMode::BlackWhite) {
                // If binarisation yields nothing, the image falls back to plain grey, so noise
                // removal and border clearing still run on that grey image.
                cv::Mat bw = BinariseDocument(image, 21, 301, BinariseFactorFor(settings.profile));
                if (bw.empty()) {
                    bw = ToGrey(image);
                }
                if (settings.noiseSize > 0) {
                    RemoveNoise(bw, settings.noiseSize);
                }
                ClearBorderBlack(bw);
                image = bw;
            }
        }
        if (colour != ColorMode::BlackWhite) {
            CImageProcess process;
            for (cv::Mat& image : list) {
                cv::Mat normalised;
                process.NormalisePaperWhite(image, normalised, 240);
                image = normalised;
            }
        }
        if (colour != ColorMode::BlackWhite && settings.removeShadow) {
            CImageProcess process;
            for (cv::Mat& image : list) {
                cv::Mat lifted;
                process.RemoveShadow(image, lifted, 50);
                image = lifted;
            }
        }
        if (settings.dateMark || settings.customMark) {
            // A watermark that cannot be drawn never costs the image: it is kept unstamped and
            // the caller is told.
            for (cv::Mat& image : list) {
                // A fresh CWatermark is set up for each image, and DrawWatermark runs only if
                // SetWatermark succeeded.
                CWatermark mark;
                const std::string text = settings.BuildWatermarkText();
                const bool drawn =
                    mark.SetWatermark(text, 0, settings.markTransparency,
                                      ModeNumber(settings.markPosition), settings.markSize,
                                      static_cast<uint32_t>(settings.markColor)) &&
                    mark.DrawWatermark(image);
                // watermarkMissed may be null. It is only ever set to true here, so the caller
                // must start it at false.
                if (!drawn && watermarkMissed) {
                    *watermarkMissed = true;
                }
            }
        }
        // Reached only when no step threw.
        out.insert(out.end(), list.begin(), list.end());
        return 0;
    } catch (const cv::Exception&) {
        return 1;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

} // namespace tsl
