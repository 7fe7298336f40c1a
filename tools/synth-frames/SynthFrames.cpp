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

double Uniform(Rng& rng, double a, double b) {
    return std::uniform_real_distribution<double>(a, b)(rng);
}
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

cv::Mat MakeDesk(Rng& rng, Desk desk, cv::Size size) {
    cv::Mat img(size, CV_8UC3);
    switch (desk) {
    case Desk::Wood: {
        // Grain: stretched noise along a random direction, in browns.
        const cv::Vec3d base(Uniform(rng, 40, 70), Uniform(rng, 80, 110), Uniform(rng, 120, 160));
        cv::Mat n(size.height / 8 + 2, size.width / 64 + 2, CV_32F);
        cv::randu(n, 0, 1);
        cv::Mat grain;
        cv::resize(n, grain, size, 0, 0, cv::INTER_CUBIC);
        cv::Mat fine(size.height / 2 + 1, size.width / 16 + 1, CV_32F);
        cv::randu(fine, 0, 1);
        cv::Mat fineUp;
        cv::resize(fine, fineUp, size, 0, 0, cv::INTER_LINEAR);
        const bool transpose = UniformInt(rng, 0, 1) == 1;
        for (int y = 0; y < size.height; ++y) {
            const float* g = grain.ptr<float>(y);
            const float* f = fineUp.ptr<float>(y);
            cv::Vec3b* p = img.ptr<cv::Vec3b>(y);
            for (int x = 0; x < size.width; ++x) {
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
        img.setTo(cv::Scalar(g + 3, g, g - 2));
        cv::Mat speck(size, CV_8UC3);
        cv::randn(speck, 0, 6);
        cv::Mat blurred;
        cv::GaussianBlur(speck, blurred, cv::Size(3, 3), 0);
        img += blurred;
        break;
    }
    case Desk::DarkCloth: {
        const cv::Vec3d base(Uniform(rng, 30, 70), Uniform(rng, 20, 40), Uniform(rng, 15, 35));
        for (int y = 0; y < size.height; ++y) {
            cv::Vec3b* p = img.ptr<cv::Vec3b>(y);
            for (int x = 0; x < size.width; ++x) {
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
        img.setTo(cv::Scalar(g - Uniform(rng, 4, 12), g - 2, g + 2));
        cv::Mat speck(size, CV_8UC3);
        cv::randn(speck, 0, 3);
        img += speck;
        break;
    }
    }
    return img;
}

// A document's face: paper colour, text lines, perhaps a photo and a red stamp.
cv::Mat MakeFace(Rng& rng, Scene scene, cv::Size size) {
    const double paper = Uniform(rng, 232, 250);
    cv::Mat face(size, CV_8UC3, cv::Scalar(paper - Uniform(rng, 0, 8), paper, paper));
    const int margin = std::max(4, size.width / 12);
    if (scene == Scene::SingleCard || scene == Scene::SeveralCards) {
        // Card: pale tinted background, a photo box, some lines.
        const cv::Scalar tint(Uniform(rng, 215, 250), Uniform(rng, 215, 250),
                              Uniform(rng, 210, 250));
        face.setTo(tint);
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
    const int lineH = std::max(8, size.height / 40);
    const double fontScale = lineH / 30.0;
    const char* words[] = {"Invoice",       "Total",     "Account",   "Date 2024-03-14",
                           "Amount 128.50", "Reference", "Signature", "Lorem ipsum dolor",
                           "sit amet"};
    for (int y = margin + lineH; y < size.height - margin; y += lineH * 3 / 2) {
        int x = margin;
        while (x < size.width - margin * 2) {
            const char* w = words[UniformInt(rng, 0, 8)];
            cv::putText(face, w, cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, fontScale,
                        cv::Scalar(30, 30, 30), std::max(1, lineH / 12), cv::LINE_AA);
            x += static_cast<int>(std::strlen(w) * lineH * 0.6 + lineH);
        }
        if (UniformInt(rng, 0, 9) == 0) {
            y += lineH * 2;
        }
    }
    if (scene == Scene::SinglePage && UniformInt(rng, 0, 1) == 1) {
        const cv::Point c(size.width * 3 / 4, size.height * 4 / 5);
        cv::circle(face, c, size.width / 10, cv::Scalar(40, 40, 200), std::max(2, size.width / 120),
                   cv::LINE_AA);
    }
    return face;
}

cv::Size2d DocumentSize(Rng& rng, Scene scene, cv::Size frame) {
    const double h = frame.height;
    switch (scene) {
    case Scene::SinglePage: {
        const double ph = h * Uniform(rng, 0.55, 0.8);
        return {ph / 1.414, ph};
    }
    case Scene::SingleReceipt: {
        const double ph = h * Uniform(rng, 0.6, 0.82);
        return {ph * Uniform(rng, 0.3, 0.42), ph};
    }
    case Scene::SingleCard: {
        const double cw = frame.width * Uniform(rng, 0.35, 0.5);
        return {cw, cw / 1.585};
    }
    case Scene::SeveralCards: {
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
    const double a = angle * CV_PI / 180;
    const double c = std::cos(a), s = std::sin(a);
    const cv::Point2d local[4] = {{-size.width / 2, -size.height / 2},
                                  {size.width / 2, -size.height / 2},
                                  {size.width / 2, size.height / 2},
                                  {-size.width / 2, size.height / 2}};
    std::vector<cv::Point2f> out;
    const double j = jitter * std::min(size.width, size.height);
    for (const auto& p : local) {
        const double x = centre.x + p.x * c - p.y * s + Uniform(rng, -j, j);
        const double y = centre.y + p.x * s + p.y * c + Uniform(rng, -j, j);
        out.emplace_back(static_cast<float>(x), static_cast<float>(y));
    }
    return out;
}

bool InsideWithMargin(const std::vector<cv::Point2f>& corners, cv::Size frame, double margin) {
    for (const auto& p : corners) {
        if (p.x < margin || p.y < margin || p.x > frame.width - 1 - margin ||
            p.y > frame.height - 1 - margin) {
            return false;
        }
    }
    return true;
}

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
    const cv::Mat h = cv::getPerspectiveTransform(src, corners);
    // Warp only inside the document's bounding box.
    cv::Rect box = cv::boundingRect(corners) & cv::Rect(0, 0, frame.cols, frame.rows);
    if (box.empty()) {
        return;
    }
    const cv::Mat shift = (cv::Mat_<double>(3, 3) << 1, 0, -box.x, 0, 1, -box.y, 0, 0, 1);
    const cv::Mat hb = shift * h;
    cv::Mat warped, mask;
    cv::warpPerspective(face, warped, hb, box.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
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
    if (!shadow && !uneven) {
        return;
    }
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
                g[x] = static_cast<float>(0.92 + gx * (x / double(small.width) - 0.5) +
                                          gy * (y / double(small.height) - 0.5) +
                                          0.1 * std::exp(-d2 / r2));
            }
        }
    }
    if (shadow) {
        // A blurred polygon entering from one side (a hand, the camera arm).
        cv::Mat m = cv::Mat::zeros(small, CV_8U);
        const int side = UniformInt(rng, 0, 3);
        const double w = small.width, h = small.height;
        std::vector<cv::Point> poly;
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
        cv::GaussianBlur(soft, soft, cv::Size(0, 0), std::max(2.0, small.width / 60.0));
        const double strength = Uniform(rng, 0.2, 0.4);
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

} // namespace

Frame MakeFrame(const FrameSpec& setup, uint64_t seed) {
    Rng rng(seed * 0x9E3779B97F4A7C15ULL + 12345);
    // cv::randu and cv::randn draw from this thread's generator: seed it for repeatable frames.
    cv::theRNG().state = seed * 0x2545F4914F6CDD1DULL + 1;
    Frame frame;
    frame.setup = setup;
    frame.image = MakeDesk(rng, setup.desk, setup.size);
    const cv::Size fs = setup.size;

    int count = 0;
    switch (setup.scene) {
    case Scene::EmptyDesk:
        count = 0;
        break;
    case Scene::SeveralCards:
        count = std::clamp(setup.documentCount, 2, 4);
        break;
    default:
        count = 1;
        break;
    }
    const double margin = 0.03 * std::min(fs.width, fs.height);
    for (int k = 0; k < count; ++k) {
        const cv::Size2d size = DocumentSize(rng, setup.scene, fs);
        std::vector<cv::Point2f> corners;
        bool placed = false;
        for (int attempt = 0; attempt < 200 && !placed; ++attempt) {
            const double angle = Uniform(rng, -setup.maxAngle, setup.maxAngle);
            cv::Point2d centre;
            if (count == 1) {
                centre = {fs.width / 2.0 + Uniform(rng, -0.12, 0.12) * fs.width,
                          fs.height / 2.0 + Uniform(rng, -0.08, 0.08) * fs.height};
            } else {
                centre = {Uniform(rng, 0.15, 0.85) * fs.width,
                          Uniform(rng, 0.18, 0.82) * fs.height};
            }
            corners = PlaceCorners(rng, centre, size, angle, setup.perspective);
            placed = InsideWithMargin(corners, fs, margin);
            for (size_t d = 0; placed && d < frame.documents.size(); ++d) {
                placed = Apart(corners, frame.documents[d].corners, 0.04 * fs.width);
            }
        }
        if (!placed) {
            continue;
        }
        const cv::Size faceSize(std::max(8, static_cast<int>(size.width)),
                                std::max(8, static_cast<int>(size.height)));
        PasteDocument(frame.image, MakeFace(rng, setup.scene, faceSize), corners);
        frame.documents.push_back({corners});
    }
    ApplyLight(rng, frame.image, setup.shadow, setup.unevenLight);
    if (setup.noiseSigma > 0) {
        cv::Mat noise(fs, CV_16SC3);
        cv::randn(noise, 0, setup.noiseSigma);
        cv::Mat wide;
        frame.image.convertTo(wide, CV_16SC3);
        wide += noise;
        wide.convertTo(frame.image, CV_8UC3);
    }
    if (setup.jpegQuality > 0) {
        std::vector<uchar> buf;
        cv::imencode(".jpg", frame.image, buf, {cv::IMWRITE_JPEG_QUALITY, setup.jpegQuality});
        frame.image = cv::imdecode(buf, cv::IMREAD_COLOR);
    }
    return frame;
}

FrameSpec VariedSpec(Scene scene, int i, uint64_t seed) {
    Rng rng(seed * 7919 + static_cast<uint64_t>(i) * 104729 + static_cast<uint64_t>(scene));
    FrameSpec setup;
    setup.scene = scene;
    setup.desk = static_cast<Desk>(i % 4);
    static const cv::Size sizes[] = {{2592, 1944}, {2048, 1536}, {1600, 1200}};
    setup.size = sizes[UniformInt(rng, 0, 2)];
    setup.maxAngle = scene == Scene::SeveralCards ? 40 : 25;
    setup.perspective = Uniform(rng, 0, 0.012);
    setup.shadow = UniformInt(rng, 0, 2) != 0;
    setup.unevenLight = true;
    setup.noiseSigma = Uniform(rng, 1.5, 5);
    setup.jpegQuality = UniformInt(rng, 60, 92);
    setup.documentCount = UniformInt(rng, 2, 4);
    return setup;
}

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
    }
    return "?";
}

std::string TruthLine(const std::string& file, const Frame& frame) {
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
