// Normalisers, feature extractors and distance measures on small known inputs.

#include "ocr/DistanceMeasurer.h"
#include "ocr/FeatureExtractor.h"
#include "ocr/Normalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>

using namespace tsl;

namespace {

BlockPtr Image(int rows, int cols, const std::function<int(int, int)>& fn) {
    // Builds a row-major U8 block from fn(x, y); results outside 0..255 wrap because of the
    // uint8_t cast.
    BlockPtr b = CMatrixBlock::Create(kBlockU8, rows, cols);
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < cols; ++x) {
            b->Bytes()[y * cols + x] = uint8_t(fn(x, y));
        }
    }
    return b;
}

uint8_t Px(const CMatrixBlock& b, int x, int y) {
    return b.Bytes()[y * b.Cols() + x];
}

// Column range [first, last] of non-zero pixels in a 64 × 64 result.
std::pair<int, int> InkColumns(const CMatrixBlock& b) {
    // Starts from first = 64 and last = −1, so an image without ink returns (64, −1).
    int first = 64, last = -1;
    for (int y = 0; y < b.Rows(); ++y) {
        for (int x = 0; x < b.Cols(); ++x) {
            if (Px(b, x, y)) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

} // namespace

TEST(Normalizers, FactoryByFirstTwoLetters) {
    // "Bi-moment" must resolve to a normaliser of a different class from "B2x"; a single letter or
    // an unknown pair of letters gives none.
    EXPECT_TRUE(dynamic_cast<CLinearNormalizerImp*>(CreateNormalizer("ln").get()));
    EXPECT_TRUE(dynamic_cast<CB2MomentNormalizerImp*>(CreateNormalizer("B2x").get()));
    auto bi = CreateNormalizer("Bi-moment");
    EXPECT_TRUE(bi && !dynamic_cast<CB2MomentNormalizerImp*>(bi.get()));
    EXPECT_FALSE(CreateNormalizer("L"));
    EXPECT_FALSE(CreateNormalizer("XX"));
}

TEST(Normalizers, LinearSquaresTheBoxAndScalesGrey) {
    // A 10 × 30 block of strokes inside a larger image: it lands in a 30 × 30 square with 10
    // empty columns on either side, i.e. about 21 of 64 columns on each side stay empty.
    BlockPtr in = Image(50, 40, [](int x, int y) {
        // The ink box spans columns 12..21 and rows 5..34 (10 × 30). Its grey runs from 60 to 149
        // by position, so the mean check measures a rescaling rather than one constant value.
        return (x >= 12 && x < 22 && y >= 5 && y < 35) ? 60 + (x * 7 + y * 3) % 90 : 0;
    });
    BlockPtr out = CLinearNormalizerImp().Normalize(*in);
    ASSERT_EQ(out->Rows(), 64);
    ASSERT_EQ(out->Cols(), 64);
    const auto [first, last] = InkColumns(*out);
    EXPECT_NEAR(first, 21, 1);
    EXPECT_NEAR(63 - last, 21, 1);
    double sum = 0;
    int n = 0;
    for (int i = 0; i < 64 * 64; ++i) {
        if (out->Bytes()[i] >= 5) {
            sum += out->Bytes()[i];
            ++n;
        }
    }
    EXPECT_NEAR(sum / n, 128, 1.5) << "mean of the pixels of 5 or more";

    // Only faint pixels: the grey level is left alone and nothing breaks.
    BlockPtr faint = Image(8, 8, [](int x, int y) { return x == y ? 3 : 0; });
    BlockPtr f = CLinearNormalizerImp().Normalize(*faint);
    EXPECT_LE(*std::max_element(f->Bytes(), f->Bytes() + 4096), 3);
}

TEST(Normalizers, MomentNormalisers) {
    // A cross: the result is centred on the centroid and fills the square.
    BlockPtr cross = Image(41, 41, [](int x, int y) {
        // The arms, 5 pixels wide, cross at (20, 20), the centre of the 41 × 41 image, so the
        // centroid and the box centre coincide.
        return (std::abs(x - 20) <= 2 || std::abs(y - 20) <= 2) ? 200 : 0;
    });
    for (const char* name : {"BI", "B2"}) {
        BlockPtr out = CreateNormalizer(name)->Normalize(*cross);
        ASSERT_EQ(out->Rows(), 64);
        double mass = 0, cx = 0, cy = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                mass += Px(*out, x, y);
                // Weights use pixel centres (x + 0.5), so a perfectly centred result has its
                // centroid at 32 on the 64-pixel grid.
                cx += Px(*out, x, y) * (x + 0.5);
                cy += Px(*out, x, y) * (y + 0.5);
            }
        }
        ASSERT_GT(mass, 0);
        EXPECT_NEAR(cx / mass, 32, 1.5) << name;
        EXPECT_NEAR(cy / mass, 32, 1.5) << name;
    }
    // B2 keeps a 20 × 30 box and stretches it over the whole width; BI squares it.
    BlockPtr block = Image(
        60, 60, [](int x, int y) { return (x >= 20 && x < 40 && y >= 15 && y < 45) ? 100 : 0; });
    const auto b2 = InkColumns(*CreateNormalizer("B2")->Normalize(*block));
    const auto bi = InkColumns(*CreateNormalizer("BI")->Normalize(*block));
    EXPECT_GT(b2.second - b2.first, bi.second - bi.first + 10);
    // With a 10 × 30 box B2 squares as well.
    BlockPtr thin = Image(
        60, 60, [](int x, int y) { return (x >= 25 && x < 35 && y >= 15 && y < 45) ? 100 : 0; });
    const auto t2 = InkColumns(*CreateNormalizer("B2")->Normalize(*thin));
    const auto ti = InkColumns(*CreateNormalizer("BI")->Normalize(*thin));
    EXPECT_NEAR(t2.second - t2.first, ti.second - ti.first, 1);
    // All mass in one edge column (centroid on the box edge) stays finite.
    BlockPtr edge = Image(30, 30, [](int x, int) { return x == 0 ? 255 : 0; });
    // All mass sits in column 0, so the centroid lies on the box edge; the test only asks for a
    // 64-row result.
    BlockPtr e = CreateNormalizer("BI")->Normalize(*edge);
    EXPECT_EQ(e->Rows(), 64);
}

TEST(Gradient, DirectionsAndCells) {
    CGradientFeatureExtractorImp gra;
    BlockPtr zero = CMatrixBlock::Create(kBlockU8, 64, 64);
    // A blank 64 × 64 image gives 512 F32 values, all exactly 0.
    BlockPtr fz = gra.Extract(*zero);
    ASSERT_EQ(fz->Type(), kBlockF32);
    ASSERT_EQ(fz->Cols(), 512);
    for (int i = 0; i < 512; ++i) {
        ASSERT_EQ(fz->As<float>()[i], 0.0f);
    }
    // An edge whose gradient points exactly along a standard direction k fills only k.
    struct Case {
        int direction;
        std::function<int(int, int)> image;
    };
    // Direction k is k·45° clockwise from "brighter to the right" in image coordinates, where y
    // grows downwards: 0 is right, 1 down-right, 2 down, 4 left.
    const Case cases[] = {
        {0, [](int x, int) { return x >= 32 ? 200 : 0; }},       // brighter to the right
        {2, [](int, int y) { return y >= 32 ? 200 : 0; }},       // brighter downwards
        {4, [](int x, int) { return x < 32 ? 200 : 0; }},        // brighter to the left
        {1, [](int x, int y) { return x + y >= 64 ? 200 : 0; }}, // down-right
    };
    for (const Case& c : cases) {
        // The zero border around the image makes edges of its own: look at inner cells only.
        BlockPtr f = gra.Extract(*Image(64, 64, c.image));
        double on = 0, off = 0;
        for (int i = 0; i < 512; ++i) {
            // Index i = (cellRow·8 + cellCol)·8 + direction, i.e. 8 × 8 cells with 8 directions
            // each; cells in the outer ring are skipped.
            const int row = i / 64, col = (i / 8) % 8;
            if (row < 1 || row > 6 || col < 1 || col > 6) {
                continue;
            }
            const float v = f->As<float>()[i];
            // No value may be clearly negative.
            EXPECT_GE(v, -1e-3f);
            ((i % 8) == c.direction ? on : off) += std::fabs(v);
        }
        EXPECT_GT(on, 0) << c.direction;
        // The total outside the expected direction must stay below 1e-5 of the total in it.
        EXPECT_LT(off, on * 1e-5) << "direction " << c.direction;
    }
    // The vertical edge at column 32 lies in cell columns 3 and 4 only (the image's right
    // border adds column 7).
    BlockPtr f = gra.Extract(*Image(64, 64, cases[0].image));
    for (int r = 1; r < 7; ++r) {
        for (int c = 0; c < 7; ++c) {
            const float v = f->As<float>()[(r * 8 + c) * 8];
            // Cells are 8 pixels wide, so column 32 is the boundary between cell column 3 (pixels
            // 24..31) and cell column 4 (pixels 32..39); only these two inner cell columns may
            // respond.
            EXPECT_EQ(v > 0, c == 3 || c == 4) << r << "," << c;
        }
    }
}

TEST(Gabor, NamesAndShapes) {
    struct Case {
        const char* name;
        bool created;
        int columns;
    };
    // A name carries three ':'-separated integers after GAB or GBF. "GAB" alone gives 768 values,
    // "gab:6:2:6" 256, and "GAB:8:2:4" is accepted but yields an empty row; a zero, negative,
    // non-numeric or oversized value gives no extractor.
    const Case cases[] = {
        {"GAB", true, 768},         {"GAB:4:2:8", true, 768}, {"gab:6:2:6", true, 256},
        {"GAB:8:2:4", true, 0},     {"GAB:4:0:8", false, 0},  {"GAB:4:-2:8", false, 0},
        {"GAB:4:x:8", false, 0},    {"GBF", true, 1536},      {"GBF:4:2:6", true, 1536},
        {"GBF:2:2:8", false, 0}, // four wavelengths do not fit the polarity block
        {"GAB:4:2:9999", false, 0},
    };
    BlockPtr img = Image(64, 64, [](int x, int y) { return (x / 8 + y / 8) % 2 ? 180 : 0; });
    for (const Case& c : cases) {
        auto e = CreateFeatureExtractor(c.name);
        ASSERT_EQ(bool(e), c.created) << c.name;
        if (!e) {
            continue;
        }
        BlockPtr f = e->Extract(*img);
        ASSERT_TRUE(f) << c.name;
        EXPECT_EQ(f->Rows(), 1) << c.name;
        EXPECT_EQ(f->Cols(), c.columns) << c.name;
    }
    auto gbf = CreateFeatureExtractor("GBF:4:2:6")->Extract(*img);
    double head = 0, tail = 0;
    for (int i = 0; i < 1536; ++i) {
        (i < 1024 ? head : tail) += std::fabs(gbf->As<float>()[i]);
    }
    EXPECT_GT(head, 0);
    EXPECT_EQ(tail, 0) << "8 pairs of 128 values, the last 512 stay 0";
    auto gab = CreateFeatureExtractor("GAB");
    auto a = dynamic_cast<CGaborMagFeatureExtractorImp*>(gab.get());
    auto b = CreateFeatureExtractor("GAB:4:2:8");
    ASSERT_TRUE(a);
    auto fa = a->Extract(*img), fb = b->Extract(*img);
    // Default GAB and GAB:4:2:8 must agree byte for byte.
    EXPECT_EQ(std::memcmp(fa->Bytes(), fb->Bytes(), fa->ByteSize()), 0);
    // A flat image has no texture: the magnitude response is near zero inside.
    auto flat = CreateFeatureExtractor("GAB")->Extract(*Image(64, 64, [](int, int) { return 0; }));
    // On an all-zero image every value must be exactly 0.
    for (int i = 0; i < flat->Cols(); ++i) {
        EXPECT_EQ(flat->As<float>()[i], 0.0f);
    }
}

TEST(Extractors, FactoryOrder) {
    // Names resolve in any letter case and, for some, with trailing characters ("GRAX",
    // "strokepos2", "hvh1"). "CrossLines", "Nonesuch" and the empty name give no extractor.
    EXPECT_TRUE(dynamic_cast<CGradientFeatureExtractorImp*>(CreateFeatureExtractor("GRAX").get()));
    EXPECT_TRUE(
        dynamic_cast<CCrossLineFeatureExtractor*>(CreateFeatureExtractor("crossline").get()));
    EXPECT_FALSE(CreateFeatureExtractor("CrossLines"));
    EXPECT_TRUE(
        dynamic_cast<CStrokePosFeatureExtractorImp*>(CreateFeatureExtractor("strokepos2").get()));
    EXPECT_TRUE(dynamic_cast<CPeripheralFeatureExtractorImp*>(CreateFeatureExtractor("ppf").get()));
    EXPECT_TRUE(dynamic_cast<CCICLPFFeatureExtractorImp*>(CreateFeatureExtractor("CCF").get()));
    EXPECT_TRUE(
        dynamic_cast<CHVHistogramsFeatureExtractorImp*>(CreateFeatureExtractor("hvh1").get()));
    auto none = CreateFeatureExtractor("none");
    ASSERT_TRUE(none);
    BlockPtr img = Image(3, 2, [](int x, int y) { return x + 10 * y; });
    // "none" returns its input unchanged: the same 3 rows and the same 6 bytes.
    BlockPtr raw = none->Extract(*img);
    EXPECT_EQ(raw->Rows(), 3);
    EXPECT_EQ(std::memcmp(raw->Bytes(), img->Bytes(), 6), 0);
    EXPECT_FALSE(CreateFeatureExtractor("Nonesuch"));
    EXPECT_FALSE(CreateFeatureExtractor(""));
}

TEST(Structural, Peripheral) {
    // One stroke pixel run at columns 10..12 in row 0 only; everything else background.
    BlockPtr img = Image(64, 64, [](int x, int y) {
        return (y == 0 && x >= 10 && x <= 12) || (y == 0 && x == 20) ? 255 : 0;
    });
    BlockPtr f = CPeripheralFeatureExtractorImp().Extract(*img);
    ASSERT_EQ(f->Rows(), 2);
    ASSERT_EQ(f->Cols(), 32);
    // Each entry sums over a band of 8 rows: v[0] holds left distances for rows 0..7, v[16] the
    // same from the right, and v[32 + k] the second distances. Row 0 adds 10 empty columns from
    // the left and 63 − 20 = 43 from the right; the gap 13..19 adds 7 either way.
    const int32_t* v = f->As<int32_t>();
    // Band 0 of the left distances: row 0 gives 10, rows 1..7 the full 64.
    EXPECT_EQ(v[0], 10 + 7 * 64);
    EXPECT_EQ(v[1], 8 * 64) << "empty rows add the full length";
    EXPECT_EQ(v[32 + 0], 7) << "second distance: gap 13..19";
    EXPECT_EQ(v[32 + 1], 0) << "empty rows add nothing to the second distance";
    EXPECT_EQ(v[16 + 0], 43 + 7 * 64) << "from the right";
    EXPECT_EQ(v[32 + 16 + 0], 7);
}

TEST(Structural, StrokePositions) {
    BlockPtr img =
        Image(64, 64, [](int x, int y) { return (y == 5 && x >= 10 && x <= 12) ? 100 : 0; });
    // Four values per row for 64 rows, then four per column for 64 columns: 512 in all.
    BlockPtr f = CStrokePosFeatureExtractorImp().Extract(*img);
    ASSERT_EQ(f->Cols(), 512);
    const float* v = f->As<float>();
    // The run 10..12 gives 11, and from the right end 63 − 11 = 52. Column 11 gets 5 from the top
    // and 63 − 5 = 58 from the bottom. With only one run the second value is 63, as in an empty
    // row.
    EXPECT_FLOAT_EQ(v[5 * 4 + 0], 11.0f);
    EXPECT_FLOAT_EQ(v[5 * 4 + 1], 63.0f) << "a single run: the second is n − 1";
    EXPECT_FLOAT_EQ(v[5 * 4 + 2], 52.0f) << "from the right end";
    EXPECT_FLOAT_EQ(v[0], 63.0f) << "an empty row";
    EXPECT_FLOAT_EQ(v[256 + 11 * 4 + 0], 5.0f) << "column 11 from the top";
    EXPECT_FLOAT_EQ(v[256 + 11 * 4 + 2], 58.0f) << "column 11 from the bottom";
}

TEST(Structural, CrossLineRowRuns) {
    struct Case {
        int from, to, marked;
    };
    // Runs in row 3 of length 3 (10..12), 4 at the right edge (60..63), 14 at the right edge
    // (50..63) and 2 (10..11). The expected totals in the first 64-value plane are 3, 0, 13 and 0.
    const Case cases[] = {{10, 12, 3}, {60, 63, 0}, {50, 63, 13}, {10, 11, 0}};
    for (const Case& c : cases) {
        BlockPtr img = Image(
            64, 64, [&](int x, int y) { return (y == 3 && x >= c.from && x <= c.to) ? 1 : 0; });
        BlockPtr f = CCrossLineFeatureExtractor().Extract(*img);
        ASSERT_EQ(f->Rows(), 64);
        ASSERT_EQ(f->Cols(), 4);
        int horizontal = 0;
        for (int i = 0; i < 64; ++i) {
            horizontal += f->As<int32_t>()[i];
        }
        EXPECT_EQ(horizontal, c.marked) << c.from << ".." << c.to;
    }
    // A block of element type 7 is refused: Extract returns an empty pointer.
    BlockPtr empty = CMatrixBlock::Create(7, 1, 1);
    EXPECT_FALSE(CCrossLineFeatureExtractor().Extract(*empty));
    // A vertical bar: long vertical runs, no horizontal ones.
    BlockPtr bar = Image(64, 64, [](int x, int y) { return x == 30 && y >= 5 && y < 40 ? 1 : 0; });
    BlockPtr f = CCrossLineFeatureExtractor().Extract(*bar);
    int sums[4] = {0, 0, 0, 0};
    for (int i = 0; i < 256; ++i) {
        sums[i / 64] += f->As<int32_t>()[i];
    }
    EXPECT_EQ(sums[0], 0);
    EXPECT_EQ(sums[1], 35);
}

TEST(Structural, SkeletonDirections) {
    CImageProcessor::Image im;
    im.rows = 5;
    im.cols = 8;
    // Row 2 of this 5 × 8 image is set at columns 1..5.
    im.px.assign(40, 0);
    for (int x = 1; x <= 5; ++x) {
        im.At(x, 2) = 1;
    }
    // From (1, 2), four set pixels follow to the right (columns 2..5) and none to the left.
    // Direction 1 must count 4 and direction 5 none; from (3, 2), direction 3 must count none.
    EXPECT_EQ(CImageProcessor::RunLength(im, 1, 2, 1), 4);
    EXPECT_EQ(CImageProcessor::RunLength(im, 1, 2, 5), 0);
    EXPECT_EQ(CImageProcessor::RunLength(im, 3, 2, 3), 0);

    // Thick horizontal bar: its skeleton marks the horizontal plane, nothing vertical.
    BlockPtr bar =
        Image(64, 64, [](int x, int y) { return x >= 8 && x < 56 && y >= 30 && y < 35; });
    BlockPtr f = CCICLPFFeatureExtractorImp().Extract(*bar);
    ASSERT_EQ(f->Rows(), 4);
    ASSERT_EQ(f->Cols(), 64);
    int planes[4] = {0, 0, 0, 0};
    for (int i = 0; i < 256; ++i) {
        planes[i / 64] += f->As<int32_t>()[i];
    }
    // The bar's skeleton must mark more than 30 entries in plane 0 and none in plane 1.
    EXPECT_GT(planes[0], 30);
    EXPECT_EQ(planes[1], 0);
    // A horizontal stroke of length 2 marks nothing.
    BlockPtr two = Image(64, 64, [](int x, int y) { return (x == 20 || x == 21) && y == 20; });
    BlockPtr g = CCICLPFFeatureExtractorImp().Extract(*two);
    EXPECT_EQ(std::accumulate(g->As<int32_t>(), g->As<int32_t>() + 256, 0), 0);
}

TEST(Structural, ProjectionSpectra) {
    std::vector<CComplex<float>> seq(8);
    for (int i = 0; i < 8; ++i) {
        // Eight complex samples with small integer parts, so the FFT can be compared with a direct
        // DFT.
        seq[size_t(i)].real = float(i * i % 5);
        seq[size_t(i)].imag = float(i % 3);
    }
    std::vector<CComplex<float>> fft = seq;
    ASSERT_TRUE(Radix2Fft(fft));
    for (int k = 0; k < 8; ++k) {
        double re = 0, im = 0;
        for (int n = 0; n < 8; ++n) {
            // Direct DFT with angle a = −2πkn/8: X[k] = Σ x[n]·(cos a + i sin a), split into real
            // and imaginary parts.
            const double a = -2 * M_PI * k * n / 8;
            re += seq[size_t(n)].real * std::cos(a) - seq[size_t(n)].imag * std::sin(a);
            im += seq[size_t(n)].real * std::sin(a) + seq[size_t(n)].imag * std::cos(a);
        }
        EXPECT_NEAR(fft[size_t(k)].real, re, 1e-4);
        EXPECT_NEAR(fft[size_t(k)].imag, im, 1e-4);
    }
    std::vector<CComplex<float>> odd(6);
    // Length 6 is not a power of two and is refused.
    EXPECT_FALSE(Radix2Fft(odd));

    // Pixel values are (x·y) mod 7; total is their plain sum.
    BlockPtr img = Image(64, 64, [](int x, int y) { return (x * y) % 7; });
    double total = 0;
    for (int i = 0; i < 4096; ++i) {
        total += img->Bytes()[i];
    }
    BlockPtr c = CreateFeatureExtractor("HVH")->Extract(*img);
    ASSERT_EQ(c->Rows(), 2);
    ASSERT_EQ(c->Cols(), 128);
    // The first value of each 64-wide half of row 0 equals the sum of all pixels, and row 1 starts
    // at 0.
    EXPECT_FLOAT_EQ(c->As<float>()[0], float(total));
    EXPECT_FLOAT_EQ(c->As<float>()[64], float(total));
    EXPECT_FLOAT_EQ(c->As<float>()[128], 0.0f);
    BlockPtr m = CreateFeatureExtractor("HVH1")->Extract(*img);
    ASSERT_EQ(m->Rows(), 1);
    EXPECT_FLOAT_EQ(m->As<float>()[0], float(total));
    BlockPtr small =
        CreateFeatureExtractor("hvh0")->Extract(*Image(5, 3, [](int, int) { return 1; }));
    // A 5 × 3 image gives 4 + 8 values, the powers of two at or above its 3 columns and its 5
    // rows.
    EXPECT_EQ(small->Cols(), 4 + 8);
}

TEST(Distances, KnownValues) {
    auto a = CMatrixBlock::Create(kBlockF64, 1, 3);
    auto b = CMatrixBlock::Create(kBlockF64, 1, 3);
    const double av[] = {0.6, 0.8, 0}, bv[] = {0, 1, 0};
    std::copy(av, av + 3, a->As<double>());
    std::copy(bv, bv + 3, b->As<double>());
    // a is a unit vector. City gives |0.6| + |−0.2| = 0.8, L2 is squared Euclidean 0.36 + 0.04 =
    // 0.4, and COS gives 1 − a·b = 1 − 0.8 = 0.2.
    double d = -1;
    EXPECT_EQ(CreateDistanceMeasurer("city")->Measure(*a, *b, d), 0);
    EXPECT_NEAR(d, 0.8, 1e-12);
    EXPECT_EQ(CreateDistanceMeasurer("L2")->Measure(*a, *b, d), 0);
    EXPECT_NEAR(d, 0.4, 1e-12);
    EXPECT_EQ(CreateDistanceMeasurer("COS")->Measure(*a, *b, d), 0);
    EXPECT_NEAR(d, 0.2, 1e-12);
    auto u = CMatrixBlock::Create(kBlockU8, 1, 3);
    auto v = CMatrixBlock::Create(kBlockU8, 1, 3);
    u->Bytes()[0] = 10;
    v->Bytes()[0] = 250;
    // Read as signed, 250 would be −6 and the distance 16; read as unsigned, it is 250 − 10 = 240.
    EXPECT_EQ(CreateDistanceMeasurer("City")->Measure(*u, *v, d), 0);
    EXPECT_EQ(d, 240) << "bytes compared as unsigned";
    auto col = CMatrixBlock::Create(kBlockF64, 3, 1);
    d = 42;
    for (const char* name : {"City", "L2", "Cos"}) {
        // A 1 × 3 block against a 3 × 1 block returns 1 from every measure and leaves d at 42.
        EXPECT_EQ(CreateDistanceMeasurer(name)->Measure(*a, *col, d), 1) << name;
        EXPECT_EQ(d, 42) << "no distance written on a shape mismatch";
    }
    // An unknown measure name gives no measurer.
    EXPECT_FALSE(CreateDistanceMeasurer("Euclid"));
}
