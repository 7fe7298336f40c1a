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

std::unique_ptr<IOcrEngineHolder> CreateEngineHolder(const std::string& templatePath) {
    std::unique_ptr<COCRInterface> engine = CreateRecognitionEngine(templatePath);
    if (!engine) {
        return nullptr;
    }
    return std::make_unique<COcrEngineHolder>(std::move(engine));
}

cv::Mat PrepareSpanImage(const cv::Mat& binarySpan, const cv::Mat& invertedGreySpan) {
    return MaskCharImage(binarySpan, invertedGreySpan);
}

} // namespace tsl
