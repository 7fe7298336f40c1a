/*
 * Turns a character image into fixed-length float vectors over an 8×8 grid of cells, except
 * CFeatureExtractor::Extract, which returns a copy. The gradient extractor takes Sobel gradients,
 * splits each between its two nearest of eight directions and spreads that bilinearly over
 * neighbouring cells. The Gabor extractors convolve the image with Gabor kernels at four
 * orientations and the wavelengths in `params_`, reusing one cached image spectrum, then pool each
 * response per cell with a Gaussian weight. Input smaller than 8×8 or without storage gives an
 * all-zero vector, and an OpenCV exception gives null.
 */
#include "ocr/FeatureExtractor.h"

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdlib>
#include <new>

namespace tsl {

BlockPtr CFeatureExtractor::Extract(const CMatrixBlock& image, int) const {
    return image.Clone();
}

namespace {

constexpr int kCells = 8;
constexpr double kPi = 3.14159265358979323846;

// Bilinear split of one coordinate over the cells: at most two cells and their weights.
struct CellSplit {
    int c1, c2;
    float w1, w2;
};

// Finds the cells whose centres bracket the pixel centre and weights each by closeness. For
// cellSize 4 and pos 5: a = 1.375, giving cells 0 and 1 with weights 0.125 and 0.875. Near the
// image edges both indices clamp to the same cell, which then takes weight 1.
CellSplit SplitCell(int pos, int cellSize) {
    const double a = (pos + 0.5) / cellSize;
    const int c1 = std::max(0, int(std::trunc(a - 0.5)));
    const int c2 = std::min(kCells - 1, int(std::trunc(a + 0.5)));
    if (c1 == c2) {
        return {c1, c2, 1.0f, 0.0f};
    }
    return {c1, c2, float(c2 + 0.5 - a), float(a - (c1 + 0.5))};
}

// The image as floats, converted from any element type.
cv::Mat ToFloatImage(const CMatrixBlock& image) {
    cv::Mat m(image.Rows(), image.Cols(), CV_32F);
    for (int64_t i = 0; i < image.Count(); ++i) {
        m.at<float>(int(i / image.Cols()), int(i % image.Cols())) = float(image.ValueAt(i));
    }
    return m;
}

} // namespace

BlockPtr CGradientFeatureExtractorImp::Extract(const CMatrixBlock& image, int) const {
    const int h = image.Rows();
    const int w = image.Cols();
    BlockPtr out = CMatrixBlock::Create(kBlockF32, 1, kCells * kCells * 8);
    // Unusable input yields the zero-filled 512 floats (64 cells × 8 directions), and a failed
    // allocation yields null.
    if (!out || !image.HasStorage() || h < kCells || w < kCells) {
        return out;
    }
    const int cellH = h / kCells;
    const int cellW = w / kCells;
    // A one-pixel zero border lets the 3×3 stencil read past the image edge without checks.
    const int pw = w + 2;
    std::vector<float> P(static_cast<size_t>(h + 2) * pw, 0.0f);
    double sum = 0;
    int count = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float v = float(image.ValueAt(int64_t(y) * w + x));
            P[size_t(y + 1) * pw + x + 1] = v;
            // Only pixels of at least 1 enter the mean and get rescaled, so the mean ink level
            // becomes 200 while the background stays 0. With a mean of 100, a pixel of 50 becomes
            // 100.
            if (v >= 1.0f) {
                sum += v;
                ++count;
            }
        }
    }
    if (count > 0) {
        const double m = sum / count;
        for (float& v : P) {
            if (v >= 1.0f) {
                v = float(v / m * 200.0);
            }
        }
    }
    std::vector<CellSplit> rowSplit(static_cast<size_t>(h)), colSplit(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        rowSplit[size_t(y)] = SplitCell(y, cellH);
    }
    for (int x = 0; x < w; ++x) {
        colSplit[size_t(x)] = SplitCell(x, cellW);
    }
    // Eight directions lie π/4 apart; the tables run to k = 8 because sector 7 also needs the
    // angle 2π.
    const double phi = 2 * kPi / 8;
    const double sinPhi = std::sin(phi);
    double cosK[9], sinK[9];
    for (int k = 0; k <= 8; ++k) {
        cosK[k] = std::cos(phi * k);
        sinK[k] = std::sin(phi * k);
    }
    float* H = out->As<float>();
    for (int y = 0; y < h; ++y) {
        const float* t = &P[size_t(y) * pw];
        const float* c = t + pw;
        const float* b = c + pw;
        for (int x = 0; x < w; ++x) {
            // Rows t, c and b lie above, at and below pixel (x, y); padded column x + 1 is image
            // column x, and gy grows downward.
            const double gy =
                (b[x] + 2.0 * b[x + 1] + b[x + 2]) - (t[x] + 2.0 * t[x + 1] + t[x + 2]);
            const double gx = (t[x + 2] + 2.0 * c[x + 2] + b[x + 2]) - (t[x] + 2.0 * c[x] + b[x]);
            if (gx == 0.0 && gy == 0.0) {
                continue;
            }
            // Sector k of the angle θ = atan2(gy, gx) in [0, 2π): kπ/4 ≤ θ < (k+1)π/4. The
            // split below is continuous across sector borders, so the exact border choice
            // does not matter.
            const double ax = std::fabs(gx), ay = std::fabs(gy);
            int k;
            if (gy >= 0) {
                k = gx > 0 ? (ay < ax ? 0 : 1) : (ay > ax ? 2 : 3);
            } else {
                k = gx < 0 ? (ay < ax ? 4 : 5) : (ay > ax ? 6 : 7);
            }
            // g·sin(τ) with τ = φ(k+1) − θ, and g·sin(φ − τ) = g·sin(θ − φk), as cross products.
            const double toK = (gx * sinK[k + 1] - gy * cosK[k + 1]) / sinPhi;
            const double toNext = (gy * cosK[k] - gx * sinK[k]) / sinPhi;
            const int k2 = (k + 1) % 8;
            const CellSplit& rs = rowSplit[size_t(y)];
            const CellSplit& cs = colSplit[size_t(x)];
            const int rr[2] = {rs.c1, rs.c2};
            const float rw[2] = {rs.w1, rs.w2};
            const int cc[2] = {cs.c1, cs.c2};
            const float cw[2] = {cs.w1, cs.w2};
            for (int i = 0; i < 2; ++i) {
                if (rw[i] == 0.0f) {
                    continue;
                }
                for (int j = 0; j < 2; ++j) {
                    if (cw[j] == 0.0f) {
                        continue;
                    }
                    const float wgt = rw[i] * cw[j];
                    float* cell = H + (rr[i] * kCells + cc[j]) * 8;
                    cell[k] += float(wgt * toK);
                    cell[k2] += float(wgt * toNext);
                }
            }
        }
    }
    return out;
}

// Reads the integers after the first, second and third colon as first wavelength, step and last
// wavelength, so "x:2:2:8" gives 2, 2, 8. A missing or unparsable field reads as 0. A zero step or
// first wavelength fails the checks, while a last wavelength below the first passes and yields no
// wavelengths.
bool ParseGaborName(const std::string& name, GaborParams& params) {
    params = GaborParams{};
    if (name.size() > 4) {
        const size_t c1 = name.find(':');
        const size_t c2 = c1 == std::string::npos ? std::string::npos : name.find(':', c1 + 1);
        const size_t c3 = c2 == std::string::npos ? std::string::npos : name.find(':', c2 + 1);
        auto field = [&](size_t from, size_t to) {
            if (from == std::string::npos) {
                return 0;
            }
            const std::string text = name.substr(from, to == std::string::npos ? to : to - from);
            return std::atoi(text.c_str());
        };
        params.first = field(c1 == std::string::npos ? c1 : c1 + 1, c2);
        params.step = field(c2 == std::string::npos ? c2 : c2 + 1, c3);
        params.last = field(c3 == std::string::npos ? c3 : c3 + 1, std::string::npos);
    }
    // A step that does not advance would never end the wavelength loop; a wavelength below 1
    // has no envelope, and one above 64 gives kernels larger than the whole character.
    if (params.step <= 0 || params.first < 1 || params.first > 64 || params.last > 64) {
        return false;
    }
    return true;
}

namespace {

// Counts first, first + step, … up to last, so 2, 2, 8 gives 4; the loop needs a positive step to
// end.
int WavelengthCount(const GaborParams& p) {
    int n = 0;
    for (int l = p.first; l <= p.last; l += p.step) {
        ++n;
    }
    return n;
}

// σ = λ/2 makes the side 2λ + 1, always odd with the origin centred: λ = 4 gives 9×9 with offsets
// −4…4. The carrier runs along the rotated x axis with period λ pixels, as cosine in `re` and sine
// in `im`.
void GaborKernel(double theta, int lambda, cv::Mat& re, cv::Mat& im) {
    const float sigma = lambda / 2.0f;
    const int n = int(4 * sigma + 1);
    const int half = n / 2;
    re.create(n, n, CV_32F);
    im.create(n, n, CV_32F);
    const float ct = float(std::cos(theta)), st = float(std::sin(theta));
    for (int y = -half; y < n - half; ++y) {
        for (int x = -half; x < n - half; ++x) {
            const float xp = x * ct + y * st;
            const float yp = -x * st + y * ct;
            const float e = std::exp(-0.5f * (xp * xp + yp * yp) / (sigma * sigma));
            const float arg = float(2 * kPi) * xp / float(lambda);
            re.at<float>(y + half, x + half) = e * std::cos(arg);
            im.at<float>(y + half, x + half) = e * std::sin(arg);
        }
    }
}

// Linear convolution with a zero border through the discrete Fourier transform.
class SpectrumFilter {
public:
    explicit SpectrumFilter(const cv::Mat& image) : image_(image) {}

    // Pads both inputs to at least image + kernel − 1 per dimension, so the circular DFT product
    // equals linear convolution with zeros outside. The image spectrum is recomputed only when
    // that padded size changes, so kernels of one size share it.
    cv::Mat Apply(const cv::Mat& kernel) {
        const int dr = cv::getOptimalDFTSize(image_.rows + kernel.rows - 1);
        const int dc = cv::getOptimalDFTSize(image_.cols + kernel.cols - 1);
        if (imageSpectrum_.rows != dr || imageSpectrum_.cols != dc) {
            cv::Mat padded(dr, dc, CV_32F, cv::Scalar(0));
            image_.copyTo(padded(cv::Rect(0, 0, image_.cols, image_.rows)));
            cv::dft(padded, imageSpectrum_, 0, image_.rows);
        }
        cv::Mat kp(dr, dc, CV_32F, cv::Scalar(0));
        kernel.copyTo(kp(cv::Rect(0, 0, kernel.cols, kernel.rows)));
        cv::Mat ks, prod, res;
        cv::dft(kp, ks, 0, kernel.rows);
        // Flag 0 multiplies without conjugation, which gives convolution rather than correlation.
        cv::mulSpectrums(imageSpectrum_, ks, prod, 0);
        cv::dft(prod, res, cv::DFT_INVERSE | cv::DFT_SCALE);
        // Offsetting by half the kernel crops the full result to the image size, centred on each
        // input pixel.
        return res(cv::Rect(kernel.cols / 2, kernel.rows / 2, image_.cols, image_.rows)).clone();
    }

private:
    cv::Mat image_;
    cv::Mat imageSpectrum_;
};

enum class PoolPart { All, Positive, Negative };

// Writes one sum per cell, each taken over the cell widened by two pixels on the sides that face
// another cell and weighted by a Gaussian of scale s around the cell centre. For r = 20: cellH =
// 2, and cell 3 covers rows 4…9 around 6.5. Rows past 8·cellH are never read.
void GaussianPool(const cv::Mat& response, float s, PoolPart part, float* out) {
    const int r = response.rows, c = response.cols;
    const int cellH = r / kCells, cellW = c / kCells;
    for (int i = 0; i < kCells; ++i) {
        const int r0 = i * cellH;
        const int ya = i == 0 ? r0 : r0 - 2;
        const int yb = i == kCells - 1 ? r0 + cellH - 1 : r0 + cellH + 1;
        const float cy = r0 + (cellH - 1) / 2.0f;
        for (int j = 0; j < kCells; ++j) {
            const int c0 = j * cellW;
            const int xa = j == 0 ? c0 : c0 - 2;
            const int xb = j == kCells - 1 ? c0 + cellW - 1 : c0 + cellW + 1;
            const float cx = c0 + (cellW - 1) / 2.0f;
            float sum = 0;
            for (int y = std::max(ya, 0); y <= std::min(yb, r - 1); ++y) {
                const float* row = response.ptr<float>(y);
                for (int x = std::max(xa, 0); x <= std::min(xb, c - 1); ++x) {
                    const float v = row[x];
                    if ((part == PoolPart::Positive && !(v > 0)) ||
                        (part == PoolPart::Negative && !(v < 0))) {
                        continue;
                    }
                    const float dy = y - cy, dx = x - cx;
                    const float wgt = std::exp(-(dy * dy + dx * dx) / (2 * s * s));
                    sum += part == PoolPart::Negative ? std::fabs(wgt * v) : wgt * v;
                }
            }
            out[i * kCells + j] = sum;
        }
    }
}

} // namespace

// Output holds 64 pooled magnitudes per (orientation, wavelength) pair, with orientations
// outermost.
BlockPtr CGaborMagFeatureExtractorImp::Extract(const CMatrixBlock& image, int) const {
    const int waves = WavelengthCount(params_);
    BlockPtr out = CMatrixBlock::Create(kBlockF32, 1, 64 * 4 * waves);
    if (!out || waves == 0 || !image.HasStorage() || image.Rows() < kCells ||
        image.Cols() < kCells) {
        return out;
    }
    try {
        SpectrumFilter filter(ToFloatImage(image));
        // For 64 rows, cellH is 8 and s ≈ 3.60.
        const float s = float(std::sqrt(2.0) * (image.Rows() / kCells) / kPi);
        float* dst = out->As<float>();
        for (int k = 0; k < 4; ++k) {
            for (int l = params_.first; l <= params_.last; l += params_.step) {
                cv::Mat re, im;
                GaborKernel(k * kPi / 4, l, re, im);
                re -= cv::sum(re)[0];
                cv::Mat a = filter.Apply(re), b = filter.Apply(im), mag;
                cv::magnitude(a, b, mag);
                GaussianPool(mag, s, PoolPart::All, dst);
                dst += 64;
            }
        }
    } catch (const cv::Exception&) {
        return nullptr;
    }
    return out;
}

// A fixed 1536 floats hold at most 12 pairs of 128 values: pooled positive parts of the real
// response, then pooled magnitudes of its negative parts. With four wavelengths the last
// orientation is dropped; with fewer pairs the tail stays zero.
BlockPtr CGaborBFeatureExtractorImp::Extract(const CMatrixBlock& image, int) const {
    BlockPtr out = CMatrixBlock::Create(kBlockF32, 1, 1536);
    if (!out || !image.HasStorage() || image.Rows() < kCells || image.Cols() < kCells) {
        return out;
    }
    try {
        SpectrumFilter filter(ToFloatImage(image));
        const float s = 0.375f * float(image.Rows() / kCells);
        float* dst = out->As<float>();
        float* end = dst + 1536;
        for (int k = 0; k < 4; ++k) {
            for (int l = params_.first; l <= params_.last && dst + 128 <= end; l += params_.step) {
                cv::Mat re, im;
                GaborKernel(k * kPi / 4, l, re, im);
                cv::Mat a = filter.Apply(re);
                GaussianPool(a, s, PoolPart::Positive, dst);
                GaussianPool(a, s, PoolPart::Negative, dst + 64);
                dst += 128;
            }
        }
    } catch (const cv::Exception&) {
        return nullptr;
    }
    return out;
}

} // namespace tsl
