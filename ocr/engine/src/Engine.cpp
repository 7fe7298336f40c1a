/*
 * Reads recognition templates from block files and turns an 8-bit character image into a ranked
 * list of two-character codes with distances. CreateRecognitionEngine reads the first tag of a
 * file to choose between two engines, then calls that engine's Load. COCRMQDF has one feature
 * pipeline and many class models. It first ranks classes by their mean, then scores the nearest
 * ones with a quadratic discriminant over the eigen axes of each class. COCRMultiTpl holds several
 * template sets, each with its own pipeline and prototypes, and merges the answers of all sets by
 * code. Both engines take raw pixels through RecognizePixels, which fills a fixed-width code
 * buffer, while ClassifyCharImage takes OpenCV images.
 */
#include "ocr/OCREngine.h"

#include "ocr/FileOperator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <strings.h>
#include <unistd.h>

namespace tsl {

namespace {

// Tags and names are short texts; anything longer is not one.
constexpr int32_t kMaxTagLength = 256;
constexpr int32_t kMaxNameLength = 64;

// A tag must be a block the block itself reports as a tag, with a width of at most 256. The mapped
// path in ReadTag uses its own test instead: one row of bytes, at most 256 columns.
bool IsTag(const CMatrixBlock& b) {
    return b.IsTag() && b.Cols() <= kMaxTagLength;
}

// A missing block, a block not of bytes, or a block longer than 64 elements gives an empty string,
// and the factories then receive that as the name. A stored "Cos" followed by NUL comes back as
// "Cos".
std::string NameOf(const CMatrixBlock* b) {
    if (!b || b->Type() != kBlockU8 || b->Count() > kMaxNameLength) {
        return {};
    }
    std::string text = b->Text();
    // A name may have been stored with its terminating NUL.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        text.resize(nul);
    }
    return text;
}

bool StartsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

bool EqualsNoCase(const std::string& text, const char* other) {
    return strcasecmp(text.c_str(), other) == 0;
}

// Returns true at the first nonzero byte. An all-zero image, or one with no pixels at all, has no
// ink, so Classify rejects it before any feature work.
bool HasInk(const uint8_t* pixels, int width, int height) {
    const size_t n = size_t(width) * size_t(height);
    for (size_t i = 0; i < n; ++i) {
        if (pixels[i]) {
            return true;
        }
    }
    return false;
}

// Copies width×height bytes row after row into a new byte block of height rows and width columns,
// so the caller's pixels must lie back to back. When Create fails, null is returned and nothing is
// copied.
BlockPtr WrapPixels(const uint8_t* pixels, int width, int height) {
    BlockPtr image = CMatrixBlock::Create(kBlockU8, height, width);
    if (image && width > 0 && height > 0) {
        std::memcpy(image->Bytes(), pixels, size_t(width) * size_t(height));
    }
    return image;
}

// Writes 2·size+1 bytes into codes and size doubles into distances. For example, the candidates
// "A", "BC", "" fill codes with 'A',' ','B','C',' ',' ' and put the NUL at index 6.
void WriteCandidates(const std::vector<CharCandidate>& list, char* codes, double* distances) {
    size_t pos = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        // Every candidate takes exactly two bytes, so that the caller's buffer of 2N + 1
        // bytes is never overrun by a longer label. A one-byte (ASCII) label is padded with a
        // space: a NUL would end the list for a caller that reads it as a string.
        const std::string& code = list[i].code;
        codes[pos++] = code.size() > 0 ? code[0] : ' ';
        codes[pos++] = code.size() > 1 ? code[1] : ' ';
        distances[i] = list[i].distance;
    }
    codes[pos] = '\0';
}

// The raw-pixel entry of both engines: wrap the pixels, classify, write the candidates.
template <class Engine>
bool RecognizePixels(const Engine& engine, const uint8_t* pixels, int width, int height,
                     char* codes, int n, double* distances) {
    // Classify yields at most max(n,1) candidates, so codes needs 2·max(n,1)+1 bytes and distances
    // needs max(n,1) doubles. An n of 0 still writes one candidate.
    if (!pixels || width <= 0 || height <= 0 || !codes || !distances) {
        return false;
    }
    BlockPtr image = WrapPixels(pixels, width, height);
    std::vector<CharCandidate> list;
    if (!image || !engine.Classify(*image, n, list)) {
        return false;
    }
    WriteCandidates(list, codes, distances);
    return true;
}

// A block as a type-5 column of all its elements.
bool MakeDoubleColumn(BlockPtr& block) {
    // Converts the block in place, then reshapes it to Count() elements. An empty block keeps its
    // shape and still counts as success.
    if (!block || !block->ConvertToDouble()) {
        return false;
    }
    if (block->Count() > 0) {
        block->Reshape(int32_t(block->Count()));
    }
    return true;
}

// Gives the scalar divisor and constant of a class. An empty block yields 0.
double FirstValue(const CMatrixBlock& b) {
    return b.Count() > 0 ? b.ValueAt(0) : 0.0;
}

// An owned copy of a block read in place.
BlockPtr Materialise(const BlockInPlace& in) {
    // A failed Create throws std::bad_alloc, which the Load methods catch and turn into a failed
    // load. The copy is byte for byte, so in.elements must hold ByteSize() bytes.
    BlockPtr block = CMatrixBlock::Create(in.type, in.rows, in.cols);
    if (!block) {
        throw std::bad_alloc();
    }
    if (block->ByteSize() > 0 && in.elements) {
        std::memcpy(block->Bytes(), in.elements, block->ByteSize());
    }
    return block;
}

// Reads through memcpy because mapped template data need not be aligned for double.
double LoadDouble(const uint8_t* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The elements of a block as doubles: where they lie when they are doubles already, otherwise
// converted into a block kept in `store`.
const uint8_t* AsDoubles(BlockPtr block, std::vector<BlockPtr>& store) {
    // The address is taken before the block moves into store. Only the owning pointer moves, so
    // the element storage, and with it the returned address, lives as long as store does.
    if (!block->ConvertToDouble()) {
        throw std::bad_alloc();
    }
    const uint8_t* data = block->Bytes();
    store.push_back(std::move(block));
    return data;
}

const uint8_t* AsDoubles(const BlockInPlace& in, std::vector<BlockPtr>& store) {
    // Doubles in a map are returned where they lie, inside the mapped file. Any other type is
    // copied and converted, so only the in-place case depends on the map staying alive.
    if (in.type == kBlockF64) {
        return in.elements;
    }
    return AsDoubles(Materialise(in), store);
}

double FirstValue(const BlockInPlace& in) {
    if (in.type == kBlockF64) {
        // The product is formed in 64 bits so that rows×cols cannot overflow before the emptiness
        // test.
        return int64_t(in.rows) * in.cols > 0 ? LoadDouble(in.elements) : 0.0;
    }
    return FirstValue(*Materialise(in));
}

// The five blocks of a class entry; false when the entry is cut short. From a memory map the
// class data stays where it lies when it is stored as doubles: nearly all of a template's bytes
// are then never copied.
bool ReadClassEntry(CFileOperator& file, COCRMQDF::ClassModel& model) {
    // Without a map every block is copied. Each read runs only if the one before it succeeded, so
    // the first missing block leaves the rest null and the entry fails.
    if (!file.Mapping()) {
        BlockPtr mean = file.ReadBlock();
        BlockPtr eigen = mean ? file.ReadBlock() : nullptr;
        BlockPtr weights = eigen ? file.ReadBlock() : nullptr;
        BlockPtr divisor = weights ? file.ReadBlock() : nullptr;
        BlockPtr constant = divisor ? file.ReadBlock() : nullptr;
        if (!constant) {
            return false;
        }
        // The model stores its counts as int32_t, so an entry with more elements than that is
        // refused rather than truncated.
        if (mean->Count() > INT32_MAX || weights->Count() > INT32_MAX) {
            return false;
        }
        // The counts are recorded before the moves below, because AsDoubles takes over the block.
        model.meanCount = int32_t(mean->Count());
        model.eigenRows = eigen->Rows();
        model.eigenCols = eigen->Cols();
        model.weightCount = int32_t(weights->Count());
        model.mean = AsDoubles(std::move(mean), model.store);
        model.eigen = AsDoubles(std::move(eigen), model.store);
        model.weights = AsDoubles(std::move(weights), model.store);
        model.divisor = FirstValue(*divisor);
        model.constant = FirstValue(*constant);
        return true;
    }
    BlockInPlace mean, eigen, weights, divisor, constant;
    // The reads stop at the first block that cannot be read; the blocks before it have still
    // advanced the file.
    if (!file.ReadBlockInPlace(mean) || !file.ReadBlockInPlace(eigen) ||
        !file.ReadBlockInPlace(weights) || !file.ReadBlockInPlace(divisor) ||
        !file.ReadBlockInPlace(constant)) {
        return false;
    }
    const int64_t meanCount = int64_t(mean.rows) * mean.cols;
    const int64_t weightCount = int64_t(weights.rows) * weights.cols;
    if (meanCount > INT32_MAX || weightCount > INT32_MAX) {
        return false;
    }
    model.meanCount = int32_t(meanCount);
    model.eigenRows = eigen.rows;
    model.eigenCols = eigen.cols;
    model.weightCount = int32_t(weightCount);
    model.mean = AsDoubles(mean, model.store);
    model.eigen = AsDoubles(eigen, model.store);
    model.weights = AsDoubles(weights, model.store);
    model.divisor = FirstValue(divisor);
    model.constant = FirstValue(constant);
    return true;
}

// The next block as a tag; false at the end or on a block cut short. `isTag` is false for a
// block that is no tag.
bool ReadTag(CFileOperator& file, bool& isTag, std::string& text) {
    // The mapped text is copied out of the map, so it stays valid after the file closes. A block
    // that is no tag still counts as read, and reading moves past its data.
    if (file.Mapping()) {
        BlockInPlace b;
        if (!file.ReadBlockInPlace(b)) {
            return false;
        }
        isTag = b.type == kBlockU8 && b.rows == 1 && b.cols <= kMaxTagLength;
        text.assign(isTag ? reinterpret_cast<const char*>(b.elements) : "",
                    isTag ? size_t(b.cols) : 0);
        return true;
    }
    BlockPtr tag = file.ReadBlock();
    if (!tag) {
        return false;
    }
    isTag = IsTag(*tag);
    text = isTag ? tag->Text() : std::string();
    return true;
}

// Σ a[i]·b[i] with `a` as little-endian doubles at any address, in four interleaved sums.
double DotUnaligned(const uint8_t* a, const double* b, int64_t n) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        double v[4];
        std::memcpy(v, a + 8 * i, sizeof v);
        s0 += v[0] * b[i];
        s1 += v[1] * b[i + 1];
        s2 += v[2] * b[i + 2];
        s3 += v[3] * b[i + 3];
    }
    for (; i < n; ++i) {
        double v;
        std::memcpy(&v, a + 8 * i, sizeof v);
        s0 += v * b[i];
    }
    return (s0 + s1) + (s2 + s3);
}

} // namespace

// The order is normalize, extract, flatten, project, then scale, and any missing factory or failed
// step gives null. Flattening to one column is what lets the projection multiply as a matrix on a
// vector.
BlockPtr FeaturePipeline::Run(const CMatrixBlock& image) const {
    if (!normalizer || !extractor) {
        return nullptr;
    }
    BlockPtr normalised = normalizer->Normalize(image);
    if (!normalised) {
        return nullptr;
    }
    BlockPtr features = extractor->Extract(*normalised, 0);
    if (!features || !features->ConvertToDouble()) {
        return nullptr;
    }
    if (features->Count() > 0) {
        features->Reshape(int32_t(features->Count()));
    }
    if (projection) {
        // The features become projection × features, so the projection's column count must equal
        // the feature count.
        features = CMatrixBlock::Multiply(*projection, *features);
        if (!features) {
            return nullptr;
        }
    }
    // Scaling to unit length makes later dot products depend on angle alone. A vector whose norm
    // is at most 1e-9 is left unscaled rather than divided by almost zero.
    if (cosine) {
        double* v = features->As<double>();
        double n = 0;
        for (int64_t i = 0; i < features->Count(); ++i) {
            n += v[i] * v[i];
        }
        n = std::sqrt(n);
        if (n > 1e-9) {
            for (int64_t i = 0; i < features->Count(); ++i) {
                v[i] /= n;
            }
        }
    }
    return features;
}

// ---------------------------------------------------------------------------------------------
// COCRMQDF

bool COCRMQDF::Load(const std::string& path) {
    // Releasing first means a failed reload leaves an empty engine, not a mix of the old template
    // and the new.
    Release();
    std::unique_ptr<CFileOperator> file = CreateFileOperator("Cmm");
    if (!file || file->Open(path, false) != 0) {
        return false;
    }
    bool ok = true;
    try {
        std::string text;
        // Each pass reads one tag and the blocks that tag owns. A clean end of file leaves the
        // loop with ok unchanged.
        while (ok) {
            bool isTag = false;
            if (!ReadTag(*file, isTag, text)) {
                break;
            }
            // A block where a tag was expected means reading is out of step, so the load fails.
            if (!isTag) {
                ok = false;
                break;
            }
            // "+label" introduces five blocks of class data; the label is the tag without its '+',
            // so "+AB" gives "AB".
            if (!text.empty() && text[0] == '+') {
                // A class that comes before a NEW:MQDF or NEW:RLDA_PLUS_MQDF tag fails the load.
                if (!haveClassList_) {
                    ok = false;
                    break;
                }
                ClassModel model;
                if (!ReadClassEntry(*file, model)) {
                    ok = false; // a class entry cut short
                    break;
                }
                models_.push_back(std::move(model));
                labels_.push_back(text.substr(1));
            } else if (EqualsNoCase(text, "NEW:MQDF") || EqualsNoCase(text, "NEW:RLDA_PLUS_MQDF")) {
                haveClassList_ = true;
            } else if (StartsWithNoCase(text, "-F")) {
                BlockPtr name = file->ReadBlock();
                if (!name) {
                    break;
                }
                extractor_ = CreateFeatureExtractor(NameOf(name.get()));
            } else if (StartsWithNoCase(text, "-N")) {
                BlockPtr name = file->ReadBlock();
                if (!name) {
                    break;
                }
                normalizer_ = CreateNormalizer(NameOf(name.get()));
            } else if (StartsWithNoCase(text, "-S")) {
                BlockPtr name = file->ReadBlock();
                if (!name) {
                    break;
                }
                const std::string n = NameOf(name.get());
                measurer_ = CreateDistanceMeasurer(n);
                // cosine_ turns on unit scaling in the pipeline and is one of the conditions for
                // the mean table in Prepare.
                cosine_ = EqualsNoCase(n, "Cos");
            } else if (EqualsNoCase(text, "-TRS")) {
                projection_ = file->ReadBlock();
                if (!projection_) {
                    break;
                }
                if (!projection_->ConvertToDouble()) {
                    ok = false;
                }
            }
        }
        // A file that ends in a block cut short, or that holds no class, is not a template
        // this engine can use.
        if (ok && (file->ReadFailed() || models_.empty())) {
            ok = false;
        }
        if (ok) {
            // mapping_ is taken before Close below, because Close drops the operator's own hold on
            // the map while class data from ReadClassEntry may point into it.
            mapping_ = file->Mapping();
            ok = Prepare();
        }
    } catch (const std::bad_alloc&) {
        ok = false;
    } catch (const std::length_error&) {
        ok = false;
    }
    file->Close();
    if (!ok) {
        Release();
    }
    return ok;
}

// Returns false at the first class that breaks these rules, which makes the load fail.
bool COCRMQDF::Prepare() {
    // Every class must be self-consistent: a k-element mean, m eigenvectors of k elements and
    // m weights. Anything else would be read out of bounds.
    int commonLength = -1;
    for (ClassModel& m : models_) {
        const int k = m.meanCount;
        const int64_t eigenCount = int64_t(m.eigenRows) * m.eigenCols;
        if (eigenCount > 0 && m.eigenCols != k) {
            return false;
        }
        if (m.weightCount != m.eigenRows && eigenCount > 0) {
            return false;
        }
        if (eigenCount == 0) {
            if (m.weightCount != 0) {
                return false;
            }
            m.eigenRows = 0; // no axes: only the distance to the mean counts
        }
        // commonLength starts at -1, takes the first class's k, and turns to -2 at the first
        // different length, where it stays. Lengths 96, 96, 80 give 96, 96, -2.
        commonLength = commonLength == -1 ? k : (commonLength == k ? k : -2);
    }
    meanTable_.clear();
    meanLength_ = 0;
    meanPrefix_ = 0;
    // The float table is built only when every class has the same mean length of at least 64 and
    // the cosine measure is in use. Otherwise meanTable_ stays empty and Classify always takes the
    // exact path.
    if (commonLength >= 64 && cosine_) {
        meanLength_ = commonLength;
        // The rough pass reads this many leading dimensions. With 40 the shortlist lost the
        // right class of about one degraded character in 1500; with 64 as many characters
        // were read right as with the full measure over all classes.
        meanPrefix_ = 64;
        // Row c holds the first 64 elements of class c's mean as floats, one row after another.
        meanTable_.resize(models_.size() * size_t(meanPrefix_));
        for (size_t c = 0; c < models_.size(); ++c) {
            const uint8_t* m = models_[c].mean;
            for (int i = 0; i < meanPrefix_; ++i) {
                meanTable_[c * size_t(meanPrefix_) + size_t(i)] =
                    float(LoadDouble(m + 8 * size_t(i)));
            }
        }
    }
    return true;
}

void COCRMQDF::Release() {
    // Models are cleared before mapping_ is dropped, because their pointers may lie in the map.
    models_.clear();
    mapping_.reset();
    projection_.reset();
    normalizer_.reset();
    extractor_.reset();
    measurer_.reset();
    models_.clear();
    labels_.clear();
    meanTable_.clear();
    meanLength_ = 0;
    meanPrefix_ = 0;
    haveClassList_ = false;
    cosine_ = false;
}

FeaturePipeline COCRMQDF::Pipeline() const {
    return FeaturePipeline{normalizer_.get(), extractor_.get(), projection_.get(), cosine_};
}

bool COCRMQDF::Classify(const CMatrixBlock& image, int n, std::vector<CharCandidate>& out) const {
    out.clear();
    // An n below 1 is treated as 1.
    n = std::max(n, 1);
    if (!normalizer_ || !extractor_ || !measurer_) {
        return false;
    }
    // Only an 8-bit image with storage and at least one nonzero pixel is classified.
    if (image.Type() != kBlockU8 || !image.HasStorage() ||
        !HasInk(image.Bytes(), image.Cols(), image.Rows())) {
        return false;
    }
    try {
        BlockPtr x = Pipeline().Run(image);
        if (!x) {
            return false;
        }
        const int64_t d = x->Count();
        const double* xv = x->As<double>();
        // Coarse stage: the K classes nearest to their means. Ties keep the earlier class.
        const size_t K = size_t(std::max(20, n));
        std::vector<std::pair<double, size_t>> coarse;
        coarse.reserve(models_.size());
        // The fast pass needs the mean table, features of exactly the table's length in one
        // column, the cosine measurer, and more classes than the shortlist holds. With K = 20,
        // that means more than 120 classes.
        const bool fast = !meanTable_.empty() && meanLength_ == d && x->Cols() == 1 &&
                          models_.size() > std::max<size_t>(120, 6 * K) &&
                          dynamic_cast<const CCosineDistanceMeasurerImp*>(measurer_.get());
        if (fast) {
            // A single-precision pass over the leading projected dimensions (the most
            // discriminating ones) ranks all classes; a generous shortlist of them is then
            // measured exactly with the cosine measure, and the coarse stage keeps the K
            // nearest of those.
            using V4 = float __attribute__((vector_size(16)));
            // With meanPrefix_ at 64 there are 16 groups of four floats.
            const int64_t blocks = meanPrefix_ / 4;
            std::vector<V4> xv4(static_cast<size_t>(blocks));
            for (int64_t b = 0; b < blocks; ++b) {
                for (int j = 0; j < 4; ++j) {
                    xv4[size_t(b)][j] = float(xv[b * 4 + j]);
                }
            }
            std::vector<std::pair<float, size_t>> rough(models_.size());
            for (size_t c = 0; c < models_.size(); ++c) {
                const float* mu = &meanTable_[c * size_t(meanPrefix_)];
                // Two accumulators take alternate groups. memcpy is used because rows of
                // meanTable_ need not be aligned to 16 bytes for V4.
                V4 a0 = {0, 0, 0, 0}, a1 = {0, 0, 0, 0};
                int64_t b = 0;
                for (; b + 2 <= blocks; b += 2) {
                    V4 m0, m1;
                    std::memcpy(&m0, mu + 4 * b, sizeof m0);
                    std::memcpy(&m1, mu + 4 * b + 4, sizeof m1);
                    a0 += m0 * xv4[size_t(b)];
                    a1 += m1 * xv4[size_t(b + 1)];
                }
                for (; b < blocks; ++b) {
                    V4 m0;
                    std::memcpy(&m0, mu + 4 * b, sizeof m0);
                    a0 += m0 * xv4[size_t(b)];
                }
                const V4 a = a0 + a1;
                // The dot product is negated so that a smaller score means a nearer class,
                // matching the ascending order of nth_element. Equal scores order by class index.
                rough[c] = {-(a[0] + a[1] + a[2] + a[3]), c};
            }
            const size_t shortlist = std::min(rough.size(), std::max<size_t>(120, 6 * K));
            // nth_element puts the shortlist's smallest scores first, without sorting them. The
            // shortlist is at least 120 here, because rough holds more than 120 entries.
            std::nth_element(rough.begin(), rough.begin() + (shortlist - 1), rough.end());
            for (size_t j = 0; j < shortlist; ++j) {
                // The cosine measure on the class's mean as stored.
                const uint8_t* mean = models_[rough[j].second].mean;
                // This is 1 − dot over all d dimensions of the stored mean. Here d equals the
                // common mean length, so each read stays within its mean.
                coarse.emplace_back(1.0 - DotUnaligned(mean, xv, d), rough[j].second);
            }
        } else {
            for (size_t c = 0; c < models_.size(); ++c) {
                const ClassModel& m = models_[c];
                // Each mean is copied into a column block so that the measurer receives a block,
                // which costs one allocation per class per call.
                BlockPtr mean = CMatrixBlock::Create(kBlockF64, m.meanCount, 1);
                if (!mean) {
                    throw std::bad_alloc();
                }
                if (mean->ByteSize() > 0) {
                    std::memcpy(mean->Bytes(), m.mean, mean->ByteSize());
                }
                double dist;
                if (measurer_->Measure(*mean, *x, dist) != 0) {
                    continue; // a mean of another shape never matches
                }
                coarse.emplace_back(dist, c);
            }
        }
        const size_t keep = std::min(K, coarse.size());
        // Pairs order by distance, then by class index.
        std::partial_sort(coarse.begin(), coarse.begin() + keep, coarse.end());
        coarse.resize(keep);

        // Fine stage: the modified quadratic discriminant of each kept class.
        struct Fine {
            // g is the discriminant, rank is the position in coarse order and breaks ties, and cls
            // is the class index.
            double g;
            size_t rank;
            size_t cls;
        };
        std::vector<Fine> fine;
        std::vector<double> r(static_cast<size_t>(d));
        for (size_t i = 0; i < coarse.size(); ++i) {
            const ClassModel& m = models_[coarse[i].second];
            double rr = 0;
            // The fine stage reads d elements of each kept mean and of each eigenvector row, so it
            // relies on the coarse stage admitting only classes whose mean matched the length of
            // x.
            for (int64_t j = 0; j < d; ++j) {
                r[size_t(j)] = xv[j] - LoadDouble(m.mean + 8 * size_t(j));
                rr += r[size_t(j)] * r[size_t(j)];
            }
            double proj = 0;
            for (int j = 0; j < m.eigenRows; ++j) {
                // Eigenvector j starts j·d doubles into the eigen data; p is its dot product with
                // the residual.
                const double p = DotUnaligned(m.eigen + size_t(j) * size_t(d) * 8, r.data(), d);
                proj += LoadDouble(m.weights + 8 * size_t(j)) * p * p;
            }
            // g = (‖r‖² + Σ w·p²) / divisor + constant. For example, rr 4 with one axis of weight
            // 0.5 and p 2 gives proj 2; with divisor 2 and constant 1, g is 4.
            const double g = (rr + proj) / m.divisor + m.constant;
            fine.push_back({g, i, coarse[i].second});
        }
        // Lower g comes first, and equal g keeps the coarse order.
        std::sort(fine.begin(), fine.end(), [](const Fine& a, const Fine& b) {
            return a.g < b.g || (a.g == b.g && a.rank < b.rank);
        });
        const size_t count = std::min(size_t(n), fine.size());
        for (size_t i = 0; i < count; ++i) {
            out.push_back({labels_[fine[i].cls], fine[i].g});
        }
        // The result is also false when no class passed the coarse stage.
        return !out.empty();
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    } catch (const cv::Exception&) {
        out.clear();
        return false;
    }
}

bool COCRMQDF::Recognize(const uint8_t* pixels, int width, int height, char* codes, int n,
                         double* distances) {
    return RecognizePixels(*this, pixels, width, height, codes, n, distances);
}

// ---------------------------------------------------------------------------------------------
// COCRMultiTpl

bool COCRMultiTpl::Load(const std::string& path) {
    // Releasing first means a reload starts from no sets.
    Release();
    std::unique_ptr<CFileOperator> file = CreateFileOperator("Cmm");
    if (!file) {
        return false;
    }
    if (file->Open(path, false) != 0) {
        return true;
    }
    bool ok = true;
    try {
        // The loop ends at the first block that is missing or is no tag, keeping whatever sets
        // were read; a file cut short is not reported.
        while (true) {
            BlockPtr tag = file->ReadBlock();
            if (!tag || !IsTag(*tag)) {
                break;
            }
            const std::string text = tag->Text();
            // A two-character tag is a code, and its prototype follows. It joins the latest set as
            // a double column, and is dropped when no set exists yet or the conversion fails.
            if (text.size() == 2) {
                BlockPtr proto = file->ReadBlock();
                if (!proto) {
                    break;
                }
                // A prototype before the first set has no set to belong to.
                if (!sets_.empty() && MakeDoubleColumn(proto)) {
                    sets_.back().prototypes.push_back(std::move(proto));
                    sets_.back().codes.push_back(text);
                }
            } else if (text == "TRS") {
                BlockPtr projection = file->ReadBlock();
                if (!projection) {
                    break;
                }
                // The projection belongs to the latest set; a later TRS tag in the same set
                // replaces it.
                if (!sets_.empty() && projection->ConvertToDouble()) {
                    sets_.back().projection = std::move(projection);
                }
            } else if (text == "NEW") {
                // "NEW" is followed by three name blocks, for the normaliser, extractor and
                // measurer in that order, and starts the set that later codes join.
                BlockPtr n = file->ReadBlock();
                BlockPtr f = n ? file->ReadBlock() : nullptr;
                BlockPtr s = f ? file->ReadBlock() : nullptr;
                if (!s) {
                    break;
                }
                TemplateSet set;
                set.normalizer = CreateNormalizer(NameOf(n.get()));
                set.extractor = CreateFeatureExtractor(NameOf(f.get()));
                const std::string measure = NameOf(s.get());
                set.measurer = CreateDistanceMeasurer(measure);
                set.cosine = EqualsNoCase(measure, "Cos");
                sets_.push_back(std::move(set));
            }
        }
    } catch (const std::bad_alloc&) {
        ok = false; // memory for a set could not be had: the load fails
    } catch (const std::length_error&) {
        ok = false;
    }
    file->Close();
    if (!ok) {
        Release();
    }
    return ok;
}

void COCRMultiTpl::Release() {
    sets_.clear();
}

bool COCRMultiTpl::Classify(const CMatrixBlock& image, int n,
                            std::vector<CharCandidate>& out) const {
    out.clear();
    n = std::max(n, 1);
    if (image.Type() != kBlockU8 || !image.HasStorage() ||
        !HasInk(image.Bytes(), image.Cols(), image.Rows())) {
        return false;
    }
    try {
        bool answered = false;
        std::vector<CharCandidate> merged;
        // Each set computes its own features, since normaliser, extractor and projection differ
        // per set. A set missing a factory, or whose pipeline fails, is skipped.
        for (const TemplateSet& set : sets_) {
            if (!set.normalizer || !set.extractor || !set.measurer) {
                continue;
            }
            FeaturePipeline pipe{set.normalizer.get(), set.extractor.get(), set.projection.get(),
                                 set.cosine};
            BlockPtr x = pipe.Run(image);
            if (!x) {
                continue;
            }
            // answered means at least one set computed features, even with no matching prototype;
            // the result is then true with an empty out.
            answered = true;
            std::vector<std::pair<double, size_t>> dist;
            for (size_t i = 0; i < set.prototypes.size(); ++i) {
                double d;
                if (set.measurer->Measure(*set.prototypes[i], *x, d) == 0) {
                    dist.emplace_back(d, i);
                }
            }
            // These are the set's own n nearest prototypes, ordered by distance, then by index.
            const size_t keep = std::min(size_t(n), dist.size());
            std::partial_sort(dist.begin(), dist.begin() + keep, dist.end());
            dist.resize(keep);
            std::vector<CharCandidate> answer;
            for (const auto& [d, i] : dist) {
                answer.push_back({set.codes[i], d});
            }
            // Merge: an entry of the same code leaves the list and lends its distance when
            // smaller; then candidates enter while there is room, or replace the largest.
            for (CharCandidate& c : answer) {
                // With n = 2, merged {A 0.3, B 0.5} and answer {B 0.4, C 0.2}: B keeps 0.4 and
                // leaves merged. B then fills the free place and C replaces B, giving {A 0.3, C
                // 0.2}.
                for (auto it = merged.begin(); it != merged.end(); ++it) {
                    if (it->code == c.code) {
                        c.distance = std::min(c.distance, it->distance);
                        merged.erase(it);
                        break;
                    }
                }
            }
            for (const CharCandidate& c : answer) {
                if (merged.size() < size_t(n)) {
                    merged.push_back(c);
                    continue;
                }
                auto worst = std::max_element(merged.begin(), merged.end(),
                                              [](const CharCandidate& a, const CharCandidate& b) {
                                                  return a.distance < b.distance;
                                              });
                if (c.distance < worst->distance) {
                    *worst = c;
                }
            }
        }
        if (!answered) {
            return false;
        }
        // The stable sort keeps merge order among equal distances.
        std::stable_sort(
            merged.begin(), merged.end(),
            [](const CharCandidate& a, const CharCandidate& b) { return a.distance < b.distance; });
        out = std::move(merged);
        return true;
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    } catch (const cv::Exception&) {
        out.clear();
        return false;
    }
}

bool COCRMultiTpl::Recognize(const uint8_t* pixels, int width, int height, char* codes, int n,
                             double* distances) {
    return RecognizePixels(*this, pixels, width, height, codes, n, distances);
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<COCRInterface> CreateRecognitionEngine(const std::string& path) {
    // Only the first block is read to choose the engine, matched without regard to case. The file
    // is closed, and Load opens it again.
    std::unique_ptr<CFileOperator> file = CreateFileOperator("Cmm");
    if (!file || file->Open(path, false) != 0) {
        return nullptr;
    }
    BlockPtr first = file->ReadBlock();
    file->Close();
    if (!first || !IsTag(*first)) {
        return nullptr;
    }
    const std::string kind = first->Text();
    std::unique_ptr<COCRInterface> engine;
    try {
        if (EqualsNoCase(kind, "NEW")) {
            engine = std::make_unique<COCRMultiTpl>();
        } else if (EqualsNoCase(kind, "NEW:MQDF") || EqualsNoCase(kind, "NEW:RLDA_PLUS_MQDF")) {
            engine = std::make_unique<COCRMQDF>();
        } else {
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (!engine->Load(path)) {
        return nullptr;
    }
    return engine;
}

bool ClassifyCharImage(COCRInterface& engine, const cv::Mat& charImage, int n,
                       std::vector<CharCandidate>& out) {
    out.clear();
    // Only single-channel 8-bit images are taken. A view that is not continuous is cloned so that
    // its rows lie back to back, as WrapPixels needs.
    if (charImage.empty() || charImage.type() != CV_8UC1) {
        return false;
    }
    n = std::max(n, 1);
    const cv::Mat image = charImage.isContinuous() ? charImage : charImage.clone();
    // The two known engines are classified directly, which avoids the fixed-width code buffer.
    if (auto* mqdf = dynamic_cast<COCRMQDF*>(&engine)) {
        BlockPtr block = WrapPixels(image.data, image.cols, image.rows);
        return block && mqdf->Classify(*block, n, out);
    }
    if (auto* multi = dynamic_cast<COCRMultiTpl*>(&engine)) {
        BlockPtr block = WrapPixels(image.data, image.cols, image.rows);
        return block && multi->Classify(*block, n, out);
    }
    // Any other engine gets a buffer of 2n+1 chars and distances pre-filled with -1, so slots that
    // were never written end the loop below.
    std::vector<char> codes(static_cast<size_t>(2 * n + 1), 0);
    std::vector<double> dist(static_cast<size_t>(n), -1.0);
    if (!engine.Recognize(image.data, image.cols, image.rows, codes.data(), n, dist.data())) {
        return false;
    }
    // The loop stops at n, at a negative distance, or at a code starting with NUL. Each code is
    // taken as exactly two chars, so a one-char label keeps its padding space.
    for (int i = 0; i < n && dist[size_t(i)] >= 0 && codes[size_t(2 * i)] != 0; ++i) {
        out.push_back({std::string(&codes[size_t(2 * i)], 2), dist[size_t(i)]});
    }
    return !out.empty();
}

} // namespace tsl
