#include "Synth.h"

#include "ocr/Gbk.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace tsl::synth {

std::string Utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18));
        s += char(0x80 | ((c >> 12) & 0x3F));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

namespace {

// Decodes UTF-8 into code points (invalid bytes skipped).
std::vector<char32_t> Decode(const std::string& s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = s[i];
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) {
            ++i;
            continue;
        }
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        out.push_back(cp);
        i += n;
    }
    return out;
}

bool MakeClass(const std::string& gbk, CharClass& out) {
    const std::vector<char32_t> cps = Decode(GbkToUtf8(gbk));
    if (cps.size() != 1 || cps[0] == 0xFFFD) {
        return false;
    }
    out = {gbk, cps[0]};
    return true;
}

std::vector<CharClass> SymbolClasses() {
    std::vector<CharClass> out;
    CharClass c;
    for (int b = 0xB0; b <= 0xB9; ++b) { // full-width digits
        if (MakeClass(std::string{char(0xA3), char(b)}, c)) {
            out.push_back(c);
        }
    }
    for (int b = 0xC1; b <= 0xDA; ++b) { // full-width capitals
        if (MakeClass(std::string{char(0xA3), char(b)}, c)) {
            out.push_back(c);
        }
    }
    for (int b = 0xE1; b <= 0xFA; ++b) { // full-width small letters
        if (MakeClass(std::string{char(0xA3), char(b)}, c)) {
            out.push_back(c);
        }
    }
    const std::string punct = "，。、；：？！“”‘’（）《》【】—…·「」『』〈〉～";
    for (char32_t cp : Decode(punct)) {
        const std::string gbk = Utf8ToGbk(Utf8(cp));
        if (gbk.size() == 2) {
            out.push_back({gbk, cp});
        }
    }
    return out;
}

std::vector<CharClass> Gb2312Hanzi() {
    std::vector<CharClass> out;
    CharClass c;
    for (int hi = 0xB0; hi <= 0xF7; ++hi) {
        for (int lo = 0xA1; lo <= 0xFE; ++lo) {
            if (hi == 0xD7 && lo >= 0xFA) {
                continue; // the five empty places of row 55
            }
            if (MakeClass(std::string{char(hi), char(lo)}, c)) {
                out.push_back(c);
            }
        }
    }
    return out;
}

} // namespace

std::vector<CharClass> FullClassSet() {
    std::vector<CharClass> out = Gb2312Hanzi();
    const std::vector<CharClass> symbols = SymbolClasses();
    out.insert(out.end(), symbols.begin(), symbols.end());
    return out;
}

std::vector<CharClass> QuickClassSet(int hanzi) {
    const std::vector<CharClass> all = Gb2312Hanzi();
    std::map<char32_t, size_t> index;
    for (size_t i = 0; i < all.size(); ++i) {
        index[all[i].unicode] = i;
    }
    std::map<char32_t, long> freq;
    for (const char* f : {"/usr/share/games/fortunes/chinese.u8",
                          "/usr/share/games/fortunes/tang300.u8",
                          "/usr/share/games/fortunes/song100.u8"}) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        for (char32_t cp : Decode(ss.str())) {
            if (index.count(cp)) {
                ++freq[cp];
            }
        }
    }
    std::vector<std::pair<long, size_t>> ranked;
    for (size_t i = 0; i < all.size(); ++i) {
        auto it = freq.find(all[i].unicode);
        ranked.emplace_back(it == freq.end() ? 0 : -it->second, i);
    }
    std::stable_sort(ranked.begin(), ranked.end());
    std::vector<size_t> chosen;
    for (int i = 0; i < hanzi && i < int(ranked.size()); ++i) {
        chosen.push_back(ranked[size_t(i)].second);
    }
    std::sort(chosen.begin(), chosen.end());
    std::vector<CharClass> out;
    for (size_t i : chosen) {
        out.push_back(all[i]);
    }
    const std::vector<CharClass> symbols = SymbolClasses();
    out.insert(out.end(), symbols.begin(), symbols.end());
    return out;
}

std::vector<CharClass> ClassSetFromText(const std::string& utf8) {
    std::vector<CharClass> out;
    std::set<char32_t> seen;
    for (char32_t cp : Decode(utf8)) {
        if (cp <= 0x20 || cp == 0x3000 || cp == 0x7F || !seen.insert(cp).second) {
            continue;
        }
        const std::string gbk = Utf8ToGbk(Utf8(cp));
        if (gbk.size() == 2) {
            out.push_back({gbk, cp});
        }
    }
    return out;
}

std::vector<FontSpec> TrainingFonts() {
    return {
        {"NotoSansSC-Regular", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", "CJK SC"},
        {"NotoSansSC-Bold", "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", "CJK SC"},
        {"NotoSerifSC-Bold", "/usr/share/fonts/opentype/noto/NotoSerifCJK-Bold.ttc", "CJK SC"},
        {"UMing", "/usr/share/fonts/truetype/arphic/uming.ttc", "UMing CN"},
        {"UKai", "/usr/share/fonts/truetype/arphic/ukai.ttc", "UKai CN"},
        {"ZenHei", "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", "Zen Hei"},
        {"MicroHei", "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", "Micro Hei"},
    };
}

FontSpec HeldOutFont() {
    return {"NotoSerifSC-Regular", "/usr/share/fonts/opentype/noto/NotoSerifCJK-Regular.ttc",
            "CJK SC"};
}

FontSpec ExtraEvalFont() {
    return {"UKai", "/usr/share/fonts/truetype/arphic/ukai.ttc", "UKai CN"};
}

struct GlyphRenderer::Impl {
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
};

GlyphRenderer::GlyphRenderer() : impl_(std::make_unique<Impl>()) {
    FT_Init_FreeType(&impl_->lib);
}

GlyphRenderer::~GlyphRenderer() {
    if (impl_->face) {
        FT_Done_Face(impl_->face);
    }
    if (impl_->lib) {
        FT_Done_FreeType(impl_->lib);
    }
}

bool GlyphRenderer::Open(const FontSpec& font) {
    if (!impl_->lib) {
        return false;
    }
    if (impl_->face) {
        FT_Done_Face(impl_->face);
        impl_->face = nullptr;
    }
    FT_Face probe = nullptr;
    if (FT_New_Face(impl_->lib, font.path.c_str(), -1, &probe) != 0) {
        return false;
    }
    const long faces = probe->num_faces;
    FT_Done_Face(probe);
    long chosen = 0;
    for (long i = 0; i < faces; ++i) {
        FT_Face f = nullptr;
        if (FT_New_Face(impl_->lib, font.path.c_str(), i, &f) == 0) {
            const std::string family = f->family_name ? f->family_name : "";
            FT_Done_Face(f);
            if (!font.faceHint.empty() && family.find(font.faceHint) != std::string::npos &&
                family.find("Mono") == std::string::npos) {
                chosen = i;
                break;
            }
        }
    }
    return FT_New_Face(impl_->lib, font.path.c_str(), chosen, &impl_->face) == 0;
}

cv::Mat GlyphRenderer::Render(char32_t ch, int pixelSize) const {
    int advance = 0;
    cv::Mat box = RenderInBox(ch, pixelSize, advance);
    if (box.empty()) {
        return {};
    }
    cv::Mat nz;
    cv::findNonZero(box, nz);
    if (nz.empty()) {
        return {};
    }
    return box(cv::boundingRect(nz)).clone();
}

cv::Mat GlyphRenderer::RenderInBox(char32_t ch, int pixelSize, int& advance) const {
    FT_Face face = impl_->face;
    if (!face || FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelSize)) != 0) {
        return {};
    }
    const FT_UInt index = FT_Get_Char_Index(face, FT_ULong(ch));
    if (index == 0 || FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) != 0) {
        return {};
    }
    const FT_Bitmap& bm = face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.rows == 0 || bm.width == 0) {
        return {};
    }
    advance = std::max<int>(pixelSize / 2, int(face->glyph->advance.x >> 6));
    const int ascender = int(std::lround(pixelSize * 0.88));
    cv::Mat box(pixelSize, std::max(advance, int(bm.width)), CV_8UC1, cv::Scalar(0));
    const int top = ascender - face->glyph->bitmap_top;
    const int left = std::max(0, int(face->glyph->bitmap_left));
    for (unsigned r = 0; r < bm.rows; ++r) {
        const int y = top + int(r);
        if (y < 0 || y >= box.rows) {
            continue;
        }
        for (unsigned c = 0; c < bm.width; ++c) {
            const int x = left + int(c);
            if (x < box.cols) {
                box.at<uint8_t>(y, x) = bm.buffer[r * unsigned(std::abs(bm.pitch)) + c];
            }
        }
    }
    return box;
}

AugmentParams RandomParams(std::mt19937& rng, double targetHeight, double strength) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_real_distribution<double> u01(0.0, 1.0);
    AugmentParams p;
    p.targetHeight = targetHeight;
    p.rotationDeg = 2.0 * strength * u(rng);
    p.aspect = 1.0 + 0.10 * strength * u(rng);
    // Thin strokes of a light font survive less erosion than heavy ones gain by dilation.
    const double stroke = u(rng);
    p.strokeDelta = strength * (stroke < 0 ? 1.0 : 1.6) * stroke;
    p.blurSigma = strength * 0.9 * u01(rng);
    p.noiseSigma = strength * 4.0 * u01(rng);
    p.paper = 245 - int(strength * 70 * u01(rng));
    p.ink = 15 + int(strength * 55 * u01(rng));
    p.gradient = strength * 40 * u(rng);
    p.shiftX = int(std::lround(strength * 2 * u(rng)));
    p.shiftY = int(std::lround(strength * 2 * u(rng)));
    return p;
}

cv::Mat Synthesize(const cv::Mat& master, int masterSize, const AugmentParams& p,
                   std::mt19937& rng) {
    if (master.empty()) {
        return {};
    }
    cv::Mat glyph = master;
    // Stroke weight on the large master, where one pixel is a fraction of a stroke.
    if (std::fabs(p.strokeDelta) >= 0.5) {
        const int k = 2 * int(std::lround(std::fabs(p.strokeDelta) / 2 + 0.25)) + 1;
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k));
        cv::Mat padded;
        cv::copyMakeBorder(master, padded, k, k, k, k, cv::BORDER_CONSTANT, 0);
        if (p.strokeDelta > 0) {
            cv::dilate(padded, glyph, kernel);
        } else {
            cv::erode(padded, glyph, kernel);
            if (cv::countNonZero(glyph > 100) < 4) {
                glyph = padded;
            }
        }
    }
    const double scale = p.targetHeight / masterSize;
    const double sx = scale * p.aspect, sy = scale;
    const int margin = std::max(12, int(p.targetHeight * 0.6));
    const int outW = int(std::ceil(glyph.cols * sx)) + 2 * margin;
    const int outH = int(std::ceil(glyph.rows * sy)) + 2 * margin;
    const double a = p.rotationDeg * CV_PI / 180.0;
    const double cx = glyph.cols / 2.0, cy = glyph.rows / 2.0;
    cv::Matx23d m(sx * std::cos(a), -sy * std::sin(a), 0, sx * std::sin(a), sy * std::cos(a), 0);
    m(0, 2) = outW / 2.0 + p.shiftX - (m(0, 0) * cx + m(0, 1) * cy);
    m(1, 2) = outH / 2.0 + p.shiftY - (m(1, 0) * cx + m(1, 1) * cy);
    cv::Mat cover;
    cv::warpAffine(glyph, cover, cv::Mat(m), cv::Size(outW, outH), cv::INTER_AREA,
                   cv::BORDER_CONSTANT, 0);
    cv::Mat coverF;
    cover.convertTo(coverF, CV_32F, 1.0 / 255.0);
    if (p.blurSigma > 0.05) {
        cv::GaussianBlur(coverF, coverF, cv::Size(0, 0), p.blurSigma);
    }
    cv::Mat page(outH, outW, CV_32F);
    for (int y = 0; y < outH; ++y) {
        float* row = page.ptr<float>(y);
        const float* c = coverF.ptr<float>(y);
        for (int x = 0; x < outW; ++x) {
            const double paper = p.paper + p.gradient * (double(x) / outW - 0.5) +
                                 0.5 * p.gradient * (double(y) / outH - 0.5);
            row[x] = float(paper + (p.ink - paper) * c[x]);
        }
    }
    if (p.noiseSigma > 0.1) {
        cv::Mat noise(outH, outW, CV_32F);
        cv::RNG noiseRng(uint64_t(rng()) << 32 | rng());
        noiseRng.fill(noise, cv::RNG::NORMAL, 0.0, p.noiseSigma);
        page += noise;
    }
    cv::Mat out;
    page.convertTo(out, CV_8U);
    return out;
}

// A page of printed Chinese lines (dark on paper), characters of `size` pixels.
cv::Mat ComposeTextPage(GlyphRenderer& font, const std::vector<char32_t>& text, int size,
                    std::mt19937& rng) {
    const int W = 900, H = 1200;
    cv::Mat cover(H, W, CV_8UC1, cv::Scalar(0));
    int x = 60, y = 60;
    size_t k = 0;
    while (y + size < H - 60 && k < text.size() * 4) {
        const char32_t ch = text[k++ % text.size()];
        int adv = 0;
        const cv::Mat g = font.RenderInBox(ch, size, adv);
        if (g.empty()) {
            x += size / 2;
            continue;
        }
        if (x + g.cols >= W - 60) {
            x = 60;
            y += int(size * 1.6);
            if (y + size >= H - 60) {
                break;
            }
        }
        cv::Mat dst = cover(cv::Rect(x, y, g.cols, g.rows));
        cv::max(dst, g, dst);
        x += std::max(adv, g.cols) + size / 10;
    }
    std::uniform_real_distribution<double> u(0.0, 1.0);
    cv::Mat page(H, W, CV_8UC1);
    const double paper = 190 + 50 * u(rng), ink = 20 + 50 * u(rng);
    for (int r = 0; r < H; ++r) {
        for (int c = 0; c < W; ++c) {
            const double p = paper - 25.0 * c / W;
            page.at<uint8_t>(r, c) = cv::saturate_cast<uint8_t>(
                p + (ink - p) * cover.at<uint8_t>(r, c) / 255.0);
        }
    }
    cv::GaussianBlur(page, page, cv::Size(0, 0), 0.6 + 0.6 * u(rng));
    cv::Mat noise(H, W, CV_16SC1);
    cv::randn(noise, 0, 4);
    cv::Mat p16;
    page.convertTo(p16, CV_16S);
    p16 += noise;
    p16.convertTo(page, CV_8U);
    return page;
}

cv::Mat PicturePage(std::mt19937& rng, bool blank) {
    const int W = 900, H = 1200;
    std::uniform_real_distribution<double> u(0.0, 1.0);
    cv::Mat page(H, W, CV_8UC1, cv::Scalar(200 + int(40 * u(rng))));
    if (!blank) {
        for (int i = 0; i < 25; ++i) {
            const cv::Point p(int(u(rng) * W), int(u(rng) * H));
            const cv::Scalar shade(int(255 * u(rng)));
            if (i % 3 == 0) {
                cv::circle(page, p, 20 + int(u(rng) * 150), shade, -1, cv::LINE_AA);
            } else if (i % 3 == 1) {
                cv::rectangle(page, cv::Rect(p.x, p.y, 30 + int(u(rng) * 200),
                                             30 + int(u(rng) * 200)),
                              shade, -1);
            } else {
                cv::line(page, p, {int(u(rng) * W), int(u(rng) * H)}, shade,
                         1 + int(u(rng) * 6), cv::LINE_AA);
            }
        }
        cv::Mat tex(H, W, CV_8UC1);
        cv::randu(tex, 0, 60);
        cv::GaussianBlur(tex, tex, cv::Size(0, 0), 4);
        page = page - tex;
    }
    cv::Mat noise(H, W, CV_8UC1);
    cv::randu(noise, 0, 6);
    page += noise;
    return page;
}

} // namespace tsl::synth
