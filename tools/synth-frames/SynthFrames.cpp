/*
 * Builds synthetic camera frames of documents lying on a desk. A textured desk image is made
 * first; then document faces are drawn as flat images, warped into turned and jittered
 * quadrilaterals and blended in; finally light, blur, noise and a JPEG round trip are applied to
 * the whole frame. MakeFrame drives this pipeline, VariedSpec chooses per-frame settings from a
 * scene, index and seed, and SceneFrame joins both through FrameSeed so a given (scene, index,
 * seed) repeats. Randomness comes from a local mt19937_64 passed by reference and from OpenCV's
 * thread generator, both seeded in MakeFrame, so the order of draws decides the result. The
 * corners of every pasted document are kept in frame.documents in paste order, and TruthLine
 * writes them out.
 */
#include "SynthFrames.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>

namespace tsl::synth {

namespace {

using Rng = std::mt19937_64;

// A fresh distribution is built on each call, so every call takes its draws from rng in call
// order; the range is half-open [a, b).
double Uniform(Rng& rng, double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(rng);
}
// Both ends are included, so UniformInt(rng, 0, 1) is a coin flip.
int UniformInt(Rng& rng, int a, int b) {
    return std::uniform_int_distribution<int>(a, b)(rng);
}

// Smooth random field in [0, 1] of the given size: blurred noise at a coarse grid.
cv::Mat SmoothField(Rng& rng, cv::Size size, int cells) {
    cv::Mat coarse(std::max(2, cells * size.height / std::max(1, size.width)), std::max(2, cells),
                   CV_32F);
    for (int y = 0; y < coarse.rows; ++y) {
        for (int x = 0; x < coarse.cols; ++x) {
            coarse.at<float>(y, x) = static_cast<float>(Uniform(rng, 0, 1));
        }
    }
    cv::Mat field;
    cv::resize(coarse, field, size, 0, 0, cv::INTER_CUBIC);
    return field;
}

// Fills a frame-sized BGR image with one of four desk textures. Each case draws from rng a
// different number of times, so the desk type shifts every later draw in MakeFrame.
cv::Mat MakeDesk(Rng& rng, Desk desk, cv::Size size) {
    cv::Mat img(size, CV_8UC3);
    switch (desk) {
    case Desk::Wood: {
        // Grain: stretched noise along a random direction, in browns.
        const cv::Vec3d base(Uniform(rng, 40, 70), Uniform(rng, 80, 110), Uniform(rng, 120, 160));
        // Coarse grain grid with cells 8 pixels tall and 64 wide once upsampled, giving streaks
        // stretched along x; for 2592x1944 the grid is 245 rows by 42 columns.
        cv::Mat n(size.height / 8 + 2, size.width / 64 + 2, CV_32F);
        cv::randu(n, 0, 1);
        cv::Mat grain;
        cv::resize(n, grain, size, 0, 0, cv::INTER_CUBIC);
        cv::Mat fine(size.height / 2 + 1, size.width / 16 + 1, CV_32F);
        cv::randu(fine, 0, 1);
        cv::Mat fineUp;
        cv::resize(fine, fineUp, size, 0, 0, cv::INTER_LINEAR);
        // Chooses whether the sine ripple bands vary along x or along y; the stretched noise stays
        // horizontal either way.
        const bool transpose = UniformInt(rng, 0, 1) == 1;
        for (int y = 0; y < size.height; ++y) {
            const float* g = grain.ptr<float>(y);
            const float* f = fineUp.ptr<float>(y);
            cv::Vec3b* p = img.ptr<cv::Vec3b>(y);
            for (int x = 0; x < size.width; ++x) {
                // Brightness factor of about 0.67 to 1.30 (0.75 plus up to 0.35 grain, 0.12 fine
                // noise and a ±0.08 ripple); saturate_cast clamps the product to 0..255.
                const double v = 0.75 + 0.35 * g[x] + 0.12 * f[x] +
                                 0.08 * std::sin((transpose ? x : y) * 0.05 + 6 * g[x]);
                for (int c = 0; c < 3; ++c) {
                    p[x][c] = cv::saturate_cast<uchar>(base[c] * v);
                }
            }
        }
        break;
    }
    case Desk::GreyLaminate: {
        const double g = Uniform(rng, 110, 160);
        // BGR order: blue slightly above and red slightly below green, a faintly cool grey.
        img.setTo(cv::Scalar(g + 3, g, g - 2));
        cv::Mat speck(size, CV_8UC3);
        cv::randn(speck, 0, 6);
        cv::Mat blurred;
        // A 3x3 blur softens the speckle before it is added; the 8-bit addition saturates at 255.
        cv::GaussianBlur(speck, blurred, cv::Size(3, 3), 0);
        img += blurred;
        break;
    }
    case Desk::DarkCloth: {
        const cv::Vec3d base(Uniform(rng, 30, 70), Uniform(rng, 20, 40), Uniform(rng, 15, 35));
        for (int y = 0; y < size.height; ++y) {
            cv::Vec3b* p = img.ptr<cv::Vec3b>(y);
            for (int x = 0; x < size.width; ++x) {
                // Alternating 3x3-pixel blocks, 8% darker or lighter, give a checkered weave.
                const double weave = ((x / 3 + y / 3) % 2) ? 1.08 : 0.92;
                for (int c = 0; c < 3; ++c) {
                    p[x][c] = cv::saturate_cast<uchar>(base[c] * weave);
                }
            }
        }
        break;
    }
    case Desk::LightDesk: {
        const double g = Uniform(rng, 200, 222);
        // BGR order: blue lowered by 4 to 12 and red raised by 2, a warm off-white.
        img.setTo(cv::Scalar(g - Uniform(rng, 4, 12), g - 2, g + 2));
        cv::Mat speck(size, CV_8UC3);
        cv::randn(speck, 0, 3);
        img += speck;
        break;
    }
    }
    return img;
}

// SingleCard and every multi-card scene count as card scenes; MakeFace handles PaleCards and
// PhotoCards before it reaches this test.
bool IsCardScene(Scene scene) {
    return scene == Scene::SingleCard || IsMultiScene(scene);
}

// A document's face: paper colour, text lines, perhaps a photo and a red stamp. `desk` is the
// mean desk colour (pale cards are drawn just above it).
cv::Mat MakeFace(Rng& rng, Scene scene, cv::Size size, const cv::Scalar& desk) {
    // Default paper colour for pages and receipts, with blue lowered by up to 8 for a slight
    // warmth; card branches overwrite it.
    const double paper = Uniform(rng, 232, 250);
    cv::Mat face(size, CV_8UC3, cv::Scalar(paper - Uniform(rng, 0, 8), paper, paper));
    // Text margin of one twelfth of the face width, at least 4 pixels.
    const int margin = std::max(4, size.width / 12);
    if (scene == Scene::PaleCards) {
        // A few grey levels above the desk, faint print, no photo.
        const double lift = Uniform(rng, 6, 22);
        // The card is only 6 to 22 grey levels above the mean desk colour, with ±3 per channel,
        // capped at 252 so it stays below white.
        face.setTo(cv::Scalar(std::min(252.0, desk[0] + lift + Uniform(rng, -3, 3)),
                              std::min(252.0, desk[1] + lift + Uniform(rng, -3, 3)),
                              std::min(252.0, desk[2] + lift + Uniform(rng, -3, 3))));
        // Zero to four faint lines; zero gives a blank card.
        const int lines = UniformInt(rng, 0, 4);
        for (int i = 0; i < lines; ++i) {
            const int y = size.height / 5 + i * size.height / 6;
            cv::putText(face, i % 2 ? "Member 0042 77" : "CARD HOLDER", cv::Point(margin, y),
                        cv::FONT_HERSHEY_PLAIN, size.height / 180.0,
                        cv::Scalar::all(Uniform(rng, 120, 190)), std::max(1, size.height / 200));
        }
        return face;
    }
    if (scene == Scene::PhotoCards) {
        // A large dark photo close to one short side, a strip of colour along the other.
        const cv::Scalar tint(Uniform(rng, 200, 245), Uniform(rng, 200, 245),
                              Uniform(rng, 200, 245));
        face.setTo(tint);
        // Photo of 30 to 42% of the width and 62 to 86% of the height, inset by 3 to 7% of the
        // width from one short side.
        const double pw = Uniform(rng, 0.3, 0.42) * size.width;
        const double ph = Uniform(rng, 0.62, 0.86) * size.height;
        const double edge = Uniform(rng, 0.03, 0.07) * size.width;
        const bool right = UniformInt(rng, 0, 1) == 1;
        // With `right`, x is width - edge - pw so the photo's right edge sits `edge` from the
        // card's right side.
        const cv::Rect photo(static_cast<int>(right ? size.width - edge - pw : edge),
                             static_cast<int>((size.height - ph) / 2), static_cast<int>(pw),
                             static_cast<int>(ph));
        cv::rectangle(face, photo,
                      cv::Scalar(Uniform(rng, 20, 90), Uniform(rng, 20, 80), Uniform(rng, 30, 110)),
                      cv::FILLED);
        // A face-like oval in the photo.
        cv::ellipse(face, (photo.tl() + photo.br()) / 2,
                    cv::Size(photo.width / 3, photo.height / 3), 0, 0, 360,
                    cv::Scalar(Uniform(rng, 90, 160), Uniform(rng, 110, 170), 180), cv::FILLED,
                    cv::LINE_AA);
        for (int i = 0; i < 4; ++i) {
            const int y = size.height / 5 + i * size.height / 6;
            // Text starts on the side away from the photo: the left margin when the photo is
            // right, otherwise just past the photo.
            const int x = right ? margin : static_cast<int>(edge + pw + margin);
            cv::putText(face, "ID 3141 5926", cv::Point(x, y), cv::FONT_HERSHEY_DUPLEX,
                        size.height / 500.0, cv::Scalar(50, 40, 40),
                        std::max(1, size.height / 160));
        }
        return face;
    }
    if (IsCardScene(scene)) {
        // Card: pale tinted background, a photo box, some lines.
        const cv::Scalar tint(Uniform(rng, 215, 250), Uniform(rng, 215, 250),
                              Uniform(rng, 210, 250));
        face.setTo(tint);
        // Generic card photo box sits at a fixed place: 60 to 90% of the width and 20 to 80% of
        // the height.
        const cv::Rect photo(size.width * 6 / 10, size.height / 5, size.width * 3 / 10,
                             size.height * 6 / 10);
        cv::rectangle(
            face, photo,
            cv::Scalar(Uniform(rng, 90, 160), Uniform(rng, 90, 150), Uniform(rng, 100, 180)),
            cv::FILLED);
        for (int i = 0; i < 5; ++i) {
            const int y = size.height / 6 + i * size.height / 7;
            cv::putText(face, "NAME 1234 5678", cv::Point(margin, y), cv::FONT_HERSHEY_SIMPLEX,
                        size.height / 400.0, cv::Scalar(40, 40, 40),
                        std::max(1, size.height / 150));
        }
        return face;
    }
    // Page text line height is one fortieth of the face height, at least 8 pixels; the font scale
    // follows it.
    const int lineH = std::max(8, size.height / 40);
    const double fontScale = lineH / 30.0;
    const char* words[] = {"Invoice",       "Total",     "Account",   "Date 2024-03-14",
                           "Amount 128.50", "Reference", "Signature", "Lorem ipsum dolor",
                           "sit amet"};
    // Rows go down in steps of 1.5 line heights until the bottom margin.
    for (int y = margin + lineH; y < size.height - margin; y += lineH * 3 / 2) {
        int x = margin;
        while (x < size.width - margin * 2) {
            const char* w = words[UniformInt(rng, 0, 8)];
            cv::putText(face, w, cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, fontScale,
                        cv::Scalar(30, 30, 30), std::max(1, lineH / 12), cv::LINE_AA);
            // Advances by an estimate of 0.6 line heights per character plus one line height of
            // space; with lineH 20, "Total" moves x by 5*12+20 = 80 pixels.
            x += static_cast<int>(std::strlen(w) * lineH * 0.6 + lineH);
        }
        // About one row in ten adds two extra line heights, like a paragraph break.
        if (UniformInt(rng, 0, 9) == 0) {
            y += lineH * 2;
        }
    }
    // Half of the single pages get a red ring (BGR 40,40,200) near the lower right as a stamp.
    if (scene == Scene::SinglePage && UniformInt(rng, 0, 1) == 1) {
        const cv::Point c(size.width * 3 / 4, size.height * 4 / 5);
        cv::circle(face, c, size.width / 10, cv::Scalar(40, 40, 200), std::max(2, size.width / 120),
                   cv::LINE_AA);
    }
    return face;
}

// Returns {width, height} in frame pixels; EmptyDesk and DeskObjects fall to the default and get
// {0, 0}.
cv::Size2d DocumentSize(Rng& rng, Scene scene, cv::Size frame) {
    const double h = frame.height;
    switch (scene) {
    case Scene::SinglePage: {
        const double ph = h * Uniform(rng, 0.55, 0.8);
        // Portrait page with height/width 1.414; a 1944-pixel frame and a draw of 0.7 give 1360.8
        // x 962.3.
        return {ph / 1.414, ph};
    }
    case Scene::SingleReceipt: {
        const double ph = h * Uniform(rng, 0.6, 0.82);
        return {ph * Uniform(rng, 0.3, 0.42), ph};
    }
    case Scene::SingleCard: {
        const double cw = frame.width * Uniform(rng, 0.35, 0.5);
        // Landscape card with width/height 1.585, sized from the frame width rather than the
        // height.
        return {cw, cw / 1.585};
    }
    case Scene::SeveralCards:
    case Scene::PaleCards:
    case Scene::PhotoCards:
    case Scene::TouchingCards: {
        // Multi-card scenes use smaller cards, 22 to 28% of the frame width each.
        const double cw = frame.width * Uniform(rng, 0.22, 0.28);
        return {cw, cw / 1.585};
    }
    default:
        return {0, 0};
    }
}

// Corners of a w x h document turned by `angle` about `centre`, each jittered.
std::vector<cv::Point2f> PlaceCorners(Rng& rng, cv::Point2d centre, cv::Size2d size, double angle,
                                      double jitter) {
    // Corners come out in the order top-left, top-right, bottom-right, bottom-left of the unturned
    // document, the same order PasteDocument maps the face corners to.
    const double a = angle * CV_PI / 180;
    const double c = std::cos(a), s = std::sin(a);
    const cv::Point2d local[4] = {{-size.width / 2, -size.height / 2},
                                  {size.width / 2, -size.height / 2},
                                  {size.width / 2, size.height / 2},
                                  {-size.width / 2, size.height / 2}};
    std::vector<cv::Point2f> out;
    // Jitter scales with the shorter side and is drawn per coordinate, which gives the keystone;
    // with jitter 0.012 and a 600-pixel short side each coordinate moves up to ±7.2 pixels.
    const double j = jitter * std::min(size.width, size.height);
    for (const auto& p : local) {
        const double x = centre.x + p.x * c - p.y * s + Uniform(rng, -j, j);
        const double y = centre.y + p.x * s + p.y * c + Uniform(rng, -j, j);
        out.emplace_back(static_cast<float>(x), static_cast<float>(y));
    }
    return out;
}

// Only the corners are tested; since the document is a convex quadrilateral, corners inside the
// margin keep the whole document inside.
bool InsideWithMargin(const std::vector<cv::Point2f>& corners, cv::Size frame, double margin) {
    for (const auto& p : corners) {
        if (p.x < margin || p.y < margin || p.x > frame.width - 1 - margin ||
            p.y > frame.height - 1 - margin) {
            return false;
        }
    }
    return true;
}

// Compares axis-aligned bounding boxes: true when they are more than `gap` apart on at least one
// axis, so turned documents are held farther apart than their outlines need.
bool Apart(const std::vector<cv::Point2f>& a, const std::vector<cv::Point2f>& b, double gap) {
    const cv::Rect2f ra = cv::boundingRect(a);
    const cv::Rect2f rb = cv::boundingRect(b);
    return ra.x + ra.width + gap < rb.x || rb.x + rb.width + gap < ra.x ||
           ra.y + ra.height + gap < rb.y || rb.y + rb.height + gap < ra.y;
}

void PasteDocument(cv::Mat& frame, const cv::Mat& face, const std::vector<cv::Point2f>& corners) {
    const std::vector<cv::Point2f> src = {
        {0, 0},
        {static_cast<float>(face.cols), 0},
        {static_cast<float>(face.cols), static_cast<float>(face.rows)},
        {0, static_cast<float>(face.rows)}};
    // Homography from the face's own corners onto the frame corners.
    const cv::Mat h = cv::getPerspectiveTransform(src, corners);
    // Warp only inside the document's bounding box.
    cv::Rect box = cv::boundingRect(corners) & cv::Rect(0, 0, frame.cols, frame.rows);
    // A document wholly outside the frame leaves it unchanged.
    if (box.empty()) {
        return;
    }
    // Prepending a translation by -box.x, -box.y makes the warp write box-sized output that starts
    // at the box's corner, instead of a whole frame.
    const cv::Mat shift = (cv::Mat_<double>(3, 3) << 1, 0, -box.x, 0, 1, -box.y, 0, 0, 1);
    const cv::Mat hb = shift * h;
    cv::Mat warped, mask;
    cv::warpPerspective(face, warped, hb, box.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    // Warping an all-255 image the same way gives a coverage mask: 255 inside, 0 outside, and a
    // linear ramp along the edges that acts as anti-aliasing alpha.
    cv::Mat ones(face.size(), CV_8U, cv::Scalar(255));
    cv::warpPerspective(ones, mask, hb, box.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::Mat roi = frame(box);
    for (int y = 0; y < box.height; ++y) {
        const uchar* m = mask.ptr<uchar>(y);
        const cv::Vec3b* w = warped.ptr<cv::Vec3b>(y);
        cv::Vec3b* d = roi.ptr<cv::Vec3b>(y);
        for (int x = 0; x < box.width; ++x) {
            if (m[x] == 255) {
                d[x] = w[x];
            } else if (m[x] > 0) {
                // Blend by coverage; a=128, warped 240, desk 100 gives (240*128 + 100*127)/255 =
                // 170.
                const int a = m[x];
                for (int c = 0; c < 3; ++c) {
                    d[x][c] = static_cast<uchar>((w[x][c] * a + d[x][c] * (255 - a)) / 255);
                }
            }
        }
    }
}

// A soft cast shadow (frame mask of gain factors) and uneven light, applied together.
void ApplyLight(Rng& rng, cv::Mat& frame, bool shadow, bool uneven) {
    // Returns before drawing from rng when both effects are off.
    if (!shadow && !uneven) {
        return;
    }
    // The gain map is built at one eighth resolution and upsampled, which keeps it smooth and
    // cheap.
    const cv::Size small(frame.cols / 8, frame.rows / 8);
    cv::Mat gain(small, CV_32F, cv::Scalar(1.0));
    if (uneven) {
        const double gx = Uniform(rng, -0.18, 0.18);
        const double gy = Uniform(rng, -0.18, 0.18);
        const cv::Point2d spot(Uniform(rng, 0, small.width), Uniform(rng, 0, small.height));
        const double r2 = std::pow(std::max(small.width, small.height) * 0.9, 2);
        for (int y = 0; y < small.height; ++y) {
            float* g = gain.ptr<float>(y);
            for (int x = 0; x < small.width; ++x) {
                const double d2 = std::pow(x - spot.x, 2) + std::pow(y - spot.y, 2);
                // Gain of 0.92 plus a linear tilt of up to ±0.09 per axis at the edges plus up to
                // 0.1 near a random bright spot, so about 0.74 to 1.20.
                g[x] = static_cast<float>(0.92 + gx * (x / double(small.width) - 0.5) +
                                          gy * (y / double(small.height) - 0.5) +
                                          0.1 * std::exp(-d2 / r2));
            }
        }
    }
    if (shadow) {
        // A blurred polygon entering from one side (a hand, the camera arm).
        cv::Mat m = cv::Mat::zeros(small, CV_8U);
        // Side 0 is top, 1 bottom, 2 left, 3 right.
        const int side = UniformInt(rng, 0, 3);
        const double w = small.width, h = small.height;
        std::vector<cv::Point> poly;
        // The shadow spans fractions a to b along that side, b at most 1.0; depth is how far it
        // reaches inward, with one inner corner at 0.8 of that depth so the inner edge slants.
        const double a = Uniform(rng, 0.1, 0.7), b = a + Uniform(rng, 0.1, 0.3);
        const double depth = Uniform(rng, 0.15, 0.45);
        switch (side) {
        case 0:
            poly = {{int(a * w), 0},
                    {int(b * w), 0},
                    {int(b * w), int(depth * h)},
                    {int(a * w), int(depth * h * 0.8)}};
            break;
        case 1:
            poly = {{int(a * w), int(h)},
                    {int(b * w), int(h)},
                    {int(b * w), int((1 - depth) * h)},
                    {int(a * w), int((1 - depth * 0.8) * h)}};
            break;
        case 2:
            poly = {{0, int(a * h)},
                    {0, int(b * h)},
                    {int(depth * w), int(b * h)},
                    {int(depth * w * 0.8), int(a * h)}};
            break;
        default:
            poly = {{int(w), int(a * h)},
                    {int(w), int(b * h)},
                    {int((1 - depth) * w), int(b * h)},
                    {int((1 - depth * 0.8) * w), int(a * h)}};
            break;
        }
        cv::fillConvexPoly(m, poly, cv::Scalar(255));
        cv::Mat soft;
        m.convertTo(soft, CV_32F, 1.0 / 255);
        // Blur sigma on the small grid is at least 2, about one sixtieth of its width for large
        // frames.
        cv::GaussianBlur(soft, soft, cv::Size(0, 0), std::max(2.0, small.width / 60.0));
        const double strength = Uniform(rng, 0.2, 0.4);
        // Inside the shadow the gain drops by 20 to 40%; outside it is unchanged.
        gain = gain.mul(1.0 - strength * soft);
    }
    cv::Mat full;
    cv::resize(gain, full, frame.size(), 0, 0, cv::INTER_LINEAR);
    for (int y = 0; y < frame.rows; ++y) {
        const float* g = full.ptr<float>(y);
        cv::Vec3b* p = frame.ptr<cv::Vec3b>(y);
        for (int x = 0; x < frame.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                p[x][c] = cv::saturate_cast<uchar>(p[x][c] * g[x]);
            }
        }
    }
}

// A faint cast shadow of a document lying slightly above the desk: the document's outline,
// shifted and blurred, darkens the desk before the document is pasted over it.
void CastShadow(Rng& rng, cv::Mat& frame, const std::vector<cv::Point2f>& corners) {
    // The shadow outline is offset mostly downward (2 to 8 pixels) and up to 6 pixels sideways.
    const cv::Point2f shift(static_cast<float>(Uniform(rng, -6, 6)),
                            static_cast<float>(Uniform(rng, 2, 8)));
    cv::Rect box = cv::boundingRect(corners);
    // The box grows by 40 pixels each way to hold the offset and blurred outline, then is clipped
    // to the frame.
    box = cv::Rect(box.x - 40, box.y - 40, box.width + 80, box.height + 80) &
          cv::Rect(0, 0, frame.cols, frame.rows);
    if (box.empty()) {
        return;
    }
    cv::Mat m = cv::Mat::zeros(box.size(), CV_32F);
    std::vector<cv::Point> poly;
    for (const auto& c : corners) {
        // Corner positions are made relative to the box so the mask is box-sized.
        poly.emplace_back(cvRound(c.x + shift.x - box.x), cvRound(c.y + shift.y - box.y));
    }
    cv::fillConvexPoly(m, poly, cv::Scalar(1.0), cv::LINE_AA);
    cv::GaussianBlur(m, m, cv::Size(0, 0), Uniform(rng, 2, 6));
    // Darkens by at most 4 to 12% where the blurred mask is 1.
    const double strength = Uniform(rng, 0.04, 0.12);
    cv::Mat roi = frame(box);
    for (int y = 0; y < box.height; ++y) {
        const float* g = m.ptr<float>(y);
        cv::Vec3b* px = roi.ptr<cv::Vec3b>(y);
        for (int x = 0; x < box.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                px[x][c] = cv::saturate_cast<uchar>(px[x][c] * (1.0 - strength * g[x]));
            }
        }
    }
}

// A pen: a long rounded body with a highlight, a clip and a tip.
void DrawPen(Rng& rng, cv::Mat& frame) {
    const double h = frame.rows;
    // Pen length is 25 to 45% and width 1.6 to 3% of the frame height.
    const double length = h * Uniform(rng, 0.25, 0.45);
    const double width = h * Uniform(rng, 0.016, 0.03);
    const cv::Point2d c(Uniform(rng, 0.15, 0.85) * frame.cols, Uniform(rng, 0.15, 0.85) * h);
    const double a = Uniform(rng, 0, CV_PI);
    const cv::Point2d d(std::cos(a), std::sin(a));
    // n is d turned a quarter turn, the direction across the pen.
    const cv::Point2d n(-d.y, d.x);
    static const cv::Scalar bodies[] = {{120, 40, 20},   {30, 30, 30},  {40, 40, 190},
                                        {235, 235, 235}, {60, 140, 40}, {170, 170, 170}};
    const cv::Scalar body = bodies[UniformInt(rng, 0, 5)];
    const cv::Point2d p0 = c - d * (length / 2), p1 = c + d * (length / 2);
    // The body is a thick line with a round cap at the back end p0; the tip goes on at p1.
    cv::line(frame, p0, p1, body, static_cast<int>(width), cv::LINE_AA);
    cv::circle(frame, p0, static_cast<int>(width / 2), body, cv::FILLED, cv::LINE_AA);
    // Tip: a short cone, then the point.
    const cv::Point2d tipBase = c + d * (length / 2);
    const cv::Point2d tip = tipBase + d * (width * 1.6);
    // Cone base as wide as the body, its point 1.6 widths beyond the body's end.
    const std::vector<cv::Point> cone = {tipBase + n * (width / 2), tip, tipBase - n * (width / 2)};
    cv::fillConvexPoly(frame, cone, cv::Scalar(200, 200, 205), cv::LINE_AA);
    // Highlight along the body and a clip near the back.
    cv::line(frame, p0 + n * (width * 0.2), p1 + n * (width * 0.2),
             body * 0.5 + cv::Scalar::all(120), std::max(1, static_cast<int>(width / 6)),
             cv::LINE_AA);
    // Clip along one side of the body, from 0.8 widths to 0.3 lengths from the back end.
    cv::line(frame, p0 + d * (width * 0.8) + n * (width * 0.45),
             p0 + d * (length * 0.3) + n * (width * 0.45), cv::Scalar(190, 190, 195),
             std::max(2, static_cast<int>(width / 4)), cv::LINE_AA);
}

// A coin: a metal disc with a rim, a shaded face and a relief.
void DrawCoin(Rng& rng, cv::Mat& frame) {
    const double h = frame.rows;
    // Coin radius is 2.2 to 4% of the frame height.
    const int r = static_cast<int>(h * Uniform(rng, 0.022, 0.04));
    const cv::Point c(static_cast<int>(Uniform(rng, 0.1, 0.9) * frame.cols),
                      static_cast<int>(Uniform(rng, 0.1, 0.9) * h));
    const bool gold = UniformInt(rng, 0, 1) == 1;
    const cv::Scalar metal = gold ? cv::Scalar(60, 150, 190) : cv::Scalar(170, 170, 165);
    // Darker rim, a face at 85% of the radius, then a smaller bright disc up and to the left as a
    // highlight.
    cv::circle(frame, c, r, metal * 0.7, cv::FILLED, cv::LINE_AA);
    cv::circle(frame, c, r * 85 / 100, metal, cv::FILLED, cv::LINE_AA);
    cv::circle(frame, c - cv::Point(r / 4, r / 4), r / 3, metal * 1.2, cv::FILLED, cv::LINE_AA);
    cv::putText(frame, gold ? "1" : "50", c - cv::Point(r / 3, -r / 4), cv::FONT_HERSHEY_SIMPLEX,
                r / 30.0, metal * 0.6, std::max(1, r / 12), cv::LINE_AA);
}

// A hand's or an arm's shadow with a harder edge than the soft light shadow.
void HardShadow(Rng& rng, cv::Mat& frame) {
    // Built at quarter resolution with a smaller blur than ApplyLight's eighth-resolution shadow,
    // so its edge is sharper.
    const cv::Size small(frame.cols / 4, frame.rows / 4);
    cv::Mat m = cv::Mat::zeros(small, CV_32F);
    const cv::Point2d entry(Uniform(rng, 0.2, 0.8) * small.width, 0);
    const double reach = Uniform(rng, 0.3, 0.6) * small.height;
    const double w = Uniform(rng, 0.12, 0.22) * small.width;
    // The ellipse is centred on the top edge, so only its lower half, reaching `reach` down,
    // shows.
    cv::ellipse(m, cv::Point(cvRound(entry.x), 0), cv::Size(cvRound(w), cvRound(reach)),
                Uniform(rng, -25, 25), 0, 360, cv::Scalar(1.0), cv::FILLED, cv::LINE_AA);
    // Fingers.
    for (int k = 0; k < 4; ++k) {
        // Four fingers spaced 0.4 widths apart, starting 0.6 widths left of the arm's centre,
        // hanging from 85% of its reach.
        const cv::Point2d base(entry.x - w * 0.6 + k * w * 0.4, reach * 0.85);
        cv::line(m, base, base + cv::Point2d(Uniform(rng, -6, 6), reach * 0.35), cv::Scalar(1.0),
                 std::max(2, cvRound(w * 0.22)), cv::LINE_AA);
    }
    // Half the time the mask is flipped so the arm enters from the bottom.
    if (UniformInt(rng, 0, 1) == 1) {
        cv::flip(m, m, 0);
    }
    cv::GaussianBlur(m, m, cv::Size(0, 0), Uniform(rng, 1.0, 4.0));
    cv::Mat full;
    cv::resize(m, full, frame.size(), 0, 0, cv::INTER_LINEAR);
    // Darkens by 25 to 50% where the mask is full.
    const double strength = Uniform(rng, 0.25, 0.5);
    for (int y = 0; y < frame.rows; ++y) {
        const float* g = full.ptr<float>(y);
        cv::Vec3b* px = frame.ptr<cv::Vec3b>(y);
        for (int x = 0; x < frame.cols; ++x) {
            for (int c = 0; c < 3; ++c) {
                px[x][c] = cv::saturate_cast<uchar>(px[x][c] * (1.0 - strength * g[x]));
            }
        }
    }
}

// Corners of `count` cards of one size in a row, edge to edge, `gap` pixels apart, turned
// together by `angle` about `centre`.
std::vector<std::vector<cv::Point2f>> RowOfCards(cv::Point2d centre, cv::Size2d size, int count,
                                                 double gap, double angle, bool vertical) {
    // No jitter: cards share size and angle and are centred on `centre`; offsets in steps are -0.5
    // and 0.5 for two cards and -1, 0, 1 for three.
    std::vector<std::vector<cv::Point2f>> out;
    const double a = angle * CV_PI / 180;
    const double c = std::cos(a), s = std::sin(a);
    const double stepX = vertical ? 0 : size.width + gap;
    const double stepY = vertical ? size.height + gap : 0;
    for (int k = 0; k < count; ++k) {
        const double ox = (k - (count - 1) / 2.0) * stepX;
        const double oy = (k - (count - 1) / 2.0) * stepY;
        const cv::Point2d local[4] = {{ox - size.width / 2, oy - size.height / 2},
                                      {ox + size.width / 2, oy - size.height / 2},
                                      {ox + size.width / 2, oy + size.height / 2},
                                      {ox - size.width / 2, oy + size.height / 2}};
        std::vector<cv::Point2f> q;
        for (const auto& p : local) {
            q.emplace_back(static_cast<float>(centre.x + p.x * c - p.y * s),
                           static_cast<float>(centre.y + p.x * s + p.y * c));
        }
        out.push_back(q);
    }
    return out;
}

} // namespace

std::vector<Scene> AllScenes() {
    return {Scene::SinglePage,   Scene::SingleCard, Scene::SingleReceipt,
            Scene::SeveralCards, Scene::EmptyDesk,  Scene::DeskObjects,
            Scene::PaleCards,    Scene::PhotoCards, Scene::TouchingCards};
}

bool IsMultiScene(Scene scene) {
    return scene == Scene::SeveralCards || scene == Scene::PaleCards ||
           scene == Scene::PhotoCards || scene == Scene::TouchingCards;
}

Frame MakeFrame(const FrameSpec& setup, uint64_t seed) {
    // Both generators are seeded from `seed`, so one seed and spec give the same frame, as long as
    // every draw happens in the same order.
    Rng rng(seed * 0x9E3779B97F4A7C15ULL + 12345);
    // cv::randu and cv::randn draw from this thread's generator: seed it for repeatable frames.
    cv::theRNG().state = seed * 0x2545F4914F6CDD1DULL + 1;
    Frame frame;
    frame.setup = setup;
    frame.image = MakeDesk(rng, setup.desk, setup.size);
    const cv::Size fs = setup.size;

    // Mean desk colour is taken before any object or document is drawn; pale card faces are lifted
    // from it.
    const cv::Scalar deskColour = cv::mean(frame.image);
    int count = 0;
    switch (setup.scene) {
    case Scene::EmptyDesk:
        count = 0;
        break;
    case Scene::DeskObjects: {
        const int pens = UniformInt(rng, 0, 2);
        // At least one object: with no pens the coin count starts at 1.
        const int coins = UniformInt(rng, pens == 0 ? 1 : 0, 3);
        for (int k = 0; k < pens; ++k) {
            DrawPen(rng, frame.image);
        }
        for (int k = 0; k < coins; ++k) {
            DrawCoin(rng, frame.image);
        }
        if (UniformInt(rng, 0, 1) == 1) {
            HardShadow(rng, frame.image);
        }
        break;
    }
    case Scene::TouchingCards: {
        // Two or three cards edge to edge; only a few pixels of desk, or none, between them.
        const int n = std::clamp(setup.documentCount, 2, 3);
        const cv::Size2d size = DocumentSize(rng, setup.scene, fs);
        const double margin = 0.03 * std::min(fs.width, fs.height);
        // Up to 200 tries for a row that fits inside the margin; if none does, no card is drawn.
        // count stays 0, so the general loop below is skipped.
        for (int attempt = 0; attempt < 200; ++attempt) {
            const bool vertical = UniformInt(rng, 0, 1) == 1;
            const cv::Point2d centre(fs.width / 2.0 + Uniform(rng, -0.1, 0.1) * fs.width,
                                     fs.height / 2.0 + Uniform(rng, -0.08, 0.08) * fs.height);
            // Gap of 0 to 4 pixels and an angle within half of maxAngle.
            const auto row =
                RowOfCards(centre, size, vertical ? 2 : n, Uniform(rng, 0, 4),
                           Uniform(rng, -setup.maxAngle / 2, setup.maxAngle / 2), vertical);
            bool inside = true;
            for (const auto& q : row) {
                inside = inside && InsideWithMargin(q, fs, margin);
            }
            if (!inside) {
                continue;
            }
            for (const auto& q : row) {
                const cv::Size faceSize(std::max(8, static_cast<int>(size.width)),
                                        std::max(8, static_cast<int>(size.height)));
                // Each card's shadow is cast just before that card is pasted, so it can also
                // darken a card already pasted next to it.
                CastShadow(rng, frame.image, q);
                // Touching cards use the generic card face.
                PasteDocument(frame.image, MakeFace(rng, Scene::SeveralCards, faceSize, deskColour),
                              q);
                frame.documents.push_back({q});
            }
            break;
        }
        break;
    }
    default:
        // Multi-card scenes get two to four documents, the other scenes one; EmptyDesk keeps 0.
        count = IsMultiScene(setup.scene) ? std::clamp(setup.documentCount, 2, 4) : 1;
        break;
    }
    const double margin = 0.03 * std::min(fs.width, fs.height);
    for (int k = 0; k < count; ++k) {
        // Each document gets its own size draw.
        const cv::Size2d size = DocumentSize(rng, setup.scene, fs);
        std::vector<cv::Point2f> corners;
        bool placed = false;
        for (int attempt = 0; attempt < 200 && !placed; ++attempt) {
            const double angle = Uniform(rng, -setup.maxAngle, setup.maxAngle);
            cv::Point2d centre;
            // A single document sits near the frame centre; several are spread over most of the
            // frame.
            if (count == 1) {
                centre = {fs.width / 2.0 + Uniform(rng, -0.12, 0.12) * fs.width,
                          fs.height / 2.0 + Uniform(rng, -0.08, 0.08) * fs.height};
            } else {
                centre = {Uniform(rng, 0.15, 0.85) * fs.width,
                          Uniform(rng, 0.18, 0.82) * fs.height};
            }
            corners = PlaceCorners(rng, centre, size, angle, setup.perspective);
            placed = InsideWithMargin(corners, fs, margin);
            // A placement must also stand apart from every document already placed, by 4% of the
            // frame width.
            for (size_t d = 0; placed && d < frame.documents.size(); ++d) {
                placed = Apart(corners, frame.documents[d].corners, 0.04 * fs.width);
            }
        }
        // A document that finds no place in 200 tries is dropped, so frame.documents can hold
        // fewer than count.
        if (!placed) {
            continue;
        }
        const cv::Size faceSize(std::max(8, static_cast<int>(size.width)),
                                std::max(8, static_cast<int>(size.height)));
        if (setup.scene == Scene::PaleCards) {
            // In this loop only pale cards get a cast shadow, which gives their faint edges some
            // contrast.
            CastShadow(rng, frame.image, corners);
        }
        cv::Mat face = MakeFace(rng, setup.scene, faceSize, deskColour);
        // The sticker is copied only when its pixel type matches the face and it fits wholly
        // inside; stickerAt gives its top-left corner as fractions of the face size.
        if (!setup.sticker.empty() && setup.sticker.type() == face.type()) {
            const cv::Rect where(static_cast<int>(setup.stickerAt.x * face.cols),
                                 static_cast<int>(setup.stickerAt.y * face.rows),
                                 setup.sticker.cols, setup.sticker.rows);
            if ((where & cv::Rect(0, 0, face.cols, face.rows)) == where) {
                setup.sticker.copyTo(face(where));
            }
        }
        PasteDocument(frame.image, face, corners);
        frame.documents.push_back({corners});
    }
    // Light comes after all documents so one gain map covers desk and documents alike.
    ApplyLight(rng, frame.image, setup.shadow, setup.unevenLight);
    if (setup.blurSigma > 0.2) {
        // An empty kernel size lets OpenCV derive the kernel from the sigma.
        cv::GaussianBlur(frame.image, frame.image, cv::Size(), setup.blurSigma);
    }
    if (setup.noiseSigma > 0) {
        // Noise is added in signed 16-bit so negative values and overflow are clamped when
        // converting back to 8 bits rather than wrapping.
        cv::Mat noise(fs, CV_16SC3);
        cv::randn(noise, 0, setup.noiseSigma);
        cv::Mat wide;
        frame.image.convertTo(wide, CV_16SC3);
        wide += noise;
        wide.convertTo(frame.image, CV_8UC3);
    }
    if (setup.jpegQuality > 0) {
        std::vector<uchar> buf;
        // JPEG encode and decode in memory, only for the compression artefacts.
        cv::imencode(".jpg", frame.image, buf, {cv::IMWRITE_JPEG_QUALITY, setup.jpegQuality});
        frame.image = cv::imdecode(buf, cv::IMREAD_COLOR);
    }
    return frame;
}

uint64_t FrameSeed(Scene scene, int i, uint64_t seed) {
    // Mixes the base seed, index and scene so that neighbouring indices and different scenes get
    // different frame seeds.
    return seed * 1000003 + static_cast<uint64_t>(i) * 31 + static_cast<uint64_t>(scene);
}

Frame SceneFrame(Scene scene, int i, uint64_t seed) {
    return MakeFrame(VariedSpec(scene, i, seed), FrameSeed(scene, i, seed));
}

FrameSpec VariedSpec(Scene scene, int i, uint64_t seed) {
    // A generator of its own, apart from MakeFrame's, so choosing the spec does not shift the
    // frame's draws.
    Rng rng(seed * 7919 + static_cast<uint64_t>(i) * 104729 + static_cast<uint64_t>(scene));
    FrameSpec setup;
    setup.scene = scene;
    // Desk type cycles through the four values with the index, then some scenes override it.
    setup.desk = static_cast<Desk>(i % 4);
    static const cv::Size sizes[] = {{2592, 1944}, {2048, 1536}, {1600, 1200}};
    setup.size = sizes[UniformInt(rng, 0, 2)];
    if (scene == Scene::PaleCards) {
        setup.desk = Desk::LightDesk;
    } else if (scene == Scene::PhotoCards) {
        setup.desk = i % 2 ? Desk::DarkCloth : Desk::Wood;
    } else if (scene == Scene::DeskObjects) {
        // DeskObjects: odd indices use wood; even ones cycle by i/2, so i = 6 gives
        // static_cast<Desk>(3).
        setup.desk = i % 2 ? Desk::Wood : static_cast<Desk>(i / 2 % 4);
    }
    setup.maxAngle = IsMultiScene(scene) ? 40 : 25;
    setup.perspective = Uniform(rng, 0, 0.012);
    // A shadow in two frames out of three.
    setup.shadow = UniformInt(rng, 0, 2) != 0;
    setup.unevenLight = true;
    setup.noiseSigma = Uniform(rng, 1.5, 5);
    setup.jpegQuality = UniformInt(rng, 60, 92);
    // Drawn for every scene; MakeFrame clamps it per scene and ignores it for single documents.
    setup.documentCount = UniformInt(rng, 2, 4);
    return setup;
}

// Returns "?" for a value outside the four named desks.
const char* DeskName(Desk desk) {
    switch (desk) {
    case Desk::Wood:
        return "wood";
    case Desk::GreyLaminate:
        return "grey-laminate";
    case Desk::DarkCloth:
        return "dark-cloth";
    case Desk::LightDesk:
        return "light-desk";
    }
    return "?";
}

// Returns "?" for a value outside the named scenes.
const char* SceneName(Scene scene) {
    switch (scene) {
    case Scene::SinglePage:
        return "page";
    case Scene::SingleCard:
        return "card";
    case Scene::SingleReceipt:
        return "receipt";
    case Scene::SeveralCards:
        return "cards";
    case Scene::EmptyDesk:
        return "empty";
    case Scene::DeskObjects:
        return "objects";
    case Scene::PaleCards:
        return "pale-cards";
    case Scene::PhotoCards:
        return "photo-cards";
    case Scene::TouchingCards:
        return "touching-cards";
    }
    return "?";
}

std::string TruthLine(const std::string& file, const Frame& frame) {
    // One space-separated line: file, scene name, desk name, document count, then eight numbers
    // per document, the x and y of its four corners in placement order; numbers use the stream's
    // default precision.
    std::ostringstream s;
    s << file << ' ' << SceneName(frame.setup.scene) << ' ' << DeskName(frame.setup.desk) << ' '
      << frame.documents.size();
    for (const Document& d : frame.documents) {
        for (const cv::Point2f& p : d.corners) {
            s << ' ' << p.x << ' ' << p.y;
        }
    }
    return s.str();
}

} // namespace tsl::synth
