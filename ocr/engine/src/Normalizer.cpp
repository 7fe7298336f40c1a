/*
 * Maps an 8-bit character image to a kNormSize square. The linear normalizer crops the bounding
 * box of non-zero pixels, squares it about its centre, resizes it and rescales grey levels. The
 * moment normalizers bound the character at two one-sided deviations around the centroid of its
 * row and column profiles, then resample through a per-axis quadratic that moves the centroid to
 * the middle. Unusable input gives a zero image; CreateNormalizer chooses by the first two letters
 * of a name, ignoring case.
 */
#include "ocr/Normalizer.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <strings.h>
#include <vector>

namespace tsl {

namespace {

BlockPtr ZeroResult() {
    return CMatrixBlock::Create(kBlockU8, kNormSize, kNormSize);
}

bool BoundingBox(const uint8_t* p, int h, int w, int& x1, int& y1, int& x2, int& y2) {
    x1 = w;
    y1 = h;
    x2 = -1;
    y2 = -1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = p + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            if (row[x]) {
                x1 = std::min(x1, x);
                x2 = std::max(x2, x);
                y1 = std::min(y1, y);
                y2 = std::max(y2, y);
            }
        }
    }
    return x2 >= 0;
}

// Widens the narrower side of the box so that it becomes square around the box's centre.
void SquareUp(int& x1, int& y1, int x2, int y2, int& W, int& H) {
    // A box over x 10…19 and y 0…29 gets x1 = trunc(15 − 15) = 0 and W = 30; x1 or y1 may become
    // negative, and x2 and y2 are left unchanged.
    if (H > W) {
        x1 = int(std::trunc((x1 + x2 + 1) / 2.0 - H / 2.0));
        W = H;
    } else if (W > H) {
        y1 = int(std::trunc((y1 + y2 + 1) / 2.0 - W / 2.0));
        H = W;
    }
}

} // namespace

BlockPtr CLinearNormalizerImp::Normalize(const CMatrixBlock& image) const {
    if (image.Type() != kBlockU8 || !image.HasStorage()) {
        return ZeroResult();
    }
    const int h = image.Rows();
    const int w = image.Cols();
    const uint8_t* src = image.Bytes();
    int x1, y1, x2, y2;
    if (!BoundingBox(src, h, w, x1, y1, x2, y2)) {
        return ZeroResult();
    }
    int W = x2 - x1 + 1;
    int H = y2 - y1 + 1;
    SquareUp(x1, y1, x2, y2, W, H);
    const int S = std::max(W, H);
    try {
        cv::Mat square(S, S, CV_8UC1, cv::Scalar(0));
        for (int r = 0; r < S; ++r) {
            const int y = y1 + r;
            if (y < 0 || y >= h) {
                continue;
            }
            uint8_t* out = square.ptr<uint8_t>(r);
            const uint8_t* in = src + size_t(y) * w;
            for (int c = 0; c < S; ++c) {
                const int x = x1 + c;
                if (x >= 0 && x < w) {
                    out[c] = in[x];
                }
            }
        }
        BlockPtr result = ZeroResult();
        if (!result) {
            return nullptr;
        }
        // The header wraps the result's own bytes, and because size and type already match, resize
        // writes straight into the result.
        cv::Mat dst(kNormSize, kNormSize, CV_8UC1, result->Bytes());
        cv::resize(square, dst, cv::Size(kNormSize, kNormSize), 0, 0, cv::INTER_LINEAR);
        // Grey level: the mean of the pixels of at least 5 becomes 128.
        double sum = 0;
        int count = 0;
        uint8_t* d = result->Bytes();
        for (int i = 0; i < kNormSize * kNormSize; ++i) {
            if (d[i] >= 5) {
                sum += d[i];
                ++count;
            }
        }
        if (count > 0) {
            const double m = sum / count;
            for (int i = 0; i < kNormSize * kNormSize; ++i) {
                // Every pixel, including those below 5, scales by 128/m and clips at 255: with m =
                // 64, 100 becomes 200 and 150 becomes 255.
                const double v = 128.0 * d[i] / m;
                d[i] = v > 255.0 ? 255 : uint8_t(v);
            }
        }
        return result;
    } catch (const cv::Exception&) {
        return ZeroResult();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool CBiMomentNormalizerImp::SquareBox(int, int) const {
    return true;
}

// Squares the box only when one side exceeds twice the other, so 10×25 is squared and 10×18 is
// kept.
bool CB2MomentNormalizerImp::SquareBox(int width, int height) const {
    return height > 2 * width || width > 2 * height;
}

namespace {

struct Moments {
    double centre = 0;
    double lower = 0; // spread on the side of smaller indices
    double upper = 0;
};

// Expects the profile to sum to 1, so centre is the mean over pixel centres i + 0.5, and lower and
// upper are root-mean-square distances of the mass on each side.
Moments ProfileMoments(const std::vector<double>& profile) {
    Moments m;
    for (size_t i = 0; i < profile.size(); ++i) {
        m.centre += profile[i] * (double(i) + 0.5);
    }
    double massLow = 0, sumLow = 0, massHigh = 0, sumHigh = 0;
    for (size_t i = 0; i < profile.size(); ++i) {
        const double d = double(i) + 0.5 - m.centre;
        if (double(i) < m.centre) {
            massLow += profile[i];
            sumLow += profile[i] * d * d;
        } else {
            massHigh += profile[i];
            sumHigh += profile[i] * d * d;
        }
    }
    if (massLow > 0) {
        m.lower = std::sqrt(sumLow / massLow);
    }
    if (massHigh > 0) {
        m.upper = std::sqrt(sumHigh / massHigh);
    }
    return m;
}

// Coefficients of f(t) = a t² + b t with f(0) = 0, f(1) = 1, f(u) = 0.5.
void Mapping(float u, float& a, float& b) {
    // f(1) = 1 forces b = 1 − a; u = 0.4 gives a ≈ −0.417 and b ≈ 1.417.
    const float den = u - u * u;
    if (!(den > 0.0f)) {
        // All mass of one side sits on the box edge: map linearly.
        a = 0.0f;
        b = 1.0f;
        return;
    }
    a = (u - 0.5f) / den;
    b = (0.5f - u * u) / den;
    // Since b = 1 − a, these tests fire just when |a| > 1, where f would turn back inside [0, 1];
    // the curve then becomes t² or 2t − t².
    if (a > 0 && b < 0 && b > -2 * a) {
        a = 1.0f;
        b = 0.0f;
    } else if (a < 0 && b > 0 && b < -2 * a) {
        a = -1.0f;
        b = 2.0f;
    }
}

} // namespace

BlockPtr CBiMomentNormalizerImp::Normalize(const CMatrixBlock& image) const {
    if (image.Type() != kBlockU8 || !image.HasStorage()) {
        return ZeroResult();
    }
    const int h = image.Rows();
    const int w = image.Cols();
    const uint8_t* src = image.Bytes();
    std::vector<double> colP(static_cast<size_t>(w), 0.0), rowP(static_cast<size_t>(h), 0.0);
    double total = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double g = src[size_t(y) * w + x];
            colP[size_t(x)] += g;
            rowP[size_t(y)] += g;
            total += g;
        }
    }
    BlockPtr result = ZeroResult();
    // An all-zero image has no profile, so the zero result is returned.
    if (!result || total <= 0) {
        return result;
    }
    for (double& v : colP) {
        v /= total;
    }
    for (double& v : rowP) {
        v /= total;
    }
    const Moments mx = ProfileMoments(colP);
    const Moments my = ProfileMoments(rowP);
    // For example, centre 20 with lower 4 and upper 6 gives columns 12…32.
    int x1 = int(std::round(mx.centre - 2 * mx.lower));
    int y1 = int(std::round(my.centre - 2 * my.lower));
    int x2 = int(std::trunc(mx.centre + 2 * mx.upper + 0.5));
    int y2 = int(std::trunc(my.centre + 2 * my.upper + 0.5));
    int W = x2 - x1 + 1;
    int H = y2 - y1 + 1;
    if (SquareBox(W, H)) {
        SquareUp(x1, y1, x2, y2, W, H);
        // SquareUp leaves the far corner alone, so it is recomputed from the new size.
        x2 = x1 + W - 1;
        y2 = y1 + H - 1;
    }
    // u is the share of the box left of the centroid, which Mapping sends to 0.5.
    const float u = float((mx.centre - x1) / W);
    const float v = float((my.centre - y1) / H);
    float ax, bx, ay, by;
    Mapping(u, ax, bx);
    Mapping(v, ay, by);
    auto fx = [&](float t) { return ax * t * t + bx * t; };
    auto fy = [&](float t) { return ay * t * t + by * t; };

    std::vector<float> acc(static_cast<size_t>(kNormSize) * kNormSize, 0.0f);
    // Each source pixel covers [x − x1, x − x1 + 1)/W of the box; mapped by f and scaled, it adds
    // to each output pixel in proportion to overlap area, so a span [2.5, 3.25) gives 0.5 to
    // column 2 and 0.25 to column 3. Box pixels outside the image are skipped.
    for (int y = std::max(y1, 0); y <= std::min(y2, h - 1); ++y) {
        const float Y0 = kNormSize * fy(float(y - y1) / H);
        const float Y1 = kNormSize * fy(float(y - y1 + 1) / H);
        for (int x = std::max(x1, 0); x <= std::min(x2, w - 1); ++x) {
            const uint8_t g = src[size_t(y) * w + x];
            if (!g) {
                continue;
            }
            const float X0 = kNormSize * fx(float(x - x1) / W);
            const float X1 = kNormSize * fx(float(x - x1 + 1) / W);
            const int r0 = std::max(0, int(Y0)), r1 = std::min(kNormSize - 1, int(Y1));
            const int c0 = std::max(0, int(X0)), c1 = std::min(kNormSize - 1, int(X1));
            for (int r = r0; r <= r1; ++r) {
                const float wy = std::min(Y1, float(r + 1)) - std::max(Y0, float(r));
                if (wy <= 0) {
                    continue;
                }
                for (int c = c0; c <= c1; ++c) {
                    const float wx = std::min(X1, float(c + 1)) - std::max(X0, float(c));
                    if (wx > 0) {
                        acc[size_t(r) * kNormSize + c] += g * wx * wy;
                    }
                }
            }
        }
    }
    uint8_t* d = result->Bytes();
    for (size_t i = 0; i < acc.size(); ++i) {
        d[i] = uint8_t(std::min(255.0f, acc[i]));
    }
    return result;
}

std::unique_ptr<CImageNormalizer> CreateNormalizer(const std::string& name) {
    // Only the first two characters count, so "lnx" selects the linear normalizer; shorter or
    // unknown names give null.
    if (name.size() < 2) {
        return nullptr;
    }
    const std::string p = name.substr(0, 2);
    if (strcasecmp(p.c_str(), "LN") == 0) {
        return std::make_unique<CLinearNormalizerImp>();
    }
    if (strcasecmp(p.c_str(), "BI") == 0) {
        return std::make_unique<CBiMomentNormalizerImp>();
    }
    if (strcasecmp(p.c_str(), "B2") == 0) {
        return std::make_unique<CB2MomentNormalizerImp>();
    }
    return nullptr;
}

} // namespace tsl
