// Recognition speed: one prepared character through normalisation, features, projection and
// both classifier stages, on one core. Uses the shipped template when the build has made it,
// else the quick one.

#include "Synth.h"

#include "ocr/CharSample.h"
#include "ocr/FeatureExtractor.h"
#include "ocr/Normalizer.h"
#include "ocr/OCREngine.h"
#include "ocr/Orientation.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <random>

using namespace tsl;

namespace {

// Built once from the first training font, with the generator seeded at 1, so every run classifies
// the same augmented samples. The copy returned to callers shares the pixel data of the static
// vector.
std::vector<cv::Mat> Characters() {
    static std::vector<cv::Mat> chars = [] {
        std::vector<cv::Mat> out;
        synth::GlyphRenderer r;
        r.Open(synth::TrainingFonts()[0]);
        std::mt19937 rng(1);
        // Looping over a string literal also visits its terminating zero character, which the next
        // check skips.
        for (char32_t ch : U"天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏闰余成岁律吕调阳") {
            if (!ch) {
                continue;
            }
            synth::AugmentParams p = synth::RandomParams(rng, 28, 0.5);
            out.push_back(PrepareCharSample(synth::Synthesize(r.Render(ch, 64), 64, p, rng)));
        }
        return out;
    }();
    return chars;
}

// Loaded once and kept until exit: the full template if its file exists, else the quick one.
// Callers check for null and skip when nothing could be loaded.
COCRInterface* Engine() {
    static std::unique_ptr<COCRInterface> engine = [] {
        const std::string full = std::string(TSL_BIN_DIR) + "/OCR_RLDA_LN_Gra.tpl";
        const std::string quick = std::string(TSL_BIN_DIR) + "/OCR_quick.tpl";
        auto e = CreateRecognitionEngine(std::filesystem::exists(full) ? full : quick);
        return e;
    }();
    return engine.get();
}

// The clone is continuous, so a single memcpy of rows * cols bytes copies the whole
// one-byte-per-pixel sample; for a 64 x 64 sample that is 4096 bytes.
BlockPtr AsBlock(const cv::Mat& m) {
    BlockPtr b = CMatrixBlock::Create(kBlockU8, m.rows, m.cols);
    const cv::Mat c = m.clone();
    std::memcpy(b->Bytes(), c.data, size_t(m.rows) * m.cols);
    return b;
}

void BM_Recognize(benchmark::State& state) {
    COCRInterface* engine = Engine();
    if (!engine) {
        state.SkipWithError("no template");
        return;
    }
    const auto chars = Characters();
    std::vector<CharCandidate> out;
    size_t i = 0;
    for (auto _ : state) {
        // i++ % size cycles through every character in turn, so repeated calls do not keep
        // classifying one cached input; out is reused across calls.
        ClassifyCharImage(*engine, chars[i++ % chars.size()], 1, out);
        benchmark::DoNotOptimize(out);
    }
    // Reporting one item per iteration turns the figure into characters recognised per second.
    state.SetItemsProcessed(int64_t(state.iterations()));
    if (auto* m = dynamic_cast<COCRMQDF*>(engine)) {
        state.counters["classes"] = double(m->ClassCount());
    }
}
BENCHMARK(BM_Recognize)->Unit(benchmark::kMicrosecond);

// Normalise, features and projection without the classifier stages.
void BM_Pipeline(benchmark::State& state) {
    // Pipeline() belongs only to the quadratic-discriminant engine, so any other engine skips this
    // benchmark.
    auto* engine = dynamic_cast<COCRMQDF*>(Engine());
    if (!engine) {
        state.SkipWithError("no quadratic-discriminant template");
        return;
    }
    BlockPtr b = AsBlock(Characters()[0]);
    // The pipeline is taken once before the loop, so only Run is timed.
    const FeaturePipeline pipe = engine->Pipeline();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pipe.Run(*b));
    }
}
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMicrosecond);

void BM_NormalizeLN(benchmark::State& state) {
    const auto chars = Characters();
    BlockPtr b = AsBlock(chars[0]);
    CLinearNormalizerImp ln;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ln.Normalize(*b));
    }
}
BENCHMARK(BM_NormalizeLN)->Unit(benchmark::kMicrosecond);

void BM_Extract(benchmark::State& state, const char* name) {
    const auto chars = Characters();
    // Normalising happens once before the loop, so each registration below times extraction alone.
    BlockPtr n = CLinearNormalizerImp().Normalize(*AsBlock(chars[0]));
    auto e = CreateFeatureExtractor(name);
    for (auto _ : state) {
        benchmark::DoNotOptimize(e->Extract(*n));
    }
}
// One registration per extractor name, reported as BM_Extract/GRA, BM_Extract/GAB and so on.
BENCHMARK_CAPTURE(BM_Extract, GRA, "GRA")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Extract, GAB, "GAB")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Extract, GBF, "GBF")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Extract, CCF, "CCF")->Unit(benchmark::kMicrosecond);

void BM_LoadTemplate(benchmark::State& state) {
    const std::string full = std::string(TSL_BIN_DIR) + "/OCR_RLDA_LN_Gra.tpl";
    if (!std::filesystem::exists(full)) {
        state.SkipWithError("no shipped template");
        return;
    }
    for (auto _ : state) {
        // Each iteration loads the whole template from disk, and the engine is destroyed at the
        // end of the statement, so freeing it is timed as well; three iterations keep the run
        // short.
        benchmark::DoNotOptimize(CreateRecognitionEngine(full));
    }
}
BENCHMARK(BM_LoadTemplate)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DetectOrientation(benchmark::State& state) {
    COCRInterface* engine = Engine();
    if (!engine) {
        state.SkipWithError("no template");
        return;
    }
    synth::GlyphRenderer font;
    font.Open(synth::TrainingFonts()[0]);
    std::mt19937 rng(2);
    const std::u32string text = U"的一是不了人我在有他这中大来上个国到说们为子和你地出道也时年";
    cv::Mat page = synth::ComposeTextPage(font, {text.begin(), text.end()}, 30, rng);
    cv::Mat turned;
    // The page is turned a quarter clockwise before the loop, so the detector is always timed on a
    // page that is not upright.
    cv::rotate(page, turned, cv::ROTATE_90_CLOCKWISE);
    page = turned;
    OrientationDetector d;
    // The orientation detector classifies with the same shared engine as the recognition
    // benchmarks.
    d.classifier = engine;
    for (auto _ : state) {
        int angle = 0;
        benchmark::DoNotOptimize(d.DetectOrientation(page, angle));
    }
}
BENCHMARK(BM_DetectOrientation)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
