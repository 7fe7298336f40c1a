// The two engines on small handmade templates: grammar, candidate lists, merging.

#include "ocr/FileOperator.h"
#include "ocr/OCREngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

using namespace tsl;

namespace {

// Writes a template file as a sequence of string tags and matrix blocks through
// CCmmFileOperatorImp. Every write is checked with EXPECT, so a failed write is reported but the
// test goes on. The file is only complete once Close or the destructor runs, which is why each
// test puts its writer in its own block before loading the file.
class TemplateWriter {
public:
    explicit TemplateWriter(const std::string& path) : path_(path) {
        // An Open result other than 0 marks the test failed, but the object is still built and
        // each later write then fails its own check.
        EXPECT_EQ(op_.Open(path, true), 0);
    }
    ~TemplateWriter() { Close(); }
    void Close() { op_.Close(); }
    // Each builder method returns *this, so a whole class entry can be chained in one expression.
    TemplateWriter& Tag(const std::string& t) {
        EXPECT_EQ(op_.WriteString(t), 0);
        return *this;
    }
    // Copies all of v into a new rows × cols F64 block in row-major order, so callers pass exactly
    // rows × cols values.
    TemplateWriter& Doubles(int rows, int cols, std::vector<double> v) {
        BlockPtr b = CMatrixBlock::Create(kBlockF64, rows, cols);
        std::copy(v.begin(), v.end(), b->As<double>());
        EXPECT_EQ(op_.WriteBlock(*b), 0);
        return *this;
    }
    // Same as Doubles but stores F32 blocks, which the engine has to convert rather than read in
    // place.
    TemplateWriter& Floats(int rows, int cols, std::vector<float> v) {
        BlockPtr b = CMatrixBlock::Create(kBlockF32, rows, cols);
        std::copy(v.begin(), v.end(), b->As<float>());
        EXPECT_EQ(op_.WriteBlock(*b), 0);
        return *this;
    }
    // A mean, one eigenvector, one weight, divisor and constant.
    TemplateWriter& Class(const std::string& label, double mx, double my, double w = -0.5,
                          double a = 1, double b = 0) {
        // The order of the six items is the class grammar: label tag with a leading '+', 2 × 1
        // mean, 1 × 2 eigenvector fixed here to (1, 0), then 1 × 1 weight, divisor and constant.
        // MqdfGrammar shows that a shorter or mismatched entry makes the whole file fail to load.
        Tag("+" + label);
        Doubles(2, 1, {mx, my});
        Doubles(1, 2, {1, 0});
        Doubles(1, 1, {w});
        Doubles(1, 1, {a});
        return Doubles(1, 1, {b});
    }
    // Features: (top − bottom, left − right) ink of the 64 × 64 normalised image.
    TemplateWriter& Projection(const char* tag = "-TRS") {
        Tag(tag);
        // Row 0 gives each pixel +1/4096 above row 32 and −1/4096 below it, and row 1 does the
        // same for left and right of column 32. A normalised image with grey v over its whole top
        // half and nothing else projects to v·2048/4096 = v/2 in the first feature and 0 in the
        // second.
        std::vector<double> p(2 * 4096);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x) {
                p[size_t(y * 64 + x)] = (y < 32 ? 1.0 : -1.0) / 4096;
                p[size_t(4096 + y * 64 + x)] = (x < 32 ? 1.0 : -1.0) / 4096;
            }
        }
        return Doubles(2, 4096, p);
    }

private:
    std::string path_;
    CCmmFileOperatorImp op_;
};

class EngineFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps each test's directory apart, also when several test
        // binaries run at once; TearDown removes it with everything written into it.
        dir_ = std::filesystem::temp_directory_path() /
               ("tsl_engine_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string File(const std::string& n) { return (dir_ / n).string(); }
    std::filesystem::path dir_;
};

// Triangles: ink in the top-left corner, or in the bottom-right corner.
std::vector<uint8_t> Triangle(bool topLeft, int size = 30) {
    // Both shapes include the anti-diagonal x + y = size − 1. With the default size of 30, each
    // holds 465 pixels of value 200, and each is the other turned by 180°.
    std::vector<uint8_t> px(size_t(size * size), 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const bool in = topLeft ? (x + y < size) : (x + y >= size - 1);
            px[size_t(y * size + x)] = in ? 200 : 0;
        }
    }
    return px;
}

void MqdfHeader(TemplateWriter& w, const char* kind = "NEW:RLDA_PLUS_MQDF",
                const char* measure = "Cos") {
    // The header is the kind tag, then "-N", "-F" and "-S" each followed by its value, then the
    // projection tagged "-TRS"; MqdfWithoutPartsOrWithLongLabels leaves out the "-S" pair to build
    // a template without a measure.
    w.Tag(kind).Tag("-N").Tag("LN").Tag("-F").Tag("None").Tag("-S").Tag(measure).Projection();
}

} // namespace

TEST_F(EngineFiles, MqdfRanksClassesAndFillsTheBuffers) {
    {
        TemplateWriter w(File("m.tpl"));
        MqdfHeader(w);
        // Means on the unit circle at 45° and 225°. Triangle(true) has more ink in its top and
        // left halves, so both of its features are positive and Aa is the nearer class; Bb is the
        // nearer one for Triangle(false).
        w.Class("Aa", 0.7071, 0.7071).Class("Bb", -0.7071, -0.7071);
    }
    auto engine = CreateRecognitionEngine(File("m.tpl"));
    ASSERT_TRUE(engine);
    auto* mqdf = dynamic_cast<COCRMQDF*>(engine.get());
    ASSERT_TRUE(mqdf);
    // The "Cos" measure puts the engine in cosine mode, in which the feature vector is scaled to
    // unit length (checked further down).
    EXPECT_TRUE(mqdf->CosineMode());
    EXPECT_EQ(mqdf->ClassCount(), 2u);

    const auto a = Triangle(true), b = Triangle(false);
    char codes[16];
    double dist[5];
    // Filling the buffer with '#' shows exactly which bytes Recognize writes.
    std::memset(codes, '#', sizeof codes);
    // Five candidates are asked for but only two classes exist. Each candidate takes two bytes and
    // a NUL follows, so codes becomes "AaBb\0" and every byte from index 5 on keeps its '#'.
    ASSERT_TRUE(engine->Recognize(a.data(), 30, 30, codes, 5, dist));
    EXPECT_EQ(std::string(codes), "AaBb") << "fewer classes than asked: all of them";
    EXPECT_LT(dist[0], dist[1]);
    EXPECT_EQ(codes[5], '#') << "nothing written beyond the candidates";
    // With N = 0 only "Bb" and its NUL go to indices 0..2. Index 3 still holds the 'b' from the
    // previous call, which proves the write was the shorter one.
    ASSERT_TRUE(engine->Recognize(b.data(), 30, 30, codes, 0, dist)) << "N = 0 counts as 1";
    EXPECT_EQ(std::string(codes), "Bb");
    EXPECT_EQ(codes[3], 'b');

    // An all-zero image is refused and nothing is written.
    const std::vector<uint8_t> blank(900, 0);
    std::memset(codes, '#', sizeof codes);
    // dist[0] is set to a marker so the test can see that the refused call leaves it alone.
    dist[0] = 7;
    EXPECT_FALSE(engine->Recognize(blank.data(), 30, 30, codes, 1, dist));
    EXPECT_EQ(codes[0], '#');
    EXPECT_EQ(dist[0], 7);
    EXPECT_FALSE(engine->Recognize(nullptr, 30, 30, codes, 1, dist));

    // The discriminant itself: x is a unit vector, r = x − μ, one axis along the first
    // element with weight −0.5, divisor 1, constant 0.
    std::vector<CharCandidate> out;
    // The cv::Mat wraps a's pixels without copying them; the const_cast is needed only because
    // that constructor takes a non-const pointer.
    cv::Mat img(30, 30, CV_8UC1, const_cast<uint8_t*>(a.data()));
    ASSERT_TRUE(ClassifyCharImage(*engine, img, 2, out));
    ASSERT_EQ(out.size(), 2u);
    BlockPtr block = CMatrixBlock::Create(kBlockU8, 30, 30);
    std::memcpy(block->Bytes(), a.data(), 900);
    // Runs the engine's own pipeline on the same pixels to get the feature vector x from which the
    // discriminant was computed.
    BlockPtr x = mqdf->Pipeline().Run(*block);
    ASSERT_TRUE(x);
    const double x0 = x->As<double>()[0], x1 = x->As<double>()[1];
    EXPECT_NEAR(x0 * x0 + x1 * x1, 1.0, 1e-12);
    const double r0 = x0 - 0.7071, r1 = x1 - 0.7071;
    // With eigenvector (1, 0) the projection of r is r0, so the expected value is |r|² plus the
    // weight −0.5 times r0². With this class's divisor 1 and constant 0, nothing else enters the
    // expected value.
    EXPECT_NEAR(out[0].distance, r0 * r0 + r1 * r1 - 0.5 * r0 * r0, 1e-9);
}

TEST_F(EngineFiles, MqdfGrammar) {
    // Each case writes g.tpl with its own lambda and states whether CreateRecognitionEngine must
    // return an engine. The writer's block closes the file before loading, and the next case
    // overwrites g.tpl.
    struct Case {
        const char* what;
        std::function<void(TemplateWriter&)> write;
        bool loads;
    };
    const Case cases[] = {
        {"lower-case kind",
         [](TemplateWriter& w) {
             // Kind text is matched without regard to case: "new:mqdf" loads.
             MqdfHeader(w, "new:mqdf");
             w.Class("Aa", 1, 0);
         },
         true},
        {"class before the kind tag",
         [](TemplateWriter& w) {
             // The kind tag must come first; a class entry ahead of it is rejected even though the
             // header follows.
             w.Class("Aa", 1, 0);
             MqdfHeader(w);
         },
         false},
        {"class cut short",
         [](TemplateWriter& w) {
             MqdfHeader(w);
             // The entry stops after the eigenvector, so the weight, divisor and constant are
             // missing.
             w.Tag("+Aa").Doubles(2, 1, {1, 0}).Doubles(1, 2, {1, 0});
         },
         false},
        {"non-tag in the tag position",
         [](TemplateWriter& w) {
             MqdfHeader(w);
             // A matrix block stands where a tag is expected.
             w.Doubles(1, 1, {0});
         },
         false},
        {"unknown tags are ignored",
         [](TemplateWriter& w) {
             MqdfHeader(w);
             // A tag that is neither a header tag nor a '+' label is skipped.
             w.Tag("#comment").Class("Aa", 1, 0);
         },
         true},
        {"weights that do not match the axes",
         [](TemplateWriter& w) {
             MqdfHeader(w);
             // One eigenvector row but a 3 × 1 weight block: the number of weights has to match
             // the number of axes.
             w.Tag("+Aa").Doubles(2, 1, {1, 0}).Doubles(1, 2, {1, 0}).Doubles(3, 1, {0, 0, 0});
             w.Doubles(1, 1, {1}).Doubles(1, 1, {0});
         },
         false},
    };
    for (const Case& c : cases) {
        {
            TemplateWriter w(File("g.tpl"));
            c.write(w);
        }
        EXPECT_EQ(bool(CreateRecognitionEngine(File("g.tpl"))), c.loads) << c.what;
    }
    // "NEW:MQDF" kind tag text other than the two kinds: no engine.
    {
        TemplateWriter w(File("k.tpl"));
        MqdfHeader(w, "NEW:SVM");
    }
    EXPECT_FALSE(CreateRecognitionEngine(File("k.tpl")));
}

TEST_F(EngineFiles, MqdfWithoutPartsOrWithLongLabels) {
    {
        TemplateWriter w(File("nos.tpl"));
        // The header has no "-S" pair and no measure.
        w.Tag("NEW:MQDF").Tag("-N").Tag("LN").Tag("-F").Tag("None").Projection();
        w.Class("Aa", 1, 0);
    }
    auto engine = CreateRecognitionEngine(File("nos.tpl"));
    ASSERT_TRUE(engine) << "loads without a measure";
    const auto a = Triangle(true);
    char codes[3];
    double d;
    // codes has room for one two-byte candidate and its NUL; the call is refused anyway because no
    // measure was given.
    EXPECT_FALSE(engine->Recognize(a.data(), 30, 30, codes, 1, &d)) << "but refuses to recognise";

    {
        TemplateWriter w(File("long.tpl"));
        MqdfHeader(w);
        // Labels are cut to two bytes per candidate: "LongLabel" comes out as "Lo", giving
        // "LoBb\0" and leaving buf[5] untouched.
        w.Class("LongLabel", 0.7071, 0.7071).Class("Bb", -0.7071, -0.7071);
    }
    engine = CreateRecognitionEngine(File("long.tpl"));
    ASSERT_TRUE(engine);
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    double dist[2];
    ASSERT_TRUE(engine->Recognize(a.data(), 30, 30, buf, 2, dist));
    EXPECT_EQ(std::string(buf, 5), std::string("LoBb\0", 5)) << "two bytes per candidate";
    EXPECT_EQ(buf[5], '#');

    // A one-byte (ASCII) label is padded with a space: a NUL would end the list early.
    {
        TemplateWriter w(File("ascii.tpl"));
        MqdfHeader(w);
        w.Class("a", 0.7071, 0.7071).Class("%", -0.7071, -0.7071);
    }
    engine = CreateRecognitionEngine(File("ascii.tpl"));
    ASSERT_TRUE(engine);
    std::memset(buf, '#', sizeof buf);
    ASSERT_TRUE(engine->Recognize(a.data(), 30, 30, buf, 2, dist));
    // Each one-byte label is followed by a space, so two candidates still take four bytes before
    // the NUL.
    EXPECT_EQ(std::string(buf, 5), std::string("a % \0", 5));

    // Equal discriminants: the class nearer in the coarse stage (here: the earlier one) first.
    {
        TemplateWriter w(File("tie.tpl"));
        MqdfHeader(w, "NEW:MQDF", "L2");
        // Two classes with the same mean under L2 give equal distances, so only the ordering rule
        // decides; file order wins.
        w.Class("Xx", 0.7071, 0.7071).Class("Yy", 0.7071, 0.7071);
    }
    engine = CreateRecognitionEngine(File("tie.tpl"));
    ASSERT_TRUE(engine);
    ASSERT_TRUE(engine->Recognize(a.data(), 30, 30, buf, 2, dist));
    EXPECT_EQ(std::string(buf, 4), "XxYy");
    EXPECT_EQ(dist[0], dist[1]);
}

// Class data is read in place from the file's memory map where it can be, converted where it
// must be; both give the same answers, and the engine does not depend on the file afterwards.
TEST_F(EngineFiles, MqdfClassDataInPlaceOrConverted) {
    // Both files hold the same four classes: a 2 × 1 mean, 2 × 2 eigenvectors, 1 × 2 weights,
    // divisor 1.5 and constant 0.125·c (0, 0.125, 0.25, 0.375). With floats set, the mean,
    // eigenvectors and weights are F32 blocks, while divisor and constant stay F64.
    auto write = [&](const std::string& name, bool floats) {
        TemplateWriter w(File(name));
        MqdfHeader(w);
        // Odd tag lengths put the doubles at addresses of every alignment; every value is exact
        // in single precision.
        const char* labels[] = {"Aa", "B", "Ccc", "Dd"};
        const double means[][2] = {{0.75, 0.5}, {-0.5, -0.75}, {0.625, -0.25}, {-0.875, 0.375}};
        for (int c = 0; c < 4; ++c) {
            w.Tag(std::string("+") + labels[c]);
            if (floats) {
                w.Floats(2, 1, {float(means[c][0]), float(means[c][1])});
                w.Floats(2, 2, {0.5f, -0.75f, 0.25f, 1.0f}).Floats(1, 2, {-0.5f, 0.25f});
            } else {
                w.Doubles(2, 1, {means[c][0], means[c][1]});
                w.Doubles(2, 2, {0.5, -0.75, 0.25, 1.0}).Doubles(1, 2, {-0.5, 0.25});
            }
            w.Doubles(1, 1, {1.5}).Doubles(1, 1, {0.125 * c});
        }
    };
    write("double.tpl", false);
    write("float.tpl", true);
    auto inPlace = CreateRecognitionEngine(File("double.tpl"));
    auto converted = CreateRecognitionEngine(File("float.tpl"));
    ASSERT_TRUE(inPlace && converted);

    // The file goes away (replaced by another, or removed) while the engine is in use.
    std::filesystem::rename(File("float.tpl"), File("double.tpl"));
    std::filesystem::remove(File("double.tpl"));
    for (bool topLeft : {true, false}) {
        const auto px = Triangle(topLeft);
        const cv::Mat img(30, 30, CV_8UC1, const_cast<uint8_t*>(px.data()));
        std::vector<CharCandidate> a, b;
        ASSERT_TRUE(ClassifyCharImage(*inPlace, img, 4, a));
        ASSERT_TRUE(ClassifyCharImage(*converted, img, 4, b));
        ASSERT_EQ(a.size(), 4u);
        ASSERT_EQ(b.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            // Exact equality holds because every stored value is exact in single precision, so the
            // F32 file converts to the same doubles that the F64 file holds.
            EXPECT_EQ(a[i].code, b[i].code);
            EXPECT_EQ(a[i].distance, b[i].distance);
        }
        // Aa's mean (0.75, 0.5) has both features positive, as the top-left triangle's do, and B's
        // (−0.5, −0.75) has both negative.
        EXPECT_EQ(a[0].code, topLeft ? "Aa" : "B");
    }

    // Eigenvectors cut short by the end of the file: the class entry is refused.
    write("cut.tpl", false);
    const auto size = std::filesystem::file_size(File("cut.tpl"));
    // The bytes removed are a fixed count, so the cut depends on how the writer lays out the last
    // class entry; changing that entry or the block format moves where the cut lands.
    std::filesystem::resize_file(File("cut.tpl"), size - (4 * 8 + 12 + 2 * 8 + 12 + 8 + 12 + 8));
    EXPECT_FALSE(CreateRecognitionEngine(File("cut.tpl")));
}

TEST_F(EngineFiles, MultiTemplateMergesSets) {
    // Prototypes are projected feature columns (2 × 1), the measure L2, no cosine mode.
    auto features = [&](const std::vector<uint8_t>& px) {
        TemplateWriter w(File("probe.tpl"));
        MqdfHeader(w, "NEW:MQDF", "L2");
        w.Class("Aa", 1, 0);
        // Close is called by hand because the writer is still in scope when the file is loaded;
        // the destructor's Close follows later.
        w.Close();
        auto e = CreateRecognitionEngine(File("probe.tpl"));
        BlockPtr block = CMatrixBlock::Create(kBlockU8, 30, 30);
        std::memcpy(block->Bytes(), px.data(), 900);
        BlockPtr x = dynamic_cast<COCRMQDF&>(*e).Pipeline().Run(*block);
        return std::vector<double>{x->As<double>()[0], x->As<double>()[1]};
    };
    const auto a = Triangle(true), b = Triangle(false);
    const std::vector<double> fa = features(a), fb = features(b);
    {
        TemplateWriter w(File("multi.tpl"));
        // A multi-template set starts with "NEW", then bare values for the normaliser, extractor
        // and measure, then the projection tagged "TRS" without a dash. Label tags follow, each
        // with a 2 × 1 prototype.
        w.Tag("NEW").Tag("LN").Tag("None").Tag("L2").Projection("TRS");
        // Aa lies 0.1 from a's features in this set and 0.01 in the next. The L2 distance is
        // squared (0.01 and 0.0001), and the merged list keeps one Aa with the smaller value.
        w.Tag("Aa").Doubles(2, 1, {fa[0] + 0.1, fa[1]});
        w.Tag("Bb").Doubles(2, 1, fb);
        w.Tag("NEW").Tag("LN").Tag("None").Tag("L2").Projection("TRS");
        w.Tag("Aa").Doubles(2, 1, {fa[0] + 0.01, fa[1]});
        // Cc at 0.05 gives 0.0025, which ranks it between Aa and Bb; Bb sits at b's features.
        w.Tag("Cc").Doubles(2, 1, {fa[0] + 0.05, fa[1]});
        // This set's extractor value is one the factory does not know. Dd sits exactly on a's
        // features and would come first if this set were used.
        w.Tag("NEW").Tag("LN").Tag("Unknown").Tag("L2"); // contributes nothing
        w.Tag("Dd").Doubles(2, 1, fa);
    }
    auto engine = CreateRecognitionEngine(File("multi.tpl"));
    ASSERT_TRUE(engine);
    // SetCount still counts three sets, including the one that cannot be used.
    ASSERT_EQ(dynamic_cast<COCRMultiTpl&>(*engine).SetCount(), 3u);
    std::vector<CharCandidate> out;
    cv::Mat img(30, 30, CV_8UC1, const_cast<uint8_t*>(a.data()));
    ASSERT_TRUE(ClassifyCharImage(*engine, img, 3, out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].code, "Aa");
    EXPECT_NEAR(out[0].distance, 0.0001, 1e-9) << "one entry with the smaller distance";
    EXPECT_EQ(out[1].code, "Cc");
    EXPECT_EQ(out[2].code, "Bb");
    // A second call replaces the contents of out instead of appending: one candidate is asked for
    // and one is returned.
    ASSERT_TRUE(ClassifyCharImage(*engine, img, 1, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].code, "Aa");

    // Only sets that lack a part: no answer.
    {
        TemplateWriter w(File("none.tpl"));
        w.Tag("NEW").Tag("LN").Tag("Unknown").Tag("L2").Tag("Aa").Doubles(2, 1, fa);
    }
    engine = CreateRecognitionEngine(File("none.tpl"));
    // The engine loads, but with no usable set, classification returns false.
    ASSERT_TRUE(engine);
    EXPECT_FALSE(ClassifyCharImage(*engine, img, 1, out));
    // A file that stops in the middle of a set still loads what came before.
    {
        TemplateWriter w(File("cut.tpl"));
        w.Tag("NEW").Tag("LN").Tag("None").Tag("L2").Projection("TRS");
        // The trailing "Bb" tag has no prototype after it. Aa is kept, so asking for two
        // candidates yields one.
        w.Tag("Aa").Doubles(2, 1, fa).Tag("Bb");
    }
    engine = CreateRecognitionEngine(File("cut.tpl"));
    ASSERT_TRUE(engine);
    ASSERT_TRUE(ClassifyCharImage(*engine, img, 2, out));
    EXPECT_EQ(out.size(), 1u);
}
