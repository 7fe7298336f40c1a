/*
 * Turns a character's pixel block into numeric feature blocks and chooses the extractor class by
 * name. Most extractors binarise the block with StrokeMap, where any nonzero value is stroke.
 * Their measurements are summed into an 8 x 8 grid of cells through CellIndex, so they need at
 * least 8 rows and columns and return their output unfilled when the block is smaller. The
 * skeleton extractor thins and de-spurs a bordered copy with the CImageProcessor helpers, then
 * measures line lengths in the unthinned map. The projection extractor sums raw rows and columns
 * and transforms them with Radix2Fft.
 */
#include "ocr/FeatureExtractor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <strings.h>

namespace tsl {

namespace {

constexpr int kGrid = 8;

// Stroke map (1 = stroke) of any block, row by row.
CImageProcessor::Image StrokeMap(const CMatrixBlock& image) {
    CImageProcessor::Image m;
    m.rows = image.Rows();
    m.cols = image.Cols();
    m.px.resize(size_t(image.Count()));
    for (int64_t i = 0; i < image.Count(); ++i) {
        m.px[size_t(i)] = image.ValueAt(i) != 0.0 ? 1 : 0;
    }
    return m;
}

// Maps a coordinate to one of kGrid bands; size must be at least kGrid or cell is 0. The last band
// takes the remainder: size 20 gives cells of 2, so positions 14 to 19 all land in band 7.
int CellIndex(int pos, int size) {
    const int cell = size / kGrid;
    return std::min(kGrid - 1, pos / cell);
}

// Steps for directions 1 to 8 (E, SE, S, SW, W, NW, N, NE with y growing downwards), so d and d +
// 4 always point opposite ways; entry 0 is not a direction.
const int kDx[9] = {0, 1, 1, 0, -1, -1, -1, 0, 1};
const int kDy[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};

} // namespace

// ---------------------------------------------------------------------------------------------
// Peripheral distances

BlockPtr CPeripheralFeatureExtractorImp::Extract(const CMatrixBlock& image, int) const {
    // Row 0 holds first distances and row 1 second distances, each as four groups of 8 bands: from
    // the left per row band (0-7), from the bottom per column band (8-15), from the right per row
    // band (16-23) and from the top per column band (24-31); each band sums the distances of all
    // lines falling in it.
    BlockPtr out = CMatrixBlock::Create(kBlockI32, 2, 32);
    const int r = image.Rows(), c = image.Cols();
    if (!out || !image.HasStorage() || r < kGrid || c < kGrid) {
        return out;
    }
    const CImageProcessor::Image m = StrokeMap(image);
    int32_t* f = out->As<int32_t>();
    // Distances along one line given by a start and a step, over n pixels.
    auto distances = [&](int x, int y, int dx, int dy, int n, int& first, int& second) {
        // first counts blank pixels before the first stroke (n when there is none, with second 0);
        // second counts the gap after that stroke run up to the next stroke or the line end, so 0
        // 0 1 1 0 0 0 1 gives 2 and 3, and with the last pixel blank second becomes 4.
        int i = 0;
        while (i < n && !m.At(x + i * dx, y + i * dy)) {
            ++i;
        }
        first = i;
        second = 0;
        if (i == n) {
            return;
        }
        while (i < n && m.At(x + i * dx, y + i * dy)) {
            ++i;
        }
        while (i < n && !m.At(x + i * dx, y + i * dy)) {
            ++i;
            ++second;
        }
    };
    for (int y = 0; y < r; ++y) {
        const int band = CellIndex(y, r);
        int d1, d2;
        distances(0, y, 1, 0, c, d1, d2);
        f[band] += d1;
        f[32 + band] += d2;
        distances(c - 1, y, -1, 0, c, d1, d2);
        f[16 + band] += d1;
        f[32 + 16 + band] += d2;
    }
    for (int x = 0; x < c; ++x) {
        const int band = CellIndex(x, c);
        int d1, d2;
        distances(x, r - 1, 0, -1, r, d1, d2);
        f[8 + band] += d1;
        f[32 + 8 + band] += d2;
        distances(x, 0, 0, 1, r, d1, d2);
        f[24 + band] += d1;
        f[32 + 24 + band] += d2;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Stroke positions

BlockPtr CStrokePosFeatureExtractorImp::Extract(const CMatrixBlock& image, int) const {
    const int r = image.Rows(), c = image.Cols();
    // Four floats per row, then four per column: the centres of the first two stroke runs read
    // forwards, then the same read backwards, so the second pair is measured from the far end.
    BlockPtr out = CMatrixBlock::Create(kBlockF32, 1, 4 * r + 4 * c);
    if (!out || !image.HasStorage()) {
        return out;
    }
    float* f = out->As<float>();
    std::vector<float> seq;
    // Positions of run 0 and run 1 of a sequence (n − 1 for a missing run).
    auto runs = [&](float& p0, float& p1) {
        // Finds up to two runs of positive values and gives each its value-weighted centre; a
        // missing run reports n - 1. For example [0, 1, 1, 0, 2] gives 1.5 and 4, and [0, 0, 0]
        // gives 2 and 2. Values are used raw, so zero and negative count as gaps, and every run
        // has a positive sum to divide by.
        const int n = int(seq.size());
        float pos[2] = {float(n - 1), float(n - 1)};
        int run = 0;
        int i = 0;
        while (i < n && run < 2) {
            while (i < n && !(seq[size_t(i)] > 0)) {
                ++i;
            }
            if (i == n) {
                break;
            }
            float sw = 0, s = 0;
            while (i < n && seq[size_t(i)] > 0) {
                sw += float(i) * seq[size_t(i)];
                s += seq[size_t(i)];
                ++i;
            }
            pos[run++] = sw / s;
        }
        p0 = pos[0];
        p1 = pos[1];
    };
    size_t k = 0;
    for (int y = 0; y < r; ++y) {
        seq.assign(size_t(c), 0.0f);
        for (int x = 0; x < c; ++x) {
            seq[size_t(x)] = float(image.ValueAt(int64_t(y) * c + x));
        }
        runs(f[k], f[k + 1]);
        // Reversing makes the next pair count from the right end of the row (or the bottom of the
        // column in the loop below).
        std::reverse(seq.begin(), seq.end());
        runs(f[k + 2], f[k + 3]);
        k += 4;
    }
    for (int x = 0; x < c; ++x) {
        seq.assign(size_t(r), 0.0f);
        for (int y = 0; y < r; ++y) {
            seq[size_t(y)] = float(image.ValueAt(int64_t(y) * c + x));
        }
        runs(f[k], f[k + 1]);
        std::reverse(seq.begin(), seq.end());
        runs(f[k + 2], f[k + 3]);
        k += 4;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Crossing lines

BlockPtr CCrossLineFeatureExtractor::Extract(const CMatrixBlock& image, int) const {
    // Unlike the other extractors this one returns null, not an empty block, when there is no
    // storage or the output cannot be created.
    if (!image.HasStorage()) {
        return nullptr;
    }
    const int rows = image.Rows(), cols = image.Cols();
    // Four groups of 64 counts, for horizontal, vertical, down-right and down-left lines; each is
    // an 8 x 8 grid of how many pixels lie on a stroke run of at least L in that direction.
    BlockPtr out = CMatrixBlock::Create(kBlockI32, 64, 4);
    if (!out) {
        std::fputs("create ppixels error.\n", stdout);
        return nullptr;
    }
    if (rows < kGrid || cols < kGrid) {
        return out;
    }
    const int L = 3; // minimum run × scale 1
    const CImageProcessor::Image m = StrokeMap(image);
    int32_t* f = out->As<int32_t>();
    std::vector<uint8_t> marked;
    // Marks the long runs of one line of n pixels starting at (x0, y0) with step (dx, dy).
    auto markLine = [&](int x0, int y0, int dx, int dy, int n) {
        auto at = [&](int i) { return m.At(x0 + i * dx, y0 + i * dy); };
        int x = 0;
        // A run is only seen if it starts before index n - L - 1: for n = 10 and L = 3, a run
        // starting at 6 or later is never marked, and lines of n <= L are skipped entirely.
        while (x < n - L) {
            int s = x;
            while (s <= n - L - 1 && !at(s)) {
                ++s;
            }
            if (s > n - L - 1 || !(s + 1 < n - L)) {
                break;
            }
            int e = s + 1;
            while (e < n && at(e)) {
                ++e;
            }
            // A run reaching the line end loses its last pixel: a stroke from 3 to 9 on n = 10
            // counts as length 6 and marks pixels 3 to 8.
            if (e == n) {
                e = n - 1;
            }
            if (e - s >= L) {
                for (int i = s; i < e; ++i) {
                    marked[size_t(y0 + i * dy) * cols + size_t(x0 + i * dx)] = 1;
                }
            }
            x = e;
        }
    };
    for (int dir = 0; dir < 4; ++dir) {
        // Cleared for each direction, so each group counts only pixels marked by that direction's
        // lines.
        marked.assign(size_t(rows) * cols, 0);
        if (dir == 0) {
            for (int y = 0; y < rows; ++y) {
                markLine(0, y, 1, 0, cols);
            }
        } else if (dir == 1) {
            for (int x = 0; x < cols; ++x) {
                markLine(x, 0, 0, 1, rows);
            }
        } else if (dir == 2) {
            // Down-right diagonals, from the left column and then the top row.
            for (int y = rows - 1; y >= 0; --y) {
                // Each diagonal is walked exactly once; its length stops at whichever edge it hits
                // first, so the one from (0, rows - 1) has a single pixel.
                markLine(0, y, 1, 1, std::min(rows - y, cols));
            }
            for (int x = 1; x < cols; ++x) {
                markLine(x, 0, 1, 1, std::min(cols - x, rows));
            }
        } else {
            // Down-left diagonals, from the top row and then the right column.
            for (int x = 0; x < cols; ++x) {
                // Walking left from column x reaches column 0 after x + 1 pixels, unless the
                // bottom row comes first.
                markLine(x, 0, -1, 1, std::min(x + 1, rows));
            }
            for (int y = 1; y < rows; ++y) {
                markLine(cols - 1, y, -1, 1, std::min(rows - y, cols));
            }
        }
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < cols; ++x) {
                if (marked[size_t(y) * cols + x]) {
                    ++f[dir * 64 + CellIndex(y, rows) * kGrid + CellIndex(x, cols)];
                }
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Skeleton line directions

int CImageProcessor::RunLength(const Image& image, int x, int y, int direction) {
    // Counts stroke pixels after (x, y), excluding the start, up to the first blank pixel or the
    // edge; a row 1 1 1 0 read east from x 0 gives 2. Directions outside 1 to 8 give 0.
    if (direction < 1 || direction > 8) {
        return 0;
    }
    int n = 0;
    for (;;) {
        x += kDx[direction];
        y += kDy[direction];
        if (x < 0 || y < 0 || x >= image.cols || y >= image.rows || !image.At(x, y)) {
            return n;
        }
        ++n;
    }
}

CImageProcessor::Image CImageProcessor::Thin(const Image& I) {
    // Alternates two sub-passes that peel removable boundary pixels until the second sub-pass
    // removes nothing. The outermost ring is never visited, so callers pad with a blank frame;
    // images under 3 x 3 come back unchanged.
    Image R = I;
    if (I.rows < 3 || I.cols < 3) {
        return R;
    }
    auto v = [](const Image& m, int x, int y) { return m.At(x, y) ? 1 : 0; };
    std::vector<std::pair<int, int>> marked;
    auto pass = [&](bool first) {
        marked.clear();
        for (int y = 1; y < R.rows - 1; ++y) {
            for (int x = 1; x < R.cols - 1; ++x) {
                if (!R.At(x, y)) {
                    continue;
                }
                // Neighbours in the order N, NE, E, SE, S, SW, W, NW.
                const int n[8] = {v(R, x, y - 1),     v(R, x + 1, y - 1), v(R, x + 1, y),
                                  v(R, x + 1, y + 1), v(R, x, y + 1),     v(R, x - 1, y + 1),
                                  v(R, x - 1, y),     v(R, x - 1, y - 1)};
                // B counts stroke neighbours and A the blank-to-stroke steps round the ring; only
                // pixels with 3 to 6 neighbours and exactly one such step are candidates for
                // removal.
                int B = 0, A = 0;
                for (int i = 0; i < 8; ++i) {
                    B += n[i];
                    A += (n[i] == 0 && n[(i + 1) % 8] == 1) ? 1 : 0;
                }
                if (B < 3 || B > 6 || A != 1) {
                    continue;
                }
                // These corner tests read the unthinned input I, not R, so they do not change as
                // pixels are removed; a candidate survives when all three named corners were
                // stroke in I.
                const int NE = v(I, x + 1, y - 1), SE = v(I, x + 1, y + 1);
                const int SW = v(I, x - 1, y + 1), NW = v(I, x - 1, y - 1);
                const bool keep = first ? (SE * SW * NE != 0 || SE * SW * NW != 0)
                                        : (NW * SE * NE != 0 || NW * SW * NE != 0);
                if (!keep) {
                    marked.emplace_back(x, y);
                }
            }
        }
        // Removal waits until the scan ends, so every decision in one sub-pass sees the same
        // image.
        for (const auto& [x, y] : marked) {
            R.At(x, y) = 0;
        }
        return marked.size();
    };
    // The loop ends as soon as the second sub-pass removes nothing, whatever the first one
    // removed.
    for (;;) {
        pass(true);
        if (pass(false) == 0) {
            break;
        }
    }
    return R;
}

CImageProcessor::Image CImageProcessor::RemoveSpurs(const Image& T) {
    // One pass over T: end pixels lying on a shorter line than their neighbour are cleared. All
    // tests read T and writes go to the copy, so removals do not cascade within a call.
    Image out = T;
    if (T.rows < 3 || T.cols < 3) {
        return out;
    }
    auto strokeLength = [&](int x, int y) {
        // Longest line through (x, y) over the four axes, not counting the pixel itself.
        int best = 0;
        for (int d = 1; d <= 4; ++d) {
            best = std::max(best, RunLength(T, x, y, d) + RunLength(T, x, y, d + 4));
        }
        return best;
    };
    for (int y = 1; y < T.rows - 1; ++y) {
        for (int x = 1; x < T.cols - 1; ++x) {
            if (!T.At(x, y)) {
                continue;
            }
            const bool N = T.At(x, y - 1), NE = T.At(x + 1, y - 1), E = T.At(x + 1, y);
            const bool SE = T.At(x + 1, y + 1), S = T.At(x, y + 1), SW = T.At(x - 1, y + 1);
            const bool W = T.At(x - 1, y), NW = T.At(x - 1, y - 1);
            int nx = 0, ny = 0;
            bool match = true;
            // Each case matches a pixel whose S, N, E or W neighbour is stroke while the two
            // pixels beside it and the three on the far side are blank; (nx, ny) steps to that
            // neighbour. A pixel above the middle of a 7-pixel bar has length 1 against the bar
            // pixel's 6 and is cleared; the top of a straight vertical line equals the pixel below
            // and stays.
            if (!W && !NW && !N && !NE && !E && S) {
                ny = 1;
            } else if (!W && !SW && !S && !SE && !E && N) {
                ny = -1;
            } else if (!N && !NW && !W && !SW && !S && E) {
                nx = 1;
            } else if (!N && !NE && !E && !SE && !S && W) {
                nx = -1;
            } else {
                match = false;
            }
            if (match && strokeLength(x, y) < strokeLength(x + nx, y + ny)) {
                out.At(x, y) = 0;
            }
        }
    }
    return out;
}

BlockPtr CCICLPFFeatureExtractorImp::Extract(const CMatrixBlock& image, int) const {
    // Four groups of 64 counts, one per line direction, each an 8 x 8 grid over the skeleton
    // pixels.
    BlockPtr out = CMatrixBlock::Create(kBlockI32, 4, 64);
    const int r = image.Rows(), c = image.Cols();
    if (!out || !image.HasStorage() || r < kGrid || c < kGrid) {
        return out;
    }
    const CImageProcessor::Image input = StrokeMap(image);
    CImageProcessor::Image bordered;
    // Thin and RemoveSpurs skip the outer ring, so a one-pixel blank frame lets the character's
    // edge pixels be processed; skeleton coordinates are therefore offset by one.
    bordered.rows = r + 2;
    bordered.cols = c + 2;
    bordered.px.assign(size_t(r + 2) * (c + 2), 0);
    for (int y = 0; y < r; ++y) {
        for (int x = 0; x < c; ++x) {
            bordered.At(x + 1, y + 1) = input.At(x, y);
        }
    }
    const CImageProcessor::Image skeleton =
        CImageProcessor::RemoveSpurs(CImageProcessor::Thin(bordered));
    int32_t* f = out->As<int32_t>();
    for (int y = 0; y < r; ++y) {
        for (int x = 0; x < c; ++x) {
            if (!skeleton.At(x + 1, y + 1)) {
                continue;
            }
            // Line lengths in the input: horizontal, vertical, first and second diagonal.
            std::pair<int, int> len[4] = {{CImageProcessor::RunLength(input, x, y, 5) +
                                               CImageProcessor::RunLength(input, x, y, 1) + 1,
                                           0},
                                          {CImageProcessor::RunLength(input, x, y, 7) +
                                               CImageProcessor::RunLength(input, x, y, 3) + 1,
                                           1},
                                          {CImageProcessor::RunLength(input, x, y, 6) +
                                               CImageProcessor::RunLength(input, x, y, 2) + 1,
                                           2},
                                          {CImageProcessor::RunLength(input, x, y, 8) +
                                               CImageProcessor::RunLength(input, x, y, 4) + 1,
                                           3}};
            // Lengths are measured in the unthinned map and include the pixel itself (+1); the
            // second member is the direction's group. The sort is stable, so equal lengths keep
            // the order horizontal, vertical, down-right, down-left.
            std::stable_sort(std::begin(len), std::end(len),
                             [](const auto& a, const auto& b) { return a.first > b.first; });
            if (len[0].first < 3) {
                continue;
            }
            const int cell = CellIndex(y, r) * kGrid + CellIndex(x, c);
            ++f[len[0].second * 64 + cell];
            // A nearly equal second direction is counted too: lengths 7 and 6 count both, while 7
            // and 5 count only the first; with three equal lengths only the first two in sort
            // order count.
            if (len[1].first >= 3 && len[0].first - len[1].first <= 1) {
                ++f[len[1].second * 64 + cell];
            }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Projection spectra

bool Radix2Fft(std::vector<CComplex<float>>& a) {
    const size_t n = a.size();
    // Transforms in place; any size that is not a power of two, including 0, returns false and
    // leaves the data untouched.
    if (n == 0 || (n & (n - 1)) != 0) {
        return false;
    }
    // Bit-reversal reordering: for n = 8, index 1 swaps with 4 and 3 with 6.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) {
            j ^= bit;
        }
        j ^= bit;
        if (i < j) {
            std::swap(a[i], a[j]);
        }
    }
    const double pi = 3.14159265358979323846;
    // Butterfly stages of span d use the twiddle exp(-i pi / d), advanced by repeated float
    // multiplication; this is a forward transform with no scaling.
    for (size_t d = 1; d < n; d <<= 1) {
        const float wr = float(std::cos(pi / double(d)));
        const float wi = float(-std::sin(pi / double(d)));
        for (size_t start = 0; start < n; start += 2 * d) {
            float cr = 1.0f, ci = 0.0f;
            for (size_t k = 0; k < d; ++k) {
                CComplex<float>& u = a[start + k];
                CComplex<float>& v = a[start + k + d];
                const float tr = v.real * cr - v.imag * ci;
                const float ti = v.real * ci + v.imag * cr;
                v.real = u.real - tr;
                v.imag = u.imag - ti;
                u.real += tr;
                u.imag += ti;
                const float nr = cr * wr - ci * wi;
                ci = cr * wi + ci * wr;
                cr = nr;
            }
        }
    }
    return true;
}

BlockPtr CHVHistogramsFeatureExtractorImp::Extract(const CMatrixBlock& image, int) const {
    const int r = image.Rows(), c = image.Cols();
    // Both sides are capped at 2^20, so the doubled sizes below stay far inside int range.
    if (r <= 0 || c <= 0 || r > (1 << 20) || c > (1 << 20)) {
        return nullptr;
    }
    // Pads each projection to the next power of two for Radix2Fft; 100 columns give W = 128, and
    // entries 100 to 127 receive no image values.
    int W = 1, H = 1;
    while (W < c) {
        W <<= 1;
    }
    while (H < r) {
        H <<= 1;
    }
    // Only the exact names HVH and HVH0, in any case, give two rows (real parts, then imaginary
    // parts); any other HVH name gives one row of magnitudes.
    const bool complexOut =
        strcasecmp(name_.c_str(), "HVH") == 0 || strcasecmp(name_.c_str(), "HVH0") == 0;
    BlockPtr out = CMatrixBlock::Create(kBlockF32, complexOut ? 2 : 1, W + H);
    if (!out) {
        return nullptr;
    }
    std::vector<CComplex<float>> cols(static_cast<size_t>(W)), rows(static_cast<size_t>(H));
    // cols[x] sums column x over all rows and rows[y] sums row y, using the raw values.
    for (int y = 0; y < r; ++y) {
        for (int x = 0; x < c; ++x) {
            const float v = float(image.ValueAt(int64_t(y) * c + x));
            cols[size_t(x)].real += v;
            rows[size_t(y)].real += v;
        }
    }
    // Both sizes are powers of two, so neither transform refuses its input.
    Radix2Fft(cols);
    Radix2Fft(rows);
    float* f = out->As<float>();
    // Output index i < W is column-spectrum bin i; the following H entries are the row spectrum.
    for (int i = 0; i < W + H; ++i) {
        const CComplex<float>& z = i < W ? cols[size_t(i)] : rows[size_t(i - W)];
        if (complexOut) {
            f[i] = z.real;
            f[W + H + i] = z.imag;
        } else {
            f[i] = std::sqrt(z.real * z.real + z.imag * z.imag);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<CFeatureExtractor> CreateFeatureExtractor(const std::string& name) {
    // Case-insensitive prefix test; a name shorter than the prefix never matches.
    auto prefix = [&](const char* p, size_t n) {
        return name.size() >= n && strncasecmp(name.c_str(), p, n) == 0;
    };
    std::unique_ptr<CFeatureExtractor> result;
    try {
        // The tests are separate ifs, but no name passes two of them, so at most one assigns; an
        // unmatched name returns null.
        if (strcasecmp(name.c_str(), "None") == 0) {
            result = std::make_unique<CFeatureExtractor>();
        }
        if (prefix("HVH", 3)) {
            result = std::make_unique<CHVHistogramsFeatureExtractorImp>(name);
        }
        if (prefix("CCF", 3)) {
            result = std::make_unique<CCICLPFFeatureExtractorImp>();
        }
        if (prefix("PPF", 3)) {
            result = std::make_unique<CPeripheralFeatureExtractorImp>();
        }
        if (prefix("GBF", 3)) {
            GaborParams p;
            result.reset();
            // The polarity block has room for three wavelengths per orientation.
            if (ParseGaborName(name, p) && (p.first > p.last || (p.last - p.first) / p.step < 3)) {
                result = std::make_unique<CGaborBFeatureExtractorImp>(p);
            }
        }
        if (prefix("StrokePos", 9)) {
            result = std::make_unique<CStrokePosFeatureExtractorImp>();
        }
        if (strcasecmp(name.c_str(), "CrossLine") == 0) {
            result = std::make_unique<CCrossLineFeatureExtractor>();
        }
        if (prefix("GAB", 3)) {
            GaborParams p;
            result.reset();
            // A name that fails to parse gives null.
            if (ParseGaborName(name, p)) {
                result = std::make_unique<CGaborMagFeatureExtractorImp>(p);
            }
        }
        if (prefix("GRA", 3)) {
            result = std::make_unique<CGradientFeatureExtractorImp>();
        }
    } catch (const std::bad_alloc&) {
        // Allocation failure while constructing an extractor also yields null.
        return nullptr;
    }
    return result;
}

} // namespace tsl
