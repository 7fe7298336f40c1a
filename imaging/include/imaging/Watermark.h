#pragma once
// Text stamp on captured images: the text is rendered into a grey box (168, 168, 168) and the
// box's non-grey pixels are blended into the image at one of five positions.

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

namespace tsl {

class CWatermark {
public:
    // Mode must be 0. False, with the text emptied, when position is outside 0...4,
    // transparency outside 0...100, mode not 0 or size <= 0. `colour` is 0x00BBGGRR.
    bool SetWatermark(const std::string& textUtf8, int mode, int transparency, int position,
                      int size, uint32_t colour);

    // Draws the stored text into a colour or grey image in place. Parts of the box outside the
    // image are clipped; only the part inside is rendered. True when text was drawn; false when
    // nothing could be (empty text or image, no font, no glyph, no text pixel in the image).
    bool DrawWatermark(cv::Mat& image) const;

    const std::string& Text() const { return text_; }

    // Largest font height rendered; larger sizes are drawn at this height.
    static constexpr int kMaxFontSize = 2048;

private:
    std::string text_;
    int position_ = 0;
    int transparency_ = 0;
    int size_ = 0;
    uint32_t colour_ = 0;
};

// Renders UTF-8 text at `size` pixels cell height (Latin face with a CJK fallback per glyph) into
// a CV_8UC3 box filled with (168, 168, 168), text in BGR `colour`. Empty on failure.
cv::Mat RenderTextBox(const std::string& textUtf8, int size, const cv::Scalar& colourBgr);

} // namespace tsl
