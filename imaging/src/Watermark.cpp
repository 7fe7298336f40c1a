/*
 * Draws a UTF-8 text watermark into an 8-bit grey or BGR image with FreeType glyphs from faces
 * that fontconfig locates. A process-wide font set, made on first use and guarded by its mutex,
 * holds a Latin face and an optional CJK face for code points the Latin face lacks. Each caller
 * locks the set, sizes both faces, measures the text's advance width and cell height, then renders
 * the whole box or only the window of it that lands inside the image. SetWatermark stores the
 * settings that DrawWatermark later reads.
 */
#include "imaging/Watermark.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SIZES_H

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

namespace tsl {

namespace {

// Box background; DrawWatermark skips any box pixel equal to this in all three channels, so text
// blended to exactly this grey is skipped too.
constexpr uchar kBoxGrey = 168;

// Decodes UTF-8; invalid bytes become U+FFFD.
std::vector<char32_t> DecodeUtf8(const std::string& s) {
    std::vector<char32_t> out;
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        int len = 0;
        char32_t cp = 0;
        // The lead byte's high bits give the sequence length; a stray continuation byte or a byte
        // of 0xF8 or above leaves len at 0 and is replaced.
        if (c < 0x80) {
            len = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        }
        // A sequence cut off by the string's end fails here, and each failure consumes only the
        // lead byte, so "\xC3(" decodes as U+FFFD then '('.
        bool ok = len > 0 && i + static_cast<size_t>(len) <= s.size();
        for (int k = 1; ok && k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if ((d & 0xC0) != 0x80) {
                ok = false;
            } else {
                // Example: C3 A9 gives cp 0x03, then (0x03 << 6) | 0x29 = 0xE9.
                cp = (cp << 6) | (d & 0x3F);
            }
        }
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += static_cast<size_t>(len);
    }
    return out;
}

// Returns the file of fontconfig's best match for the pattern after configured and default
// substitutions, or an empty string when parsing, matching or the file lookup fails.
std::string FindFontFile(const char* pattern) {
    std::string path;
    FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
    if (!pat) {
        return path;
    }
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    if (match) {
        FcChar8* file = nullptr;
        // The string belongs to the match pattern, so it is copied into `path` before that pattern
        // is destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
            path = reinterpret_cast<const char*>(file);
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pat);
    return path;
}

// The two faces: an Arial-metric Latin face and a CJK face for what it lacks. Guarded by a
// mutex; FreeType faces are not thread-safe.
class CFontSet {
public:
    static CFontSet& Instance() {
        static CFontSet set;
        return set;
    }
    // Callers hold this lock around SetSize, FaceFor and every glyph load or render, since these
    // share the faces' sizes and glyph slots.
    std::mutex& Lock() { return mutex_; }
    bool Ready() const { return latin_ != nullptr; }

    // Face holding the code point (Latin first), with its glyph index.
    FT_Face FaceFor(char32_t cp, FT_UInt& index) {
        // Glyph index 0 is FreeType's missing glyph; the Latin face wins whenever it has the glyph
        // or no CJK face exists.
        index = FT_Get_Char_Index(latin_, cp);
        if (index != 0 || !cjk_) {
            return latin_;
        }
        index = FT_Get_Char_Index(cjk_, cp);
        if (index != 0) {
            return cjk_;
        }
        return latin_; // .notdef of the Latin face
    }

    // Sets the cell height (ascent + descent) of both faces to `size` pixels.
    bool SetSize(int size) {
        FT_Size_RequestRec req{};
        req.type = FT_SIZE_REQUEST_TYPE_CELL;
        req.width = 0;
        // FreeType sizes are 26.6 fixed point, 64 units per pixel: size 20 requests 1280.
        req.height = static_cast<FT_Long>(size) * 64;
        if (FT_Request_Size(latin_, &req) != 0) {
            return false;
        }
        // A CJK face that cannot take the size is dropped, so FaceFor then serves everything from
        // the Latin face; only a Latin failure fails the call.
        if (cjk_ && FT_Request_Size(cjk_, &req) != 0) {
            cjk_ = nullptr;
        }
        return true;
    }
    FT_Face Latin() const { return latin_; }

private:
    CFontSet() {
        if (FT_Init_FreeType(&library_) != 0) {
            library_ = nullptr;
            return;
        }
        if (FcInit()) {
            latin_ = Open(FindFontFile("Liberation Sans:style=Regular"));
            if (!latin_) {
                latin_ = Open(FindFontFile("Arial"));
            }
            cjk_ = Open(FindFontFile("Noto Sans CJK SC:style=Regular:lang=zh-cn"));
            // A CJK candidate is kept only if it has a glyph for U+4E2D, since fontconfig returns
            // its closest match even when the named family is absent.
            if (!cjk_ || FT_Get_Char_Index(cjk_, 0x4E2D) == 0) {
                cjk_ = Open(FindFontFile("WenQuanYi Zen Hei:lang=zh-cn"));
            }
            if (!cjk_ || FT_Get_Char_Index(cjk_, 0x4E2D) == 0) {
                cjk_ = Open(FindFontFile(":lang=zh-cn"));
            }
        }
        // With no Latin face the CJK face stands in for both, so Ready still holds; if FcInit
        // fails both stay null and Ready is false.
        if (!latin_) {
            latin_ = cjk_;
        }
    }
    FT_Face Open(const std::string& path) {
        if (path.empty() || !library_) {
            return nullptr;
        }
        FT_Face face = nullptr;
        if (FT_New_Face(library_, path.c_str(), 0, &face) != 0) {
            return nullptr;
        }
        return face;
    }

    std::mutex mutex_;
    FT_Library library_ = nullptr;
    FT_Face latin_ = nullptr;
    FT_Face cjk_ = nullptr;
};

// Rounds a 26.6 value up to whole pixels: 64 gives 1, 65 gives (65 + 63) >> 6 = 2.
int CeilPixels(FT_Pos v) {
    return static_cast<int>((v + 63) >> 6);
}

} // namespace

namespace {

// Box of a text at the fonts' current size: one cell high, as wide as the advances.
struct TextExtent {
    // Sum of advances in pixels, held as long so a long text cannot overflow an int.
    long width = 0;
    int height = 0;
    int ascent = 0;
};

// Measures without rendering; width 0 when no glyph advances. Fonts locked and sized.
TextExtent MeasureLocked(CFontSet& fonts, const std::vector<char32_t>& cps) {
    TextExtent e;
    const FT_Size_Metrics& metrics = fonts.Latin()->size->metrics;
    e.ascent = CeilPixels(metrics.ascender);
    // FreeType descenders are negative, hence the negation; ascender 973 and descender -224 give
    // ascent 16 and height 16 + 4 = 20.
    e.height = std::max(1, e.ascent + CeilPixels(-metrics.descender));
    for (char32_t cp : cps) {
        FT_UInt index = 0;
        FT_Face face = fonts.FaceFor(cp, index);
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) == 0) {
            // Advances round to the nearest pixel and glyphs that fail to load add nothing, the
            // same steps RenderWindowLocked takes, so both agree on every pen position.
            e.width += (face->glyph->advance.x + 32) >> 6;
        }
    }
    return e;
}

// Renders the part `window` (box coordinates, inside the box) of the text box: a CV_8UC3 image
// of the window's size filled with the box grey, the text in `colourBgr`. Only glyphs that reach
// into the window are rendered, so the memory is bounded by the window, not by the text.
cv::Mat RenderWindowLocked(CFontSet& fonts, const std::vector<char32_t>& cps,
                           const TextExtent& extent, const cv::Rect& window,
                           const cv::Scalar& colourBgr) {
    // Coverage keeps the maximum alpha per pixel, so overlapping glyphs never sum past 255.
    cv::Mat coverage = cv::Mat::zeros(window.height, window.width, CV_8U);
    const long left = window.x;
    const long right = static_cast<long>(window.x) + window.width;
    long penX = 0;
    for (char32_t cp : cps) {
        // Pen positions only grow, so every later glyph starts at or past the window's right edge.
        if (penX >= right) {
            break;
        }
        FT_UInt index = 0;
        FT_Face face = fonts.FaceFor(cp, index);
        if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) {
            continue;
        }
        const long advance = (face->glyph->advance.x + 32) >> 6;
        // A glyph's ink stays within a few advances of its pen position.
        const long reach = std::max<long>(advance, extent.height) * 2;
        // Glyphs still left of the window are stepped over without rendering: window.x 500,
        // advance 10, height 20 gives reach 40, so a pen at 400 is skipped.
        if (penX + reach < left) {
            penX += advance;
            continue;
        }
        if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
            penX += advance;
            continue;
        }
        const FT_GlyphSlot g = face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        const long ox = penX + g->bitmap_left - left;
        // The baseline sits at `ascent` in box coordinates and bitmap_top is the bitmap's height
        // above it: ascent 16, bitmap_top 12, window.y 0 puts the bitmap's first row at 4.
        const long oy = extent.ascent - g->bitmap_top - window.y;
        // Only 8-bit grey bitmaps are copied; other pixel modes leave no ink but still advance the
        // pen.
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
            for (unsigned r = 0; r < bm.rows; ++r) {
                const long y = oy + r;
                if (y < 0 || y >= window.height) {
                    continue;
                }
                const unsigned char* src = bm.buffer + static_cast<long>(r) * bm.pitch;
                uchar* dst = coverage.ptr<uchar>(static_cast<int>(y));
                for (unsigned c = 0; c < bm.width; ++c) {
                    const long x = ox + c;
                    if (x >= 0 && x < window.width) {
                        dst[x] = std::max(dst[x], src[c]);
                    }
                }
            }
        }
        penX += advance;
    }
    cv::Mat box(window.height, window.width, CV_8UC3, cv::Scalar(kBoxGrey, kBoxGrey, kBoxGrey));
    for (int y = 0; y < box.rows; ++y) {
        const uchar* cov = coverage.ptr<uchar>(y);
        cv::Vec3b* px = box.ptr<cv::Vec3b>(y);
        for (int x = 0; x < box.cols; ++x) {
            const int a = cov[x];
            if (a == 0) {
                continue;
            }
            for (int ch = 0; ch < 3; ++ch) {
                const int text = static_cast<int>(colourBgr[ch]);
                // Rounded blend: a = 255 gives the text colour exactly; a = 128 with text 0 gives
                // (168 * 127 + 127) / 255 = 84.
                px[x][ch] = static_cast<uchar>((kBoxGrey * (255 - a) + text * a + 127) / 255);
            }
        }
    }
    return box;
}

} // namespace

// Returns an empty Mat on empty text, a non-positive size, unready fonts or any failure; the size
// is capped at kMaxFontSize.
cv::Mat RenderTextBox(const std::string& textUtf8, int size, const cv::Scalar& colourBgr) {
    const std::vector<char32_t> cps = DecodeUtf8(textUtf8);
    if (cps.empty() || size <= 0) {
        return {};
    }
    size = std::min(size, CWatermark::kMaxFontSize);
    CFontSet& fonts = CFontSet::Instance();
    std::lock_guard<std::mutex> lock(fonts.Lock());
    if (!fonts.Ready() || !fonts.SetSize(size)) {
        return {};
    }
    try {
        const TextExtent extent = MeasureLocked(fonts, cps);
        // A box wider than any image could be is not made at all.
        if (extent.width <= 0 || extent.width > 1L << 20) {
            return {};
        }
        // Here the window is the whole box, so every glyph is rendered.
        return RenderWindowLocked(fonts, cps, extent,
                                  cv::Rect(0, 0, static_cast<int>(extent.width), extent.height),
                                  colourBgr);
    } catch (const cv::Exception&) {
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool CWatermark::SetWatermark(const std::string& textUtf8, int mode, int transparency, int position,
                              int size, uint32_t colour) {
    // Rejected settings clear the text, which makes DrawWatermark return false until a valid call,
    // while the other stored fields keep their old values.
    if (position < 0 || position > 4 || transparency < 0 || transparency > 100 || mode != 0 ||
        size <= 0) {
        text_.clear();
        return false;
    }
    text_ = textUtf8;
    position_ = position;
    transparency_ = transparency;
    size_ = size;
    colour_ = colour;
    return true;
}

bool CWatermark::DrawWatermark(cv::Mat& image) const {
    if (text_.empty() || image.empty() || image.depth() != CV_8U ||
        (image.channels() != 1 && image.channels() != 3)) {
        return false;
    }
    const std::vector<char32_t> cps = DecodeUtf8(text_);
    // Bits 16 to 23 of colour_ go to channel 0, which the renderer blends as blue, and bits 0 to 7
    // to channel 2.
    const cv::Scalar colour(static_cast<double>((colour_ >> 16) & 0xFF),
                            static_cast<double>((colour_ >> 8) & 0xFF),
                            static_cast<double>(colour_ & 0xFF));
    try {
        // Measure, place, then render only the part of the box that lands in the image.
        cv::Mat box;
        long x0 = 0, y0 = 0;
        {
            CFontSet& fonts = CFontSet::Instance();
            std::lock_guard<std::mutex> lock(fonts.Lock());
            if (cps.empty() || size_ <= 0 || !fonts.Ready() ||
                !fonts.SetSize(std::min(size_, kMaxFontSize))) {
                return false;
            }
            const TextExtent extent = MeasureLocked(fonts, cps);
            if (extent.width <= 0) {
                return false;
            }
            const long tw = extent.width;
            const long th = extent.height;
            const long cols = image.cols;
            const long rows = image.rows;
            // Position 0 leaves the box at the top left, 1 top right, 2 bottom left, 3 bottom
            // right, 4 centred; offsets turn negative when the box outgrows the image.
            switch (position_) {
            case 1:
                x0 = cols - tw;
                break;
            case 2:
                y0 = rows - th;
                break;
            case 3:
                x0 = cols - tw;
                y0 = rows - th;
                break;
            case 4:
                x0 = (cols - tw) / 2;
                y0 = (rows - th) / 2;
                break;
            default:
                break;
            }
            // Clips the box to the image in box coordinates: image 100 wide, box 150 centred gives
            // x0 = -25, columns 25 to 124.
            const long c0 = std::max(0L, -x0);
            const long c1 = std::min(tw, cols - x0);
            const long r0 = std::max(0L, -y0);
            const long r1 = std::min(th, rows - y0);
            if (c1 <= c0 || r1 <= r0) {
                return false;
            }
            const cv::Rect window(static_cast<int>(c0), static_cast<int>(r0),
                                  static_cast<int>(c1 - c0), static_cast<int>(r1 - r0));
            box = RenderWindowLocked(fonts, cps, extent, window, colour);
            // Moves x0 and y0 to where the window's top-left lands in the image, so box pixel (0,
            // 0) goes there.
            x0 += c0;
            y0 += r0;
        }
        cv::Mat work;
        if (image.channels() == 3) {
            // Shares the image's pixels, so blending writes straight into a BGR image; a grey
            // image is converted, blended, and converted back.
            work = image;
        } else {
            cv::cvtColor(image, work, cv::COLOR_GRAY2BGR);
        }
        // Transparency 0 gives the plain text colour, 100 leaves the image unchanged; at 25, text
        // 0 over pixel 200 gives 0.75 * 0 + 0.25 * 200 = 50.
        const double alpha = transparency_ / 100.0;
        bool drawn = false;
        for (int r = 0; r < box.rows; ++r) {
            const cv::Vec3b* src = box.ptr<cv::Vec3b>(r);
            cv::Vec3b* dst = work.ptr<cv::Vec3b>(static_cast<int>(y0 + r));
            for (int c = 0; c < box.cols; ++c) {
                const cv::Vec3b& t = src[c];
                if (t[0] == kBoxGrey && t[1] == kBoxGrey && t[2] == kBoxGrey) {
                    continue;
                }
                drawn = true;
                cv::Vec3b& p = dst[x0 + c];
                for (int ch = 0; ch < 3; ++ch) {
                    p[ch] = static_cast<uchar>(t[ch] * (1.0 - alpha) + p[ch] * alpha);
                }
            }
        }
        if (image.channels() == 1) {
            cv::cvtColor(work, image, cv::COLOR_BGR2GRAY);
        }
        // False when no box pixel differed from the box grey, such as text of spaces only.
        return drawn;
    } catch (const cv::Exception&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace tsl
