// ocr-template: builds the character recognizer's template from Debian's CJK fonts and measures
// how well a template recognises.
//
//   ocr-template build --out FILE [--quick N | --classes-from FILE] [--dims K] [--eigen M]
//                      [--variants V] [--hard H] [--threads T] [--seed S] [--samples FILE]
//   ocr-template eval --template FILE [--quick N | --classes-from FILE] [--threads T] [--seed S]
//   ocr-template orient --template FILE [--pages N] [--threads T]

#include "Train.h"

#include "ocr/CharSample.h"
#include "ocr/Gbk.h"
#include "ocr/OCREngine.h"
#include "ocr/Orientation.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace tsl;

namespace {

// Holds options parsed from "--name value" pairs, keyed by the name without its dashes. A repeated
// option keeps its last value, because each pair overwrites the map entry.
struct Options {
    std::map<std::string, std::string> values;
    bool Has(const std::string& k) const { return values.count(k) > 0; }
    std::string Get(const std::string& k, const std::string& d = {}) const {
        auto it = values.find(k);
        return it == values.end() ? d : it->second;
    }
    // Int goes through std::atoi, so a value that is not a number reads as 0 rather than as the
    // default. The default applies only when the option is absent.
    int Int(const std::string& k, int d) const { return Has(k) ? std::atoi(Get(k).c_str()) : d; }
};

bool ParseOptions(int argc, char** argv, Options& o) {
    // Starts at 2 because argv[1] is the command word that main dispatches on. Every option takes
    // a value, so even a switch such as --show-failures, which the code only tests with Has, must
    // be written as "--show-failures 1".
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Rejects a word without leading dashes, and a final "--name" with no value after it.
        // Either one makes main return 2.
        if (a.rfind("--", 0) != 0 || i + 1 >= argc) {
            std::fprintf(stderr, "ocr-template: unexpected argument %s\n", a.c_str());
            return false;
        }
        o.values[a.substr(2)] = argv[++i];
    }
    return true;
}

// A class file takes precedence over --quick, and --quick over the full set. The file is read
// whole in binary mode and its text is handed to ClassSetFromText; an unreadable path gives empty
// text.
std::vector<synth::CharClass> ChooseClasses(const Options& o) {
    if (o.Has("classes-from")) {
        std::ifstream in(o.Get("classes-from"), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return synth::ClassSetFromText(ss.str());
    }
    if (o.Has("quick")) {
        return synth::QuickClassSet(o.Int("quick", 300));
    }
    return synth::FullClassSet();
}

// Starts from train::Config's defaults and overrides only the fields whose option is present. The
// fractional settings go through std::atof, the rest through Int.
train::Config ChooseConfig(const Options& o) {
    train::Config cfg;
    cfg.dims = o.Int("dims", cfg.dims);
    cfg.eigen = o.Int("eigen", cfg.eigen);
    cfg.variants = o.Int("variants", cfg.variants);
    cfg.hard = o.Int("hard", cfg.hard);
    cfg.threads = o.Int("threads", cfg.threads);
    cfg.seed = unsigned(o.Int("seed", int(cfg.seed)));
    if (o.Has("shrink")) {
        cfg.shrink = std::atof(o.Get("shrink").c_str());
    }
    if (o.Has("delta")) {
        cfg.deltaScale = std::atof(o.Get("delta").c_str());
    }
    if (o.Has("lda-regular")) {
        cfg.ldaRegular = std::atof(o.Get("lda-regular").c_str());
    }
    return cfg;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Percentage of values strictly below limit (below true) or at or above it (below false). For
// {0.1, 0.3, 0.5} and limit 0.32 this gives 66.7 with below and 33.3 without. An empty vector
// gives 0 instead of dividing by zero.
double Share(const std::vector<double>& v, double limit, bool below) {
    if (v.empty()) {
        return 0;
    }
    size_t n = 0;
    for (double x : v) {
        n += below ? (x < limit) : (x >= limit);
    }
    return 100.0 * double(n) / double(v.size());
}

// Returns 2 for missing or unusable options, 1 when no samples come out or the template cannot be
// written, and 0 on success. The steps run in order: choose classes and config, obtain samples
// from the cache or by rendering, fit, write, calibrate against the written file, then write
// again.
int Build(const Options& o) {
    const std::string out = o.Get("out");
    if (out.empty()) {
        std::fprintf(stderr, "ocr-template build: --out FILE is needed\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<synth::CharClass> classes = ChooseClasses(o);
    if (classes.empty()) {
        std::fprintf(stderr, "ocr-template build: no classes\n");
        return 2;
    }
    train::Config cfg = ChooseConfig(o);
    const std::vector<synth::FontSpec> fonts = synth::TrainingFonts();
    std::fprintf(stderr, "ocr-template: %zu classes, %zu fonts, %d + %d variants, %d threads\n",
                 classes.size(), fonts.size(), cfg.variants, cfg.hard, cfg.threads);
    // --samples FILE keeps the rendered samples for later runs with other fitting parameters.
    std::string key = "recipe 2 classes " + std::to_string(classes.size()) + " first " +
                      classes.front().gbk + " last " + classes.back().gbk + " variants " +
                      std::to_string(cfg.variants) + " hard " + std::to_string(cfg.hard) +
                      " seed " + std::to_string(cfg.seed);
    // The key records what decides which samples get rendered: the class count, the first and last
    // class code, the variant counts, the seed and every training font name. Fitting parameters
    // such as dims or eigen are not in it, so a cache can serve runs that change only those.
    for (const auto& f : fonts) {
        key += " " + f.name;
    }
    train::SampleSet samples;
    const std::string cache = o.Get("samples");
    // Samples are rendered whenever no cache is named or LoadSamples fails. A failed save only
    // prints a warning, and the build continues with the samples in memory.
    if (cache.empty() || !train::LoadSamples(samples, key, int(classes.size()), cache)) {
        samples = train::GenerateSamples(classes, fonts, cfg);
        if (!cache.empty() && !train::SaveSamples(samples, key, cache)) {
            std::fprintf(stderr, "ocr-template: cannot keep the samples in %s\n", cache.c_str());
        }
    }
    std::fprintf(stderr, "  %lld samples in %.1f s\n", (long long)samples.x.rows(), Seconds(t0));
    if (samples.x.rows() == 0) {
        return 1;
    }
    train::Model model = train::Fit(samples, classes, cfg);
    std::fprintf(stderr, "  fitted at %.1f s\n", Seconds(t0));
    if (!train::WriteTemplate(model, out)) {
        std::fprintf(stderr, "ocr-template build: cannot write %s\n", out.c_str());
        return 1;
    }
    // Calibrate receives the output path rather than the model, so the fitted template has to be
    // written first. The calibration is then folded into the model and the file is written a
    // second time.
    const train::Calibration cal = train::Calibrate(out, classes, fonts, cfg);
    train::ApplyCalibration(model, cal);
    if (!train::WriteTemplate(model, out)) {
        std::fprintf(stderr, "ocr-template build: cannot write %s\n", out.c_str());
        return 1;
    }
    // Reports the calibrated scale and offset and how the measured distances fall around the
    // thresholds. The threshold is 0.32 for correct, quarter-turned and blob samples and 0.2 for
    // picture marks, each share computed with Share.
    std::fprintf(stderr,
                 "  calibration: scale %.4g offset %.4g; correct < 0.32: %.1f%% (%zu), "
                 "turned >= 0.32: %.1f%%, blobs >= 0.32: %.1f%%, picture marks >= 0.2: %.1f%% "
                 "(%zu)\n",
                 cal.scale, cal.offset, Share(cal.correct, 0.32, true), cal.correct.size(),
                 Share(cal.turned, 0.32, false), Share(cal.blobs, 0.32, false),
                 Share(cal.pictures, 0.2, false), cal.pictures.size());
    std::fprintf(stderr, "ocr-template: wrote %s in %.1f s\n", out.c_str(), Seconds(t0));
    return 0;
}

// The counters are atomic because ParallelFor workers call Add concurrently; right and hanziRight
// grow only when ok is true. The rates are read after ParallelFor has joined its threads, and a
// tally with no samples reports 0.
struct Tally {
    std::atomic<int> total{0}, right{0}, hanziTotal{0}, hanziRight{0};
    void Add(bool ok, bool hanzi) {
        ++total;
        right += ok;
        if (hanzi) {
            ++hanziTotal;
            hanziRight += ok;
        }
    }
    double Rate() const { return total ? 100.0 * right / total : 0; }
    double HanziRate() const { return hanziTotal ? 100.0 * hanziRight / hanziTotal : 0; }
};

// Looks only at the first byte of the GBK code: in the GB2312 layout, lead bytes from 0xB0 upward
// begin the hanzi rows, while symbols, punctuation and other scripts lie below.
bool IsHanzi(const std::string& gbk) {
    return uint8_t(gbk[0]) >= 0xB0;
}

// Runs fn(i, t) for every i in [0, count) across max(1, threads) threads and returns once all of
// them have joined. A shared atomic counter hands out the indices, so each index is taken by
// exactly one thread, in no fixed order. t is the worker number, which callers use to pick
// per-thread state.
template <class Fn> void ParallelFor(int count, int threads, Fn fn) {
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < std::max(1, threads); ++t) {
        pool.emplace_back([&, t] {
            for (int i = next++; i < count; i = next++) {
                fn(i, t);
            }
        });
    }
    for (auto& th : pool) {
        th.join();
    }
}

// Measures top-1 accuracy on a held-out font at three sizes, clean and blurred, and on freshly
// augmented training-font samples. The same run gathers distance statistics for calibration and
// then times classification on one core. Returns 2 only when the template cannot be loaded.
int Eval(const Options& o) {
    std::unique_ptr<COCRInterface> engine = CreateRecognitionEngine(o.Get("template"));
    if (!engine) {
        std::fprintf(stderr, "ocr-template eval: cannot load %s\n", o.Get("template").c_str());
        return 2;
    }
    const std::vector<synth::CharClass> classes = ChooseClasses(o);
    const int threads = o.Int("threads", 2);
    // Caps the number of samples per pass at the class count. A --limit below the class count
    // thins out the classes across the whole list instead of taking the first ones.
    const int limit = std::min<int>(int(classes.size()), o.Int("limit", 1 << 30));
    // Another --seed draws other samples (the same classes, fonts and conditions).
    const unsigned seed = unsigned(o.Int("seed", 0));
    const int masterSize = 64;
    // Creates and opens one renderer per font for each thread up front, so each ParallelFor worker
    // renders with its own objects, indexed by its thread number t.
    auto makeRenderers = [&](const std::vector<synth::FontSpec>& fonts) {
        std::vector<std::vector<std::unique_ptr<synth::GlyphRenderer>>> r(
            static_cast<size_t>(threads));
        for (auto& set : r) {
            for (const auto& f : fonts) {
                set.push_back(std::make_unique<synth::GlyphRenderer>());
                set.back()->Open(f);
            }
        }
        return r;
    };
    // Spreads the limit samples evenly over the class list: with 1000 classes and limit 250, i =
    // 0, 1, 2 map to classes 0, 4, 8. The product is taken in 64 bits so that i times the class
    // count cannot overflow an int.
    auto classIndex = [&](int i) { return int((int64_t(i) * classes.size()) / limit); };

    // Held-out font at three sizes, clean and blurred.
    const synth::FontSpec held =
        o.Has("font-path") ? synth::FontSpec{"given", o.Get("font-path"), o.Get("font-hint")}
                           : synth::HeldOutFont();
    auto heldRenderers = makeRenderers({held});
    std::vector<double> correctDist;
    std::mutex mu;
    std::printf("held-out font %s:\n", held.name.c_str());
    // Six passes: sizes 20, 28 and 40, each clean and with blur sigma 1.0, each over the same
    // selected classes.
    for (int size : {20, 28, 40}) {
        for (bool blur : {false, true}) {
            Tally tally;
            ParallelFor(limit, threads, [&](int i, int t) {
                const int c = classIndex(i);
                const cv::Mat master =
                    heldRenderers[size_t(t)][0]->Render(classes[size_t(c)].unicode, masterSize);
                // A glyph the font cannot render returns before Add, so tally.total can be below
                // limit.
                if (master.empty()) {
                    return;
                }
                // Seeded from the class, the size and --seed alone, so a sample does not depend on
                // which thread draws it, and runs with the same seed repeat.
                std::mt19937 rng(unsigned(c * 977 + size) + seed * 1000003u);
                synth::AugmentParams p;
                p.targetHeight = size;
                p.blurSigma = blur ? 1.0 : 0.0;
                const cv::Mat ch = PrepareCharSample(synth::Synthesize(master, masterSize, p, rng));
                // out[0] is read only after ClassifyCharImage has succeeded; an empty prepared
                // sample counts as wrong.
                std::vector<CharCandidate> out;
                const bool ok = !ch.empty() && ClassifyCharImage(*engine, ch, 1, out) &&
                                out[0].code == classes[size_t(c)].gbk;
                tally.Add(ok, IsHanzi(classes[size_t(c)].gbk));
            });
            std::printf("  size %2d %-7s top-1 %.2f%% (hanzi %.2f%%) of %d\n", size,
                        blur ? "blurred" : "clean", tally.Rate(), tally.HanziRate(),
                        tally.total.load());
        }
    }

    // Training fonts, fresh augmentation.
    const std::vector<synth::FontSpec> fonts = synth::TrainingFonts();
    auto trainRenderers = makeRenderers(fonts);
    Tally fresh;
    std::vector<double> turned, blobs;
    std::vector<cv::Mat> speedSet;
    // One fresh sample per selected class, from a training font chosen at random. The same pass
    // gathers three distance lists for calibration: correct top-1 distances, distances of the
    // sample turned a quarter, and distances of random non-character blobs.
    ParallelFor(limit, threads, [&](int i, int t) {
        const int c = classIndex(i);
        // The per-class seed fixes the font, size, augmentation strength and blob, so these repeat
        // for the same --seed.
        std::mt19937 rng(unsigned(c) * 7777u + 12345u + seed * 1000003u);
        const size_t fi = rng() % fonts.size();
        const cv::Mat master =
            trainRenderers[size_t(t)][fi]->Render(classes[size_t(c)].unicode, masterSize);
        if (master.empty()) {
            return;
        }
        const int sizes[] = {18, 22, 26, 32, 40};
        std::uniform_real_distribution<double> strength(0.0, 1.0);
        const synth::AugmentParams p = synth::RandomParams(rng, sizes[rng() % 5], strength(rng));
        const cv::Mat ch = PrepareCharSample(synth::Synthesize(master, masterSize, p, rng));
        std::vector<CharCandidate> out;
        const bool ok = !ch.empty() && ClassifyCharImage(*engine, ch, 1, out) &&
                        out[0].code == classes[size_t(c)].gbk;
        fresh.Add(ok, IsHanzi(classes[size_t(c)].gbk));
        // With --show-failures each miss is described on stderr, and its prepared image is written
        // to /tmp under the class index.
        if (!ok && o.Has("show-failures")) {
            std::fprintf(stderr,
                         "miss %s as %s (%.3f) font %s size %.0f rot %.1f aspect %.2f "
                         "stroke %.2f blur %.2f noise %.1f paper %d ink %d grad %.0f\n",
                         synth::Utf8(classes[size_t(c)].unicode).c_str(),
                         out.empty() ? "-" : GbkToUtf8(out[0].code).c_str(),
                         out.empty() ? 0.0 : out[0].distance, fonts[fi].name.c_str(),
                         p.targetHeight, p.rotationDeg, p.aspect, p.strokeDelta, p.blurSigma,
                         p.noiseSigma, p.paper, p.ink, p.gradient);
            if (!ch.empty()) {
                cv::imwrite("/tmp/miss_" + std::to_string(c) + ".png", ch);
            }
        }
        // -1 marks a distance that was not measured, because of an empty sample or a failed
        // classification, and keeps it out of the lists below.
        double turnedDist = -1, blobDist = -1;
        if (!ch.empty()) {
            cv::Mat r;
            // Even and odd sample indices alternate between clockwise and counter-clockwise
            // quarter turns, so both directions are measured about equally often.
            cv::rotate(ch, r, (i % 2) ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
            std::vector<CharCandidate> ro;
            if (ClassifyCharImage(*engine, r, 1, ro)) {
                turnedDist = ro[0].distance;
            }
        }
        int kind = 0;
        // RandomBlob reports the kind of blob it drew through its last argument; the kind is
        // printed when a blob comes closer than 0.32 to a character.
        const cv::Mat blob = PrepareCharSample(train::RandomBlob(rng, sizes[rng() % 5], &kind));
        std::vector<CharCandidate> bo;
        if (!blob.empty() && ClassifyCharImage(*engine, blob, 1, bo)) {
            blobDist = bo[0].distance;
            if (blobDist < 0.32 && o.Has("show-failures")) {
                std::fprintf(stderr, "blob kind %d as %s (%.3f)\n", kind,
                             GbkToUtf8(bo[0].code).c_str(), blobDist);
            }
        }
        // The distance lists and speedSet are shared by all workers, so they are appended under
        // the mutex; the Tally counters need no lock.
        std::lock_guard<std::mutex> lock(mu);
        if (ok) {
            correctDist.push_back(out[0].distance);
        }
        if (turnedDist >= 0 || turnedDist < 0) {
            if (turnedDist != -1) {
                turned.push_back(turnedDist);
            }
        }
        if (blobDist != -1) {
            blobs.push_back(blobDist);
        }
        // Keeps at most 2000 prepared samples for the speed test; which ones depends on the order
        // in which threads reach the lock.
        if (!ch.empty() && speedSet.size() < 2000) {
            speedSet.push_back(ch);
        }
    });
    // Sorted so that the middle element printed below is the median.
    std::sort(correctDist.begin(), correctDist.end());
    std::printf("training fonts, fresh augmentation: top-1 %.2f%% (hanzi %.2f%%) of %d\n",
                fresh.Rate(), fresh.HanziRate(), fresh.total.load());
    if (!correctDist.empty()) {
        std::printf("calibration: correct top-1 below 0.32: %.1f%%, below 0.2: %.1f%%, median "
                    "%.3f\n",
                    Share(correctDist, 0.32, true), Share(correctDist, 0.2, true),
                    correctDist[correctDist.size() / 2]);
    }
    std::printf("calibration: quarter-turned at or above 0.32: %.1f%% of %zu; non-character "
                "blobs at or above 0.32: %.1f%% of %zu\n",
                Share(turned, 0.32, false), turned.size(), Share(blobs, 0.32, false), blobs.size());

    // Speed on one core.
    const auto t0 = std::chrono::steady_clock::now();
    // Runs on the calling thread alone, after all workers have finished. n counts the calls that
    // succeeded, since each bool result adds 0 or 1.
    int n = 0;
    std::vector<CharCandidate> out;
    for (const cv::Mat& ch : speedSet) {
        n += ClassifyCharImage(*engine, ch, 1, out);
    }
    const double s = Seconds(t0);
    std::printf("speed: %d characters in %.2f s on one core: %.0f per second\n", n, s,
                s > 0 ? n / s : 0.0);
    return 0;
}

// Renders text pages, turns each one by 0, 90, 180 and 270 degrees, and checks whether the
// detector reports that turn. Then it checks blank or picture pages for a wrongly reported turn.
// Returns 2 only when the template cannot be loaded.
int Orient(const Options& o) {
    std::unique_ptr<COCRInterface> engine = CreateRecognitionEngine(o.Get("template"));
    if (!engine) {
        std::fprintf(stderr, "ocr-template orient: cannot load %s\n", o.Get("template").c_str());
        return 2;
    }
    const int pages = o.Int("pages", 20);
    // Reads the text file whole. If the file is missing or yields no characters, the eight
    // characters below are used, so every page has text.
    std::ifstream in("/usr/share/games/fortunes/chinese.u8", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::vector<synth::CharClass> text = synth::ClassSetFromText(ss.str());
    std::vector<char32_t> chars;
    for (const auto& c : text) {
        chars.push_back(c.unicode);
    }
    if (chars.empty()) {
        chars = {U'文', U'字', U'识', U'别', U'方', U'向', U'检', U'测'};
    }
    // Pages cycle through the training fonts followed by the held-out font, one font per page,
    // chosen by page index.
    std::vector<synth::FontSpec> fonts = synth::TrainingFonts();
    fonts.push_back(synth::HeldOutFont());
    OrientationDetector detector;
    detector.classifier = engine.get();
    int right = 0, total = 0, undecided = 0;
    double seconds = 0;
    for (int i = 0; i < pages; ++i) {
        // Page seeds depend only on the page index, so the same pages come out on every run;
        // Orient does not read --seed.
        std::mt19937 rng(unsigned(i) * 4242u + 7u);
        synth::GlyphRenderer font;
        font.Open(fonts[size_t(i) % fonts.size()]);
        // Each page starts at a different point in the text, 97 characters further per page modulo
        // the text length. It then continues with the whole text from the start, so every page has
        // enough characters whatever the offset.
        std::vector<char32_t> slice(chars.begin() + (i * 97) % chars.size(), chars.end());
        slice.insert(slice.end(), chars.begin(), chars.end());
        const cv::Mat page = synth::ComposeTextPage(font, slice, 22 + int(rng() % 20), rng);
        // Turn 0 leaves the page as it is. Turn 1 is a clockwise quarter turn and counts as right
        // only when the detector reports 90; turn 3 is counter-clockwise and must give 270.
        for (int turn = 0; turn < 4; ++turn) {
            cv::Mat turnedPage = page.clone();
            if (turn == 1) {
                cv::rotate(page, turnedPage, cv::ROTATE_90_CLOCKWISE);
            } else if (turn == 2) {
                cv::rotate(page, turnedPage, cv::ROTATE_180);
            } else if (turn == 3) {
                cv::rotate(page, turnedPage, cv::ROTATE_90_COUNTERCLOCKWISE);
            }
            int angle = -1;
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = detector.DetectOrientation(turnedPage, angle);
            seconds += Seconds(t0);
            ++total;
            undecided += !ok;
            // A failed detection counts as undecided and never as right; the angle is compared
            // only when ok is true.
            right += ok && angle == turn * 90;
        }
    }
    // On picture pages an undecided result is not a false turn; only a successful detection with a
    // non-zero angle counts. Even and odd page indices pass different flags to PicturePage.
    int falseTurns = 0;
    for (int i = 0; i < pages; ++i) {
        std::mt19937 rng(unsigned(i) + 99u);
        int angle = 0;
        if (detector.DetectOrientation(synth::PicturePage(rng, i % 2 == 0), angle) && angle != 0) {
            ++falseTurns;
        }
    }
    std::printf("orientation: %d of %d turned pages right (%.1f%%), %d undecided, %.0f ms per "
                "page; blank or picture pages turned: %d of %d\n",
                right, total, total ? 100.0 * right / total : 0.0, undecided,
                total ? 1000 * seconds / total : 0.0, falseTurns, pages);
    return 0;
}

} // namespace

// argv[1] selects the subcommand. The options after it are parsed before dispatch, so a malformed
// option returns 2 whatever the command; an unknown command also returns 2.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ocr-template build|eval|orient [--option value]...\n");
        return 2;
    }
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        return 2;
    }
    const std::string cmd = argv[1];
    if (cmd == "build") {
        return Build(o);
    }
    if (cmd == "eval") {
        return Eval(o);
    }
    if (cmd == "orient") {
        return Orient(o);
    }
    std::fprintf(stderr, "ocr-template: unknown command %s\n", cmd.c_str());
    return 2;
}
