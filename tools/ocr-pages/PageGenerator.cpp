/*
 * Builds synthetic text pages for testing OCR. A corpus of Chinese paragraphs is gathered from
 * built-in prose and fortune files; each entry is assigned to the tuning or evaluation half by a
 * hash of its bytes and filtered to an allowed character set. Pieces drawn from it by seed are
 * laid out with FreeType in a font located through fontconfig, giving a grey page, per-glyph ink
 * boxes and line-by-line truth text. The page can then be warped onto a desk photo with lighting,
 * blur, noise and JPEG loss. The known corner quad warps it back, and recognised text is scored by
 * edit distance against the truth.
 */
#include "PageGenerator.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <iconv.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace tsl::pagegen {

namespace {

// Texts written for these pages: everyday office prose with the words clerks meet.
const char* const kBuiltInTexts[] = {
    "本单位根据上级有关文件精神，结合实际情况，制定如下工作方案。各部门要高度重视，认真组织，"
    "确保各项任务按时完成。对工作中发现的问题，要及时研究解决，不能推诿扯皮。",
    "经研究决定，自下月起调整办公时间。上午八点半上班，十二点下班；下午一点半上班，五点半下班。"
    "请各位同事相互转告，并按新的时间安排好手头的工作。",
    "档案室收到的来文，应当当天登记，注明收文日期、来文单位、文件标题和份数，然后送交领导批阅。"
    "批阅后的文件按要求分送有关部门办理，办理完毕后及时归档，不得丢失或者私自留存。",
    "会议指出，今年以来全市经济运行总体平稳，主要指标好于预期。但也要看到，发展中不平衡、"
    "不充分的问题依然存在，企业经营困难较多，就业压力仍然较大，必须采取更加有力的措施。",
    "申请人应当如实填写申请表，并提交身份证明、户口簿、居住证明等材料的原件和复印件。"
    "材料不齐全或者不符合规定形式的，工作人员应当一次性告知申请人需要补正的全部内容。",
    "学校图书馆新到一批图书，内容涉及历史、地理、文学、科学技术等多个方面。欢迎广大师生前来借阅。"
    "借书时请出示本人借书证，每人每次最多可借五册，借期为一个月，到期后可以续借一次。",
    "春天来了，小河边的柳树发出了嫩绿的新芽。田野里，农民们正忙着翻地播种，到处是一片繁忙的景象。"
    "孩子们在草地上放风筝，欢笑声传得很远很远。",
    "为了保障消费者的合法权益，市场监督管理部门近日对全市的商场、超市和农贸市场进行了检查，"
    "重点查看食品的生产日期、保质期和进货记录，对发现的问题责令限期整改。",
};

// Encodes one code point as 1 to 4 UTF-8 bytes chosen by its range; U+4E00, between 0x800 and
// 0xFFFF, takes three bytes: 0xE4, 0xB8, 0x80.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Only code points in the CJK Unified Ideographs block U+4E00..U+9FFF are tried. The static iconv
// descriptor is opened once and reused on every call, and a failed open makes every answer false.
// A character counts when it converts to exactly two bytes whose lead byte is 0xB0..0xF7, the
// GB2312 rows that hold hanzi.
bool IsGb2312Hanzi(char32_t c) {
    static iconv_t cd = iconv_open("GB2312", "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1) || c < 0x4E00 || c > 0x9FFF) {
        return false;
    }
    // The input is little-endian, and its top byte is zero here because c is at most 0x9FFF.
    char in[4] = {static_cast<char>(c & 0xFF), static_cast<char>((c >> 8) & 0xFF),
                  static_cast<char>((c >> 16) & 0xFF), 0};
    char out[8] = {};
    char* ip = in;
    char* op = out;
    size_t il = 4;
    size_t ol = sizeof out;
    // The shared descriptor keeps state between calls, so it is reset before each conversion.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
        return false;
    }
    const auto b0 = static_cast<unsigned char>(out[0]);
    return sizeof out - ol == 2 && b0 >= 0xB0 && b0 <= 0xF7;
}

// Counts U+3000, the ideographic space, as whitespace alongside the ASCII ones.
bool IsWhite(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x3000;
}

} // namespace

// Decodes UTF-8 leniently: the lead byte sets the length, and an invalid lead byte or a sequence
// cut off at the end skips one byte with no output. Continuation bytes are not checked; their low
// six bits are taken as they are. For example, 0xE4 0xB8 0x80 builds 0x04, then 0x138, then
// 0x4E00.
std::u32string ToU32(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        out += cp;
        i += len;
    }
    return out;
}

std::string ToUtf8(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) {
        AppendUtf8(out, c);
    }
    return out;
}

// With a charset from RestrictTo, membership is a binary search in its sorted, unique list.
// Without one, the listed full-width punctuation or a GB2312 hanzi passes.
bool CTextCorpus::Allowed(char32_t c) const {
    if (!allowed_.empty()) {
        return std::binary_search(allowed_.begin(), allowed_.end(), c);
    }
    static const std::u32string punctuation = U"，。、；：？！";
    return punctuation.find(c) != std::u32string::npos || IsGb2312Hanzi(c);
}

// Reads the whole file, keeps every non-whitespace code point, then sorts and de-duplicates them
// for Allowed. A missing or empty file returns false and leaves the corpus as it was. Paragraphs
// already loaded are filtered by the new set, and those left under 8 code points are dropped; the
// result says whether any remain. The set persists into later AddText and Load calls, so this
// works before or after Load.
bool CTextCorpus::RestrictTo(const std::string& charsetFile) {
    std::ifstream in(charsetFile, std::ios::binary);
    if (!in) {
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::vector<char32_t> chars;
    for (char32_t c : ToU32(ss.str())) {
        if (!IsWhite(c)) {
            chars.push_back(c);
        }
    }
    std::sort(chars.begin(), chars.end());
    chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
    if (chars.empty()) {
        return false;
    }
    // allowed_ is replaced before filtering so that Allowed below already uses the new set.
    allowed_ = std::move(chars);
    // Filter what was loaded already.
    std::vector<std::u32string> kept;
    for (auto& p : paragraphs_) {
        std::u32string q;
        for (char32_t c : p) {
            if (Allowed(c)) {
                q += c;
            }
        }
        if (q.size() >= 8) {
            kept.push_back(std::move(q));
        }
    }
    paragraphs_ = std::move(kept);
    return !paragraphs_.empty();
}

// Joins consecutive lines into one paragraph while dropping whitespace and disallowed characters,
// so line breaks inside an entry vanish. A line with nothing allowed ends the paragraph, and
// paragraphs under 8 code points are discarded.
void CTextCorpus::AddText(const std::string& utf8) {
    // Drop terminal colour escapes, attribution lines and anything not allowed.
    std::u32string para;
    std::istringstream lines(utf8);
    std::string line;
    auto flush = [&] {
        if (para.size() >= 8) {
            paragraphs_.push_back(para);
        }
        para.clear();
    };
    while (std::getline(lines, line)) {
        std::string clean;
        for (size_t i = 0; i < line.size(); ++i) {
            // Skips from the escape byte up to the next 'm', and the loop's own increment then
            // steps past the 'm'.
            if (line[i] == '\x1b') {
                while (i < line.size() && line[i] != 'm') {
                    ++i;
                }
                continue;
            }
            clean += line[i];
        }
        // A skipped line neither ends the current paragraph nor adds to it.
        if (clean.find("--") != std::string::npos || clean.find("作者") != std::string::npos ||
            clean.find("《") == 0) {
            continue;
        }
        const std::u32string u = ToU32(clean);
        bool any = false;
        for (char32_t c : u) {
            if (!IsWhite(c) && Allowed(c)) {
                para += c;
                any = true;
            }
        }
        if (!any) {
            flush();
        }
    }
    flush();
}

// Computes 32-bit FNV-1a over the bytes, wrapping modulo 2^32, and its low bit picks the half. An
// entry always lands in the same half, so the tuning and evaluation texts stay disjoint from run
// to run.
TextHalf EntryHalf(const std::string& utf8) {
    uint32_t h = 2166136261u;
    for (unsigned char c : utf8) {
        h = (h ^ c) * 16777619u;
    }
    return (h & 1u) != 0 ? TextHalf::Evaluation : TextHalf::Tuning;
}

void CTextCorpus::AddEntry(const std::string& utf8, TextHalf half) {
    if (EntryHalf(utf8) == half) {
        AddText(utf8);
    }
}

// Clears the paragraphs but keeps any RestrictTo set. Fortune files missing from either directory
// are skipped, and each file is split on lines that hold only '%'. Returns whether any paragraph
// survived.
bool CTextCorpus::Load(TextHalf half) {
    paragraphs_.clear();
    for (const char* t : kBuiltInTexts) {
        AddEntry(t, half);
    }
    for (const char* dir : {"/usr/share/games/fortunes/", "/usr/share/fortunes/"}) {
        for (const char* name : {"tang300.u8", "song100.u8", "chinese.u8"}) {
            std::ifstream in(std::string(dir) + name, std::ios::binary);
            if (!in) {
                continue;
            }
            std::stringstream ss;
            ss << in.rdbuf();
            std::string text = ss.str();
            size_t start = 0;
            while (start < text.size()) {
                size_t end = text.find("\n%\n", start);
                if (end == std::string::npos) {
                    end = text.size();
                }
                AddEntry(text.substr(start, end - start), half);
                // Adding 3 steps over the "\n%\n" separator; at the end of the text, end equals
                // the size, so start passes it and the loop stops.
                start = end + 3;
            }
        }
    }
    return !paragraphs_.empty();
}

// Deterministic for a given seed: it starts at a random paragraph and takes prefixes until exactly
// the requested count is reached, cutting the last piece to fit. Between pieces it steps 1 to 7
// paragraphs forward with wrap-around. Asking for 100 from 60-character paragraphs gives pieces of
// 60 and 40. An empty corpus or a count of 0 gives an empty result, and a small corpus can repeat
// paragraphs.
std::vector<std::u32string> CTextCorpus::Take(size_t characters, uint32_t seed) const {
    std::vector<std::u32string> out;
    if (paragraphs_.empty()) {
        return out;
    }
    std::mt19937 rng(seed);
    size_t index = rng() % paragraphs_.size();
    size_t total = 0;
    while (total < characters) {
        const std::u32string& p = paragraphs_[index];
        out.push_back(p.substr(0, characters - total));
        total += out.back().size();
        index = (index + 1 + rng() % 7) % paragraphs_.size();
    }
    return out;
}

std::vector<std::string> DefaultFamilies() {
    return {"Noto Serif CJK SC", "Noto Sans CJK SC",    "AR PL UMing CN",
            "WenQuanYi Zen Hei", "WenQuanYi Micro Hei", "AR PL UKai CN"};
}

// A match may be a substitute from another family, so it is accepted only when one of its family
// names equals the request exactly. On success, font receives the family, the file path and the
// face index within a font collection; on failure, font is left unchanged.
bool FindFont(const std::string& family, FontChoice& font) {
    if (!FcInit()) {
        return false;
    }
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family.c_str()));
    if (!pattern) {
        return false;
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) {
        return false;
    }
    bool ok = false;
    FcChar8* file = nullptr;
    int index = 0;
    for (int k = 0;; ++k) {
        FcChar8* fam = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, k, &fam) != FcResultMatch) {
            break;
        }
        if (family == reinterpret_cast<const char*>(fam)) {
            ok = true;
        }
    }
    if (ok && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        font.family = family;
        font.file = reinterpret_cast<const char*>(file);
        font.faceIndex = index;
    } else {
        ok = false;
    }
    // The match owns the file string, so it is copied into font.file before the pattern is
    // destroyed.
    FcPatternDestroy(match);
    return ok;
}

// Lays glyphs out left to right in lines and stops when the page is full or maxCharacters have
// been placed. Characters with no glyph in the font are skipped and left out of the truth text.
// out is reset first, and the result is true when at least one character was placed.
bool RenderPage(const std::vector<std::u32string>& paragraphs, const PageOptions& options,
                GeneratedPage& out) {
    out = {};
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) {
        return false;
    }
    FT_Face face = nullptr;
    if (FT_New_Face(lib, options.font.file.c_str(), options.font.faceIndex, &face) != 0) {
        FT_Done_FreeType(lib);
        return false;
    }
    // Converts points to pixels at the given dpi: 12 pt at 300 dpi is 12 * 300 / 72 = 50 px.
    const int pixelSize = static_cast<int>(std::lround(options.pointSize * options.dpi / 72.0));
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));

    cv::Mat page(options.pageSize, CV_8UC1, cv::Scalar(255));
    const int left = options.margin;
    const int right = options.pageSize.width - options.margin;
    const int lineHeight = static_cast<int>(std::lround(pixelSize * options.lineSpacing));
    // The first baseline sits one pixel size below the top margin, leaving room for the glyphs
    // above it.
    int baseline = options.margin + pixelSize;
    size_t placed = 0;
    std::string truth;
    bool pageFull = false;

    for (const std::u32string& para : paragraphs) {
        if (pageFull || placed >= options.maxCharacters) {
            break;
        }
        int x = left + 2 * pixelSize; // first-line indent of two characters
        std::u32string lineText;
        // Writes the finished line to the truth text only when it holds characters, then moves
        // down one line. The page counts as full once the new baseline plus a quarter of the pixel
        // size passes the bottom margin; with height 1000, margin 100 and 50 px, that is any
        // baseline above 888.
        auto endLine = [&] {
            if (!lineText.empty()) {
                truth += ToUtf8(lineText);
                truth += '\n';
            }
            lineText.clear();
            baseline += lineHeight;
            x = left;
            if (baseline + pixelSize / 4 > options.pageSize.height - options.margin) {
                pageFull = true;
            }
        };
        for (char32_t c : para) {
            if (pageFull || placed >= options.maxCharacters) {
                break;
            }
            const FT_UInt glyph = FT_Get_Char_Index(face, c);
            if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_RENDER) != 0) {
                continue;
            }
            const FT_GlyphSlot slot = face->glyph;
            const int advance = static_cast<int>(slot->advance.x >> 6);
            // The wrap comes before drawing, so an overflowing glyph starts the next line; when
            // that line would not fit, the glyph is not placed at all.
            if (x + advance > right) {
                endLine();
                if (pageFull) {
                    break;
                }
            }
            const FT_Bitmap& bm = slot->bitmap;
            const int gx = x + slot->bitmap_left;
            const int gy = baseline - slot->bitmap_top;
            // The box covers only pixels actually inked on the page, so a glyph with no ink inside
            // it adds no box, and charBoxes can have fewer entries than characters placed.
            int minX = INT32_MAX, minY = INT32_MAX, maxX = -1, maxY = -1;
            for (unsigned r = 0; r < bm.rows; ++r) {
                for (unsigned col = 0; col < bm.width; ++col) {
                    const int px = gx + static_cast<int>(col);
                    const int py = gy + static_cast<int>(r);
                    // Rows are pitch bytes apart, which can exceed the bitmap width.
                    const uint8_t a = bm.buffer[r * bm.pitch + col];
                    if (a == 0 || px < 0 || py < 0 || px >= page.cols || py >= page.rows) {
                        continue;
                    }
                    uint8_t& p = page.at<uint8_t>(py, px);
                    // Coverage a darkens the pixel to 255 - a, and min keeps the darker value
                    // where glyphs overlap.
                    p = std::min<int>(p, 255 - a);
                    minX = std::min(minX, px);
                    maxX = std::max(maxX, px);
                    minY = std::min(minY, py);
                    maxY = std::max(maxY, py);
                }
            }
            if (maxX >= 0) {
                out.charBoxes.emplace_back(minX, minY, maxX - minX + 1, maxY - minY + 1);
            }
            lineText += c;
            ++placed;
            x += advance;
        }
        // When the page filled up, endLine has already run, so it is not called a second time.
        if (!pageFull) {
            endLine();
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
    // The grey page is handed back as three-channel BGR.
    cv::cvtColor(page, out.page, cv::COLOR_GRAY2BGR);
    out.truth = truth;
    return placed > 0;
}

// Fully determined by the seed, because every random value comes from u in a fixed order; adding a
// draw shifts every later value. shot.quad receives the page corners in the frame as top-left,
// top-right, bottom-right and bottom-left, matching src below.
CameraShot PhotographPage(const cv::Mat& page, uint32_t seed, cv::Size frameSize) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    CameraShot shot;

    // Desk: a dark, slightly textured surface.
    cv::Mat desk(frameSize, CV_8UC3,
                 cv::Scalar(70 + 30 * u(rng), 85 + 30 * u(rng), 100 + 30 * u(rng)));
    cv::Mat texture(frameSize, CV_8UC3);
    cv::randn(texture, cv::Scalar::all(0), cv::Scalar::all(6));
    desk += texture;

    // Page placement with perspective: the page fills about 85 % of the frame height.
    const double scale = 0.82 + 0.06 * u(rng);
    const double h = frameSize.height * scale;
    const double w = h * page.cols / page.rows;
    const double cx = frameSize.width / 2.0 + (u(rng) - 0.5) * 0.1 * frameSize.width;
    const double cy = frameSize.height / 2.0 + (u(rng) - 0.5) * 0.04 * frameSize.height;
    // Each corner moves on its own by up to half of 2.5 % of the page height before the whole quad
    // turns by at most 0.06 rad.
    const double jitter = 0.025 * h;
    const double angle = (u(rng) - 0.5) * 0.12; // about +-3.5 degrees
    const double ca = std::cos(angle), sa = std::sin(angle);
    const cv::Point2f corners[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (const auto& c : corners) {
        const double px = c.x * w / 2 + (u(rng) - 0.5) * jitter;
        const double py = c.y * h / 2 + (u(rng) - 0.5) * jitter;
        shot.quad.emplace_back(static_cast<float>(cx + ca * px - sa * py),
                               static_cast<float>(cy + sa * px + ca * py));
    }
    const std::vector<cv::Point2f> src{
        {0, 0},
        {static_cast<float>(page.cols), 0},
        {static_cast<float>(page.cols), static_cast<float>(page.rows)},
        {0, static_cast<float>(page.rows)}};
    const cv::Mat hom = cv::getPerspectiveTransform(src, shot.quad);
    cv::Mat frame = desk.clone();
    cv::Mat paper;
    if (page.channels() == 1) {
        cv::cvtColor(page, paper, cv::COLOR_GRAY2BGR);
    } else {
        paper = page.clone();
    }
    // Paper is slightly warm.
    cv::multiply(paper, cv::Scalar(0.93, 0.97, 1.0), paper);
    // BORDER_TRANSPARENT leaves destination pixels outside the page untouched, which is why frame
    // starts as a copy of the desk.
    cv::warpPerspective(paper, frame, hom, frameSize, cv::INTER_AREA, cv::BORDER_TRANSPARENT);

    // Uneven light: a soft spot and a tilt.
    cv::Mat light(frameSize, CV_32FC1);
    const double lx = frameSize.width * (0.2 + 0.6 * u(rng));
    const double ly = frameSize.height * (0.2 + 0.6 * u(rng));
    // Brightness falls as 1 - depth * d² / r², with r the longer frame side, so at depth 0.3 a
    // pixel one long side from the spot gets 0.7. A linear tilt of up to 7.5 % either way across
    // the width is added.
    const double r2 = std::pow(std::max(frameSize.width, frameSize.height), 2.0);
    const double depth = 0.2 + 0.15 * u(rng);
    const double tilt = (u(rng) - 0.5) * 0.15;
    for (int y = 0; y < frameSize.height; ++y) {
        float* row = light.ptr<float>(y);
        for (int x = 0; x < frameSize.width; ++x) {
            const double d2 = (x - lx) * (x - lx) + (y - ly) * (y - ly);
            row[x] = static_cast<float>(1.0 - depth * d2 / r2 + tilt * (x - lx) / frameSize.width);
        }
    }
    cv::Mat lit;
    // Lighting, blur and noise run in float so intermediate values are not clipped, and the final
    // convertTo saturates back to 0..255.
    frame.convertTo(lit, CV_32FC3);
    cv::Mat light3;
    cv::merge(std::vector<cv::Mat>{light, light, light}, light3);
    cv::multiply(lit, light3, lit);

    // Lens blur and sensor noise.
    const double sigma = 0.7 + 0.5 * u(rng);
    cv::GaussianBlur(lit, lit, cv::Size(0, 0), sigma);
    cv::Mat noise(frameSize, CV_32FC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(3 + 3 * u(rng)));
    lit += noise;
    lit.convertTo(frame, CV_8UC3);

    // A JPEG round trip at quality 85 adds compression artefacts to the returned frame.
    std::vector<uint8_t> jpeg;
    cv::imencode(".jpg", frame, jpeg, {cv::IMWRITE_JPEG_QUALITY, 85});
    shot.frame = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    return shot;
}

// Undoes the placement by mapping the stored quad's corners back to the page rectangle. Returns an
// empty Mat for an empty frame or a quad without 4 points, and BORDER_REPLICATE fills any part
// that falls outside the frame.
cv::Mat RectifyShot(const CameraShot& shot, cv::Size pageSize) {
    if (shot.frame.empty() || shot.quad.size() != 4) {
        return {};
    }
    const std::vector<cv::Point2f> dst{
        {0, 0},
        {static_cast<float>(pageSize.width), 0},
        {static_cast<float>(pageSize.width), static_cast<float>(pageSize.height)},
        {0, static_cast<float>(pageSize.height)}};
    const cv::Mat hom = cv::getPerspectiveTransform(shot.quad, dst);
    cv::Mat out;
    cv::warpPerspective(shot.frame, out, hom, pageSize, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

// Whitespace is removed from both texts, then the Levenshtein distance over code points is
// computed with two rolling rows, so memory grows only with the truth length. The rate is errors
// over truth length and can exceed 1: "ABCDEF" against truth "AB" gives 4 / 2 = 2. An empty truth
// gives 0 when both texts are empty and 1 otherwise. errors and length are written only when
// non-null.
double CharacterErrorRate(const std::string& recognisedUtf8, const std::string& truthUtf8,
                          size_t* errors, size_t* length) {
    std::u32string a, b;
    for (char32_t c : ToU32(recognisedUtf8)) {
        if (!IsWhite(c)) {
            a += c;
        }
    }
    for (char32_t c : ToU32(truthUtf8)) {
        if (!IsWhite(c)) {
            b += c;
        }
    }
    std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        prev[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Takes the cheapest of a deletion, an insertion, or a substitution that costs 1 only
            // when the characters differ.
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] != b[j - 1])});
        }
        // After the swap, prev holds the finished row; when the recognised text is empty, the
        // first row stands and the distance equals the truth length.
        std::swap(prev, cur);
    }
    const size_t e = prev[b.size()];
    if (errors) {
        *errors = e;
    }
    if (length) {
        *length = b.size();
    }
    return b.empty() ? (a.empty() ? 0.0 : 1.0) : static_cast<double>(e) / b.size();
}

} // namespace tsl::pagegen
