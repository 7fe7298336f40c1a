// The recognition engine behind CDocOCR: created from a template file, labels are GBK.

#include "ocr/CharSample.h"
#include "ocr/DocOCR.h"
#include "ocr/Gbk.h"
#include "ocr/OCREngine.h"

namespace tsl {

namespace {

class COcrEngineHolder : public IOcrEngineHolder {
public:
    explicit COcrEngineHolder(std::unique_ptr<COCRInterface> engine) : engine_(std::move(engine)) {}
    ~COcrEngineHolder() override {
        if (engine_) {
            engine_->Release();
        }
    }
    bool Recognize(const uint8_t* pixels, int width, int height, char* codes, int count,
                   double* distances) override {
        return engine_->Recognize(pixels, width, height, codes, count, distances);
    }
    std::string LabelToUtf8(const std::string& label) const override { return GbkToUtf8(label); }

private:
    std::unique_ptr<COCRInterface> engine_;
};

} // namespace

bool TemplateAnswers(COCRInterface& engine) {
    // A plain cross, strokes bright on black: any working template ranks some class for it.
    constexpr int kSide = 32;
    uint8_t pixels[kSide * kSide] = {};
    for (int i = 4; i < kSide - 4; ++i) {
        for (int w = -2; w <= 2; ++w) {
            pixels[(kSide / 2 + w) * kSide + i] = 255;
            pixels[i * kSide + kSide / 2 + w] = 255;
        }
    }
    char codes[3] = {};
    double distance = -1;
    return engine.Recognize(pixels, kSide, kSide, codes, 1, &distance) && distance == distance &&
           distance >= 0 && codes[0] != '\0';
}

std::unique_ptr<IOcrEngineHolder> CreateEngineHolder(const std::string& templatePath) {
    std::unique_ptr<COCRInterface> engine = CreateRecognitionEngine(templatePath);
    // Blocks that load one by one but do not fit together give an engine that answers nothing.
    if (!engine || !TemplateAnswers(*engine)) {
        return nullptr;
    }
    return std::make_unique<COcrEngineHolder>(std::move(engine));
}

cv::Mat PrepareSpanImage(const cv::Mat& binarySpan, const cv::Mat& invertedGreySpan) {
    return MaskCharImage(binarySpan, invertedGreySpan);
}

} // namespace tsl
