/*
 * Builds and tunes a character-recognition template. GenerateSamples renders every class in every
 * font, distorts each render, and turns each distorted patch into one 512-float gradient feature
 * row; SaveSamples and LoadSamples cache these rows on disk. Fit centres the rows, learns a
 * regularised LDA projection, and builds a shrunk quadratic model for each class. WriteTemplate
 * stores the model. Calibrate loads a template already written to disk, measures distances for
 * correct answers and for several kinds of reject, and picks an affine map. ApplyCalibration folds
 * that map into the model in memory, so it reaches a file only when the model is written again
 * afterwards.
 */
#include "Train.h"

#include "ocr/CharSample.h"
#include "ocr/FileOperator.h"
#include "ocr/Normalizer.h"
#include "ocr/OCREngine.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tsl::train {

namespace {

// CharFeatures rejects extractor output of any other length, so every sample row, every cached row
// and every projection column count is this many floats.
constexpr int kFeatureLength = 512;

// Hands indices 0 … count−1 to at most max(1, threads) workers through one shared atomic counter,
// so a slow index never holds up the rest. fn(i, t) receives the index and the worker slot t, and
// t is below that worker count; callers keep one buffer per slot and write without locks. The call
// returns only after every worker has joined. A count of zero or less calls fn never.
template <class Fn> void ParallelFor(int count, int threads, Fn fn) {
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    const int n = std::max(1, threads);
    for (int t = 0; t < n; ++t) {
        pool.emplace_back([&, t] {
            // next++ returns the old value, so each index goes out exactly once. Example: with 2
            // workers and count 3, the workers draw 0, 1 and 2, then the next draws of 3 and 4 end
            // both loops.
            for (int i = next++; i < count; i = next++) {
                fn(i, t);
            }
        });
    }
    for (auto& th : pool) {
        th.join();
    }
}

const CLinearNormalizerImp kNormalizer;
const CGradientFeatureExtractorImp kExtractor;

// Indexed modulo 8 by GenerateSamples. Calibrate draws only from the first six entries, so sizes
// 18 and 26 appear in training but never in the calibration probes.
const int kTrainSizes[] = {16, 20, 24, 30, 38, 48, 18, 26};
// Indexed modulo 5 by the hard samples; the faded ones add 2 to the size.
const int kHardSizes[] = {16, 18, 20, 22, 24};

} // namespace

// Expects a single-channel 8-bit image, because exactly rows × cols bytes are copied. It fails on
// an empty image, on one with no nonzero pixel, and on extractor output that is not 512 long. On
// success it fills out[0..511].
bool CharFeatures(const cv::Mat& charImage, float* out) {
    if (charImage.empty() || cv::countNonZero(charImage) == 0) {
        return false;
    }
    // A non-continuous view, such as an ROI, has gaps between its rows; the clone packs them, so a
    // single memcpy copies the whole image.
    const cv::Mat c = charImage.isContinuous() ? charImage : charImage.clone();
    BlockPtr block = CMatrixBlock::Create(kBlockU8, c.rows, c.cols);
    std::memcpy(block->Bytes(), c.data, size_t(c.rows) * c.cols);
    BlockPtr norm = kNormalizer.Normalize(*block);
    BlockPtr f = kExtractor.Extract(*norm);
    if (!f || f->Count() != kFeatureLength) {
        return false;
    }
    std::memcpy(out, f->As<float>(), sizeof(float) * kFeatureLength);
    return true;
}

// PrepareCharSample runs first, so a patch that it turns into an empty image makes CharFeatures
// return false.
bool PatchFeatures(const cv::Mat& greyPatch, float* out) {
    return CharFeatures(PrepareCharSample(greyPatch), out);
}

// Each worker slot gets its own row buffer and its own renderer for every font, so rendering and
// appending need no locks. The rows are merged only after all classes finish.
SampleSet GenerateSamples(const std::vector<synth::CharClass>& classes,
                          const std::vector<synth::FontSpec>& fonts, const Config& cfg) {
    struct Local {
        std::vector<float> x;
        std::vector<int> label;
    };
    // The size must match ParallelFor's worker count, max(1, threads), because the slot t indexes
    // both local and renderers.
    std::vector<Local> local(static_cast<size_t>(std::max(1, cfg.threads)));
    std::vector<std::vector<std::unique_ptr<synth::GlyphRenderer>>> renderers(local.size());
    for (auto& r : renderers) {
        for (const auto& f : fonts) {
            auto g = std::make_unique<synth::GlyphRenderer>();
            // A font that fails to open only prints a warning. Its renderer is still pushed, so
            // the index fi keeps matching fonts[fi].
            if (!g->Open(f)) {
                std::fprintf(stderr, "ocr-template: cannot open font %s\n", f.path.c_str());
            }
            r.push_back(std::move(g));
        }
    }
    std::atomic<int> done{0};
    ParallelFor(int(classes.size()), cfg.threads, [&](int c, int t) {
        // The seed depends only on cfg.seed and the class, so the samples of a class do not depend
        // on which worker draws them. The order of rows in the result does depend on that, because
        // rows are grouped by worker slot.
        std::mt19937 rng(cfg.seed * 7919u + unsigned(c) * 104729u);
        std::uniform_real_distribution<double> strength(0.3, 1.0);
        std::uniform_real_distribution<double> hardStrength(0.4, 1.0);
        std::uniform_real_distribution<double> hardBlur(0.5, 1.3);
        std::uniform_real_distribution<double> hardFade(0.5, 0.7);
        float f[kFeatureLength];
        for (size_t fi = 0; fi < fonts.size(); ++fi) {
            const cv::Mat master =
                renderers[size_t(t)][fi]->Render(classes[size_t(c)].unicode, cfg.masterSize);
            if (master.empty()) {
                continue;
            }
            // Each font gets cfg.variants ordinary draws followed by cfg.hard hard ones. With the
            // defaults this is 12 + 12 = 24 attempts per class and font.
            for (int v = 0; v < cfg.variants + cfg.hard; ++v) {
                synth::AugmentParams p;
                if (v < cfg.variants) {
                    // The size cycles through the table, offset by font and class. Example: v = 0,
                    // fi = 1, c = 5 gives index 6, which is size 18.
                    const double size = kTrainSizes[(v + int(fi) + c) % 8];
                    // The first variant always uses the mild strength 0.15. The others use a
                    // strength drawn from [0.3, 1).
                    p = synth::RandomParams(rng, size, v == 0 ? 0.15 : strength(rng));
                } else if ((v - cfg.variants) % 2 == 0) {
                    // Small prints seen through a soft lens are where the classes crowd
                    // together; the ordinary draws meet them too rarely.
                    const double size = kHardSizes[(v + int(fi) + c) % 5];
                    // Even hard offsets give a blurred print. The blur sigma from RandomParams is
                    // overridden with a value from [0.5, 1.3).
                    p = synth::RandomParams(rng, size, hardStrength(rng));
                    p.blurSigma = hardBlur(rng);
                } else {
                    // Faded print: the hairlines of a Ming or Kai face break up or vanish.
                    const double size = kHardSizes[(v + int(fi) + c) % 5] + 2;
                    p = synth::RandomParams(rng, size, hardStrength(rng));
                    // Odd hard offsets thin the strokes by a value in (−0.7, −0.5].
                    p.strokeDelta = -hardFade(rng);
                }
                const cv::Mat patch = synth::Synthesize(master, cfg.masterSize, p, rng);
                // A patch whose features fail is dropped without notice. A class can therefore end
                // up with fewer rows than fonts × (variants + hard), or with none; Fit allows for
                // empty classes.
                if (PatchFeatures(patch, f)) {
                    local[size_t(t)].x.insert(local[size_t(t)].x.end(), f, f + kFeatureLength);
                    local[size_t(t)].label.push_back(c);
                }
            }
        }
        // Each increment gives a distinct n, so exactly one worker prints at every thousandth
        // finished class.
        const int n = ++done;
        if (cfg.verbose && n % 1000 == 0) {
            std::fprintf(stderr, "  samples: %d / %zu classes\n", n, classes.size());
        }
    });
    SampleSet set;
    size_t total = 0;
    for (const auto& l : local) {
        total += l.label.size();
    }
    set.x.resize(Eigen::Index(total), kFeatureLength);
    size_t row = 0;
    for (const auto& l : local) {
        // x is row-major, so row × 512 is where the next block of rows starts. Labels are appended
        // in the same order, so row r keeps its own label.
        std::memcpy(set.x.data() + row * kFeatureLength, l.x.data(), l.x.size() * sizeof(float));
        set.label.insert(set.label.end(), l.label.begin(), l.label.end());
        row += l.label.size();
    }
    return set;
}

namespace {

constexpr char kSampleMagic[8] = {'T', 'S', 'L', 'S', 'M', 'P', '0', '1'};

} // namespace

// The file holds the 8-byte magic, a uint64 key length, the key bytes, a uint64 row count, the row
// labels as ints, and then rows × 512 floats, all in native byte order. The data goes to path +
// ".part", which is renamed only after everything succeeds, so the final name never holds a
// partial file. On failure the part file is removed.
bool SaveSamples(const SampleSet& set, const std::string& key, const std::string& path) {
    const std::string temp = path + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        return false;
    }
    const uint64_t keyLength = key.size(), rows = uint64_t(set.x.rows());
    // The && chain stops at the first short write.
    bool ok =
        std::fwrite(kSampleMagic, 1, 8, f) == 8 &&
        std::fwrite(&keyLength, sizeof keyLength, 1, f) == 1 &&
        std::fwrite(key.data(), 1, key.size(), f) == key.size() &&
        std::fwrite(&rows, sizeof rows, 1, f) == 1 &&
        std::fwrite(set.label.data(), sizeof(int), set.label.size(), f) == set.label.size() &&
        std::fwrite(set.x.data(), sizeof(float), size_t(set.x.size()), f) == size_t(set.x.size());
    // Buffered data is flushed at close, so a failed fclose also counts as a failed save.
    ok &= std::fclose(f) == 0;
    std::error_code ec;
    if (ok) {
        std::filesystem::rename(temp, path, ec);
        ok = !ec;
    }
    if (!ok) {
        std::filesystem::remove(temp, ec);
    }
    return ok;
}

bool LoadSamples(SampleSet& set, const std::string& key, int classCount, const std::string& path) {
    std::error_code ec;
    // A missing file fails through ec before any read is made.
    const uint64_t fileSize = std::filesystem::file_size(path, ec);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (ec || !f) {
        return false;
    }
    char magic[8];
    uint64_t keyLength = 0, rows = 0;
    if (std::fread(magic, 1, 8, f.get()) != 8 || std::memcmp(magic, kSampleMagic, 8) != 0 ||
        std::fread(&keyLength, sizeof keyLength, 1, f.get()) != 1 || keyLength != key.size()) {
        return false;
    }
    std::string stored(key.size(), '\0');
    // The cap keeps rows × 2052 (with a 4-byte int) well inside 64 bits in the size check below.
    if (std::fread(stored.data(), 1, stored.size(), f.get()) != stored.size() || stored != key ||
        std::fread(&rows, sizeof rows, 1, f.get()) != 1 || rows > (uint64_t(1) << 32)) {
        return false;
    }
    // The size must match exactly: a cut file, or one that claims more rows than it holds,
    // is not read.
    const uint64_t header = 8 + sizeof keyLength + key.size() + sizeof rows;
    // Example: key "abc" and 10 rows give a header of 8 + 8 + 3 + 8 = 27 bytes and a body of 10 ×
    // (4 + 2048) bytes, so the file must be exactly 20547 bytes.
    if (fileSize != header + rows * (sizeof(int) + sizeof(float) * kFeatureLength)) {
        return false;
    }
    SampleSet loaded;
    loaded.label.resize(size_t(rows));
    loaded.x.resize(Eigen::Index(rows), kFeatureLength);
    if (std::fread(loaded.label.data(), sizeof(int), size_t(rows), f.get()) != size_t(rows) ||
        std::fread(loaded.x.data(), sizeof(float), size_t(loaded.x.size()), f.get()) !=
            size_t(loaded.x.size())) {
        return false;
    }
    // Fit uses the labels directly as indices into per-class arrays, so any label outside 0 …
    // classCount − 1 rejects the whole file.
    for (int label : loaded.label) {
        if (label < 0 || label >= classCount) {
            return false;
        }
    }
    set = std::move(loaded);
    return true;
}

// Labels must lie in 0 … classes.size() − 1. Every class, even one with no samples, gets an entry
// in model.classes and model.labels, so entry c always belongs to classes[c].
Model Fit(const SampleSet& samples, const std::vector<synth::CharClass>& classes,
          const Config& cfg) {
    using Eigen::MatrixXd;
    using Eigen::VectorXd;
    const int d = kFeatureLength;
    const Eigen::Index N = samples.x.rows();
    const int C = int(classes.size());

    // Unit-length samples: the engine works on directions only.
    Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> X = samples.x;
    // A zero row stays zero instead of being divided by zero.
    for (Eigen::Index i = 0; i < N; ++i) {
        const float n = X.row(i).norm();
        if (n > 0) {
            X.row(i) /= n;
        }
    }
    // The projection has no offset: remove the direction of the overall mean instead, which
    // centres the data.
    VectorXd mu = X.colwise().mean().transpose().cast<double>();
    // center = I − μ̂μ̂ᵀ removes the component along the mean direction. Because it is a matrix,
    // it can be folded into model.projection further down.
    const VectorXd muHat = mu / mu.norm();
    const MatrixXd center = MatrixXd::Identity(d, d) - muHat * muHat.transpose();
    const Eigen::RowVectorXf muHatF = muHat.transpose().cast<float>();
    for (Eigen::Index i = 0; i < N; ++i) {
        X.row(i) -= X.row(i).dot(muHatF) * muHatF;
    }

    // Class means and scatter matrices.
    MatrixXd means = MatrixXd::Zero(C, d);
    // A class without samples keeps a zero mean row and a zero count.
    std::vector<int> count(static_cast<size_t>(C), 0);
    for (Eigen::Index i = 0; i < N; ++i) {
        means.row(samples.label[size_t(i)]) += X.row(i).cast<double>();
        ++count[size_t(samples.label[size_t(i)])];
    }
    for (int c = 0; c < C; ++c) {
        if (count[size_t(c)] > 0) {
            means.row(c) /= count[size_t(c)];
        }
    }
    // The within-class scatter is summed in chunks of 4096 rows, each worker into its own float
    // matrix, and the partial matrices are added in double. Example: N = 10000 gives 3 chunks, the
    // last of 1808 rows.
    const int T = std::max(1, cfg.threads);
    std::vector<Eigen::MatrixXf> partial(static_cast<size_t>(T), Eigen::MatrixXf::Zero(d, d));
    const Eigen::Index chunk = 4096;
    const int chunks = int((N + chunk - 1) / chunk);
    ParallelFor(chunks, T, [&](int k, int t) {
        const Eigen::Index from = k * chunk, n = std::min(chunk, N - from);
        Eigen::MatrixXf D(n, d);
        for (Eigen::Index i = 0; i < n; ++i) {
            D.row(i) = X.row(from + i) - means.row(samples.label[size_t(from + i)]).cast<float>();
        }
        partial[size_t(t)].noalias() += D.transpose() * D;
    });
    MatrixXd Sw = MatrixXd::Zero(d, d);
    for (const auto& p : partial) {
        Sw += p.cast<double>();
    }
    Sw /= double(N);
    MatrixXd Sb = MatrixXd::Zero(d, d);
    // The count-weighted average of the class means equals the mean of the centred samples, taken
    // only over labelled classes.
    const VectorXd grand =
        (means.transpose() * Eigen::Map<const Eigen::VectorXi>(count.data(), C).cast<double>()) /
        double(N);
    for (int c = 0; c < C; ++c) {
        const VectorXd diff = means.row(c).transpose() - grand;
        Sb += count[size_t(c)] * diff * diff.transpose();
    }
    Sb /= double(N);
    // Adds ldaRegular times the average diagonal entry of Sw to every diagonal entry; the default
    // is 5 %. This keeps Sw positive definite for the Cholesky factor, even along feature
    // directions with no within-class spread.
    Sw += cfg.ldaRegular * (Sw.trace() / d) * MatrixXd::Identity(d, d);

    // Generalised eigenproblem Sb v = λ Sw v through the Cholesky factor of Sw.
    const Eigen::LLT<MatrixXd> llt(Sw);
    // With Sw = LLᵀ, each eigenvector u of M = L⁻¹SbL⁻ᵀ gives v = L⁻ᵀu, which solves Sb v = λ Sw
    // v. The projected sample is therefore Uᵀ L⁻¹ x.
    const MatrixXd Linv = llt.matrixL().solve(MatrixXd::Identity(d, d));
    const MatrixXd M = Linv * Sb * Linv.transpose();
    Eigen::SelfAdjointEigenSolver<MatrixXd> es(M);
    const int k = std::min(cfg.dims, d);
    MatrixXd U(d, k);
    for (int i = 0; i < k; ++i) {
        // SelfAdjointEigenSolver sorts eigenvalues in ascending order, so taking columns from the
        // end keeps the k most discriminating directions, largest first.
        U.col(i) = es.eigenvectors().col(d - 1 - i);
    }
    Model model;
    // The stored projection includes the centring, so it maps unit-length raw features. P0 leaves
    // the centring out because X is already centred.
    model.projection = U.transpose() * Linv * center;
    const MatrixXd P0 = U.transpose() * Linv; // on already centred samples

    // Projected, unit-length samples per class.
    std::vector<std::vector<Eigen::Index>> members(static_cast<size_t>(C));
    // Gathers the row indices of each class, so each class can be processed as one ParallelFor
    // task.
    for (Eigen::Index i = 0; i < N; ++i) {
        members[size_t(samples.label[size_t(i)])].push_back(i);
    }
    std::vector<MatrixXd> covs(static_cast<size_t>(C));
    std::vector<VectorXd> cmeans(static_cast<size_t>(C));
    // Each sample is projected and scaled back to unit length (near-zero vectors are left as they
    // are). Then the class mean and covariance are taken, the covariance divided by the class
    // count. An empty class gets a zero mean and a zero covariance.
    ParallelFor(C, T, [&](int c, int) {
        const auto& idx = members[size_t(c)];
        MatrixXd Y(Eigen::Index(idx.size()), k);
        for (size_t j = 0; j < idx.size(); ++j) {
            VectorXd y = P0 * X.row(idx[j]).transpose().cast<double>();
            const double n = y.norm();
            if (n > 1e-9) {
                y /= n;
            }
            Y.row(Eigen::Index(j)) = y.transpose();
        }
        cmeans[size_t(c)] = idx.empty() ? VectorXd::Zero(k) : VectorXd(Y.colwise().mean());
        if (idx.empty()) {
            covs[size_t(c)] = MatrixXd::Zero(k, k);
            return;
        }
        const MatrixXd D = Y.rowwise() - cmeans[size_t(c)].transpose();
        covs[size_t(c)] = D.transpose() * D / double(idx.size());
    });
    // Weighting by count and dividing by N makes this the sample-weighted average of the class
    // covariances.
    MatrixXd pooled = MatrixXd::Zero(k, k);
    for (int c = 0; c < C; ++c) {
        pooled += count[size_t(c)] * covs[size_t(c)];
    }
    pooled /= double(N);

    // The cap m ≤ k − 1 leaves at least one minor eigenvalue for the average below. With the
    // defaults, m = 12 and k = 128.
    const int m = std::min(cfg.eigen, k - 1);
    std::vector<VectorXd> values(static_cast<size_t>(C));
    std::vector<MatrixXd> axes(static_cast<size_t>(C));
    std::vector<double> minor(static_cast<size_t>(C), 0.0);
    ParallelFor(C, T, [&](int c, int) {
        // Shrinks each class covariance toward the pooled one; the default 0.5 takes them half and
        // half. An empty class gets 0.5 × pooled.
        const MatrixXd S = (1 - cfg.shrink) * covs[size_t(c)] + cfg.shrink * pooled;
        Eigen::SelfAdjointEigenSolver<MatrixXd> e(S);
        VectorXd v(m);
        MatrixXd a(m, k);
        for (int j = 0; j < m; ++j) {
            v(j) = e.eigenvalues()(k - 1 - j);
            a.row(j) = e.eigenvectors().col(k - 1 - j).transpose();
        }
        // The minor eigenvalues, clamped at zero, are averaged into one value per class.
        double rest = 0;
        for (int j = 0; j < k - m; ++j) {
            rest += std::max(0.0, e.eigenvalues()(j));
        }
        minor[size_t(c)] = rest / (k - m);
        values[size_t(c)] = v;
        axes[size_t(c)] = a;
    });
    double delta = 0;
    int used = 0;
    for (int c = 0; c < C; ++c) {
        if (count[size_t(c)] > 0) {
            delta += minor[size_t(c)];
            ++used;
        }
    }
    // Only classes with samples enter the average. The 1e-12 floor keeps delta positive for the
    // division and the logarithm below.
    delta = std::max(1e-12, cfg.deltaScale * delta / std::max(1, used));
    for (int c = 0; c < C; ++c) {
        ClassModel cm;
        cm.mean = cmeans[size_t(c)];
        cm.axes = axes[size_t(c)];
        cm.weights.resize(m);
        double logSum = 0;
        for (int j = 0; j < m; ++j) {
            // Each kept eigenvalue is raised to at least delta, so every weight lies in (−1, 0].
            // Example: delta 0.01 and λ 0.04 give a weight of −0.75.
            const double lambda = std::max(values[size_t(c)](j), delta);
            // With these weights, (‖d‖² + Σ wⱼ(aⱼ·d)²) / delta equals Σ (aⱼ·d)²/λⱼ + (‖d‖² − Σ
            // (aⱼ·d)²)/delta. This is the quadratic form with every minor eigenvalue replaced by
            // delta.
            cm.weights(j) = delta / lambda - 1.0;
            logSum += std::log(lambda);
        }
        cm.divisor = delta;
        // The constant is the log-determinant of that covariance: the product of the m kept λ and
        // k − m factors of delta.
        cm.constant = logSum + (k - m) * std::log(delta);
        model.classes.push_back(std::move(cm));
        model.labels.push_back(classes[size_t(c)].gbk);
    }
    if (cfg.verbose) {
        std::fprintf(stderr, "  fit: %lld samples, %d classes, %d dims, %d axes, delta %.3g\n",
                     (long long)N, C, k, m, delta);
    }
    return model;
}

namespace {

// Copies the raw memory as given, so the caller must pass data in row-major order.
BlockPtr DoubleBlock(const double* data, int rows, int cols) {
    BlockPtr b = CMatrixBlock::Create(kBlockF64, rows, cols);
    std::memcpy(b->Bytes(), data, sizeof(double) * size_t(rows) * size_t(cols));
    return b;
}

} // namespace

// Writes to a temporary file in the target's own directory, named with the process id, so the
// final rename stays on one filesystem. The layout is the header strings, "-TRS", the k × 512
// projection, and then for each class "+label", the mean, the m × k axes, the weights, the divisor
// and the constant.
bool WriteTemplate(const Model& model, const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string temp =
        (dir / (".tpl-" + std::to_string(::getpid()) + "-" + target.filename().string())).string();
    bool ok = true;
    {
        CCmmFileOperatorImp file;
        if (file.Open(temp, true) != 0) {
            return false;
        }
        ok &= file.WriteString("NEW:RLDA_PLUS_MQDF") == 0;
        ok &= file.WriteString("-N") == 0 && file.WriteString("LN") == 0;
        ok &= file.WriteString("-F") == 0 && file.WriteString("GRA") == 0;
        ok &= file.WriteString("-S") == 0 && file.WriteString("Cos") == 0;
        ok &= file.WriteString("-TRS") == 0;
        // Eigen stores column-major by default, while DoubleBlock copies raw memory, so a
        // row-major copy is made first.
        const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> P =
            model.projection;
        ok &= file.WriteBlock(*DoubleBlock(P.data(), int(P.rows()), int(P.cols()))) == 0;
        // The loop stops at the first failed write, and the temporary file is then removed below.
        for (size_t c = 0; c < model.classes.size() && ok; ++c) {
            const ClassModel& cm = model.classes[c];
            const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> A =
                cm.axes;
            ok &= file.WriteString("+" + model.labels[c]) == 0;
            ok &= file.WriteBlock(*DoubleBlock(cm.mean.data(), int(cm.mean.size()), 1)) == 0;
            ok &= file.WriteBlock(*DoubleBlock(A.data(), int(A.rows()), int(A.cols()))) == 0;
            ok &= file.WriteBlock(*DoubleBlock(cm.weights.data(), int(cm.weights.size()), 1)) == 0;
            ok &= file.WriteBlock(*DoubleBlock(&cm.divisor, 1, 1)) == 0;
            ok &= file.WriteBlock(*DoubleBlock(&cm.constant, 1, 1)) == 0;
        }
        // The file is closed inside its scope before the rename, so all writes are done before the
        // file takes the target name.
        file.Close();
    }
    std::error_code ec;
    if (ok) {
        fs::rename(temp, target, ec);
        ok = !ec;
    }
    if (!ok) {
        fs::remove(temp, ec);
    }
    return ok;
}

// The result is a square patch of side size + 2·margin, with a margin of at least 12. Example:
// size 24 gives a margin of 12 and a 48-pixel patch. The background lies in 200–239 and the ink in
// 20–69. Kind 6 falls to the default branch.
cv::Mat RandomBlob(std::mt19937& rng, int size, int* kindOut) {
    std::uniform_int_distribution<int> kind(0, 6);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int margin = std::max(12, size / 2);
    const int W = size + 2 * margin;
    cv::Mat patch(W, W, CV_8UC1, cv::Scalar(200 + int(40 * u(rng))));
    const cv::Scalar ink(20 + int(50 * u(rng)));
    const cv::Rect area(margin, margin, size, size);
    auto pt = [&] { return cv::Point(area.x + int(u(rng) * size), area.y + int(u(rng) * size)); };
    const int thick = std::max(1, int(size * (0.05 + 0.1 * u(rng))));
    const int k = kind(rng);
    // The kind is reported before drawing, so a caller can tally kinds whether or not anything
    // visible is drawn.
    if (kindOut) {
        *kindOut = k;
    }
    switch (k) {
    case 0: // filled blot
        cv::ellipse(patch, pt(), cv::Size(size / 3 + 1, int(size / 3 * (0.6 + 0.6 * u(rng))) + 1),
                    360 * u(rng), 0, 360, ink, -1, cv::LINE_AA);
        break;
    case 1: // open arc or flat ellipse outline (closed circles and squares read as Ｏ and 口)
        if (u(rng) < 0.5) {
            const double start = 360 * u(rng);
            cv::ellipse(patch, {W / 2, W / 2}, cv::Size(size / 2 - thick, size / 2 - thick), 0,
                        start, start + 90 + 150 * u(rng), ink, thick, cv::LINE_AA);
        } else {
            cv::ellipse(
                patch, {W / 2, W / 2},
                cv::Size(size / 2 - thick, int((size / 2 - thick) * (0.25 + 0.35 * u(rng)))),
                180 * u(rng), 0, 360, ink, thick, cv::LINE_AA);
        }
        break;
    case 2: // scribble
    {
        cv::Point p = pt();
        for (int i = 0; i < 6; ++i) {
            const cv::Point q = pt();
            cv::line(patch, p, q, ink, thick, cv::LINE_AA);
            p = q;
        }
    } break;
    case 3: // picture texture
    {
        // The texture is stretched to the full range 0–255, so it ignores the chosen ink and can
        // be darker than it.
        cv::Mat noise(size, size, CV_8UC1);
        cv::randu(noise, 0, 255);
        cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5 + 3 * u(rng));
        cv::normalize(noise, noise, 0, 255, cv::NORM_MINMAX);
        noise.copyTo(patch(area));
    } break;
    case 4: // cross-hatching
        // Both sets of lines run the same diagonal direction: the first covers the top-left
        // triangle of the area, the second the bottom-right.
        for (int i = 0; i < size; i += std::max(3, thick * 3)) {
            cv::line(patch, {area.x + i, area.y}, {area.x, area.y + i}, ink, 1, cv::LINE_AA);
            cv::line(patch, {area.x + i, area.y + size}, {area.x + size, area.y + i}, ink, 1,
                     cv::LINE_AA);
        }
        break;
    case 5: // dots
        for (int i = 0; i < 12; ++i) {
            cv::circle(patch, pt(), 1 + int(u(rng) * thick), ink, -1, cv::LINE_AA);
        }
        break;
    default: // gradient smudge
    {
        cv::Mat g(size, size, CV_8UC1);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                // Rises from 40 at the top-left corner to just under 220 at the bottom-right.
                g.at<uint8_t>(y, x) = uint8_t(40 + 180.0 * (x + y) / (2.0 * size));
            }
        }
        g.copyTo(patch(area));
    } break;
    }
    return patch;
}

// If the template cannot be loaded, this returns scale 1, offset 0 and empty distributions.
Calibration Calibrate(const std::string& templatePath, const std::vector<synth::CharClass>& classes,
                      const std::vector<synth::FontSpec>& fonts, const Config& cfg) {
    Calibration cal;
    std::unique_ptr<COCRInterface> engine = CreateRecognitionEngine(templatePath);
    if (!engine) {
        return cal;
    }
    // At most 2500 probes. Probe i tests class ⌊i·C/probes⌋, which spreads the probes evenly over
    // the classes. Example: C = 7000 gives class 2 for i = 1.
    const int probes = std::min<int>(int(classes.size()), 2500);
    // −1 marks a probe that produced no value. Such entries are removed before any statistic is
    // taken.
    std::vector<double> correct(static_cast<size_t>(probes), -1),
        turned(static_cast<size_t>(probes), -1), blobs(size_t(probes), -1);
    std::vector<std::vector<std::unique_ptr<synth::GlyphRenderer>>> renderers(
        size_t(std::max(1, cfg.threads)));
    for (auto& r : renderers) {
        for (const auto& f : fonts) {
            r.push_back(std::make_unique<synth::GlyphRenderer>());
            r.back()->Open(f);
        }
    }
    ParallelFor(probes, cfg.threads, [&](int i, int t) {
        std::mt19937 rng(cfg.seed * 31337u + unsigned(i) * 2654435761u);
        const int c = int((uint64_t(i) * classes.size()) / size_t(probes));
        const size_t fi = size_t(rng() % fonts.size());
        const cv::Mat master =
            renderers[size_t(t)][fi]->Render(classes[size_t(c)].unicode, cfg.masterSize);
        std::uniform_real_distribution<double> strength(0.0, 1.0);
        std::vector<CharCandidate> out;
        if (!master.empty()) {
            const synth::AugmentParams p =
                synth::RandomParams(rng, kTrainSizes[rng() % 6], strength(rng));
            const cv::Mat ch = PrepareCharSample(synth::Synthesize(master, cfg.masterSize, p, rng));
            // Only correct answers are recorded here. A misclassified probe leaves −1.
            if (!ch.empty() && ClassifyCharImage(*engine, ch, 2, out) &&
                out[0].code == classes[size_t(c)].gbk) {
                correct[size_t(i)] = out[0].distance;
            }
            if (!ch.empty()) {
                cv::Mat r;
                cv::rotate(ch, r, cv::ROTATE_90_CLOCKWISE);
                // A character turned by 90° is expected to be rejected, so its best distance to
                // any class is recorded.
                if (ClassifyCharImage(*engine, r, 1, out)) {
                    turned[size_t(i)] = out[0].distance;
                }
            }
        }
        // A blob is drawn for every probe, even when the glyph failed to render.
        const cv::Mat blob = PrepareCharSample(RandomBlob(rng, kTrainSizes[rng() % 6]));
        if (!blob.empty() && ClassifyCharImage(*engine, blob, 1, out)) {
            blobs[size_t(i)] = out[0].distance;
        }
    });
    // Marks of pages without text, cut out as the orientation detector cuts its boxes (raw
    // inverted grey, adaptive threshold 31/18, square boxes of 484 pixels or more); each
    // counts with its best distance over the four turns.
    std::vector<double> pictures;
    {
        // Page workers gather into local vectors and append under the lock, because pictures is
        // shared across workers.
        std::mutex mu;
        ParallelFor(24, cfg.threads, [&](int i, int) {
            std::mt19937 rng(cfg.seed * 17u + unsigned(i) * 7717u);
            const cv::Mat page = synth::PicturePage(rng, false);
            const cv::Mat grey = page(cv::Rect(30, 30, page.cols - 30, page.rows - 30));
            cv::Mat marks;
            cv::adaptiveThreshold(grey, marks, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C,
                                  cv::THRESH_BINARY, 31, 18);
            marks = 255 - marks;
            std::vector<std::vector<cv::Point>> contours;
            cv::findContours(marks, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
            const cv::Mat inverted = 255 - grey;
            std::vector<double> local;
            for (const auto& contour : contours) {
                const cv::Rect box = cv::boundingRect(contour);
                if (box.area() < 484 || box.width < 0.85 * box.height ||
                    box.height < 0.85 * box.width || local.size() >= 40) {
                    continue;
                }
                double best = 1e9;
                for (int turn = 0; turn < 4; ++turn) {
                    cv::Mat cut = inverted(box).clone();
                    if (turn > 0) {
                        cv::Mat turned;
                        // Turns 1 to 3 pass 0, 1 and 2 to cv::rotate, which are 90° clockwise,
                        // 180° and 90° counterclockwise.
                        cv::rotate(cut, turned, turn - 1);
                        cut = turned;
                    }
                    std::vector<CharCandidate> out;
                    if (ClassifyCharImage(*engine, cut, 1, out)) {
                        best = std::min(best, out[0].distance);
                    }
                }
                if (best < 1e9) {
                    local.push_back(best);
                }
            }
            std::lock_guard<std::mutex> lock(mu);
            pictures.insert(pictures.end(), local.begin(), local.end());
        });
    }
    auto keep = [](std::vector<double>& v) {
        v.erase(std::remove(v.begin(), v.end(), -1.0), v.end());
        std::sort(v.begin(), v.end());
    };
    keep(correct);
    keep(turned);
    keep(blobs);
    // The quantile is the element at index ⌊p·n⌋, clamped to the last one; 0 stands in for an
    // empty list. Example: n = 200 and p = 0.1 give v[20], and p = 0 gives the minimum.
    auto q = [](const std::vector<double>& v, double p) {
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
    };
    // One affine map for every class: the typical correct answer lands at 0.1 and the better
    // tenth of each kind of reject (turned characters, blobs) at 0.37 or above. Taking the
    // kinds apart keeps the blobs clear even when the turned characters are far away.
    std::sort(pictures.begin(), pictures.end());
    // Example: a median good of 2.0 and a bad of 5.0 give scale 0.27 / 3 = 0.09 and offset 0.1 −
    // 0.18 = −0.08. If bad ≤ good, the map stays the identity.
    const double good = q(correct, 0.5), bad = std::min(q(turned, 0.1), q(blobs, 0.1));
    if (bad > good) {
        cal.scale = (0.37 - 0.10) / (bad - good);
        // Marks on pages without text must stay clear of the 0.2 that lets one box decide a
        // page: their best 2 % at 0.25 or above, as far as the correct answers allow (their
        // 96th percentile below 0.315).
        const double picture = q(pictures, 0.02);
        if (picture > good) {
            // The picture rule may only raise the scale. The tail cap is applied after it, so the
            // cap wins.
            cal.scale = std::max(cal.scale, (0.25 - 0.10) / (picture - good));
        }
        const double tail = q(correct, 0.96);
        if (tail > good) {
            cal.scale = std::min(cal.scale, (0.315 - 0.10) / (tail - good));
        }
        cal.offset = 0.10 - cal.scale * good;
        // No correct answer should fall below zero. Raising the offset for that must not push
        // the correct answers' tail past 0.315: then the map runs through the lowest correct
        // answer (to 0.005) and that tail (to 0.315) instead.
        const double lowest = q(correct, 0.0);
        // Continuing the example: a lowest distance of 0.5 maps to −0.035, so the offset rises by
        // 0.04. A tail of 3.5 then maps to 0.275, within 0.315, and the scale is kept.
        const double low = cal.scale * lowest + cal.offset;
        if (low < 0.005) {
            cal.offset += 0.005 - low;
            if (tail > lowest && cal.scale * tail + cal.offset > 0.315) {
                cal.scale = (0.315 - 0.005) / (tail - lowest);
                cal.offset = 0.005 - cal.scale * lowest;
            }
        }
    }
    // All stored distributions are given in the calibrated scale, and all of them are sorted.
    for (double& v : correct) {
        v = cal.scale * v + cal.offset;
    }
    for (double& v : turned) {
        v = cal.scale * v + cal.offset;
    }
    for (double& v : blobs) {
        v = cal.scale * v + cal.offset;
    }
    for (double& v : pictures) {
        v = cal.scale * v + cal.offset;
    }
    cal.pictures = std::move(pictures);
    cal.correct = std::move(correct);
    cal.turned = std::move(turned);
    cal.blobs = std::move(blobs);
    return cal;
}

// If a class distance has the form quadratic / divisor + constant, these two changes turn it into
// scale × distance + offset.
void ApplyCalibration(Model& model, const Calibration& cal) {
    for (ClassModel& c : model.classes) {
        c.divisor /= cal.scale;
        c.constant = cal.scale * c.constant + cal.offset;
    }
}

} // namespace tsl::train
