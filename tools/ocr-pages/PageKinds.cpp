/*
 * Lays out every page kind except prose, which goes to RenderPage, as a colour page plus a truth
 * string in reading order. RenderKind builds a Context holding the corpus, the options, one
 * Mersenne Twister seeded from options.seed and the body pixel size. Every later random choice
 * draws from that one generator, so a seed reproduces a page only if the calls run in the same
 * order. Flow breaks paragraphs into positioned lines and DrawFlow inks them and appends their
 * text to the truth; each kind then adds tables, stamps, bars, dark bands or marker overlays
 * around them. PhotographLikePage stands apart and seeds its own cv::RNG.
 */
#include "PageKinds.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

namespace tsl::pagegen {

namespace {

// One character to draw: x is the pen position at the left of its advance and baseline is the page
// row of the text baseline.
struct Glyph {
    char32_t c;
    int x;
    int baseline;
};

// One face at one size: measures and draws glyphs in a colour onto a BGR page.
class Typesetter {
public:
    // When the library or the face cannot be created, the matching pointer stays null, so Ok()
    // reports false and the destructor frees only what exists; a width of 0 in FT_Set_Pixel_Sizes
    // makes the width follow the height.
    Typesetter(const FontChoice& font, int pixelSize) : size_(pixelSize) {
        if (FT_Init_FreeType(&lib_) != 0) {
            lib_ = nullptr;
            return;
        }
        if (FT_New_Face(lib_, font.file.c_str(), font.faceIndex, &face_) != 0) {
            face_ = nullptr;
            return;
        }
        FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixelSize));
    }
    // The face is freed before the library it was created from.
    ~Typesetter() {
        if (face_) {
            FT_Done_Face(face_);
        }
        if (lib_) {
            FT_Done_FreeType(lib_);
        }
    }
    // Copying is deleted because two copies would free the same face and library twice.
    Typesetter(const Typesetter&) = delete;
    Typesetter& operator=(const Typesetter&) = delete;

    bool Ok() const { return face_ != nullptr; }
    int Size() const { return size_; }

    // Advance of a character; 0 when the face lacks it.
    int Advance(char32_t c) {
        // Glyph index 0 is FreeType's missing glyph. The advance is in 26.6 fixed point, so the
        // shift drops the fraction: 2560 becomes 40 px. An advance under one pixel also yields 0,
        // and callers treat that character as absent.
        const FT_UInt g = FT_Get_Char_Index(face_, c);
        if (g == 0 || FT_Load_Glyph(face_, g, FT_LOAD_DEFAULT) != 0) {
            return 0;
        }
        return static_cast<int>(face_->glyph->advance.x >> 6);
    }

    int Width(const std::u32string& s) {
        int w = 0;
        for (char32_t c : s) {
            w += Advance(c);
        }
        return w;
    }

    // Ink of the glyph blended over the page: page * (1 - a) + colour * a.
    void Draw(cv::Mat& page, const Glyph& glyph, const cv::Scalar& colour) {
        // FT_LOAD_RENDER yields an 8-bit coverage bitmap. bitmap_left and bitmap_top are offsets
        // from the pen origin, with top counted upward, hence the subtraction from the baseline.
        // Pixels outside the page are clipped one at a time. With coverage 128 (a ≈ 0.5), black
        // ink over white 255 gives about 127.
        const FT_UInt g = FT_Get_Char_Index(face_, glyph.c);
        if (g == 0 || FT_Load_Glyph(face_, g, FT_LOAD_RENDER) != 0) {
            return;
        }
        const FT_GlyphSlot slot = face_->glyph;
        const FT_Bitmap& bm = slot->bitmap;
        const int gx = glyph.x + slot->bitmap_left;
        const int gy = glyph.baseline - slot->bitmap_top;
        for (unsigned r = 0; r < bm.rows; ++r) {
            for (unsigned col = 0; col < bm.width; ++col) {
                const int px = gx + static_cast<int>(col);
                const int py = gy + static_cast<int>(r);
                const double a = bm.buffer[r * bm.pitch + col] / 255.0;
                if (a <= 0 || px < 0 || py < 0 || px >= page.cols || py >= page.rows) {
                    continue;
                }
                cv::Vec3b& p = page.at<cv::Vec3b>(py, px);
                for (int k = 0; k < 3; ++k) {
                    p[k] = cv::saturate_cast<uint8_t>(p[k] * (1 - a) + colour[k] * a);
                }
            }
        }
    }

    // Places a string from x on a baseline; characters the face lacks are left out of `placed`.
    std::u32string Place(const std::u32string& s, int x, int baseline, std::vector<Glyph>& out) {
        // Spaces advance the pen and stay in the returned text, so the truth keeps them, but they
        // get no Glyph. Missing characters neither move the pen nor appear in the result.
        std::u32string placed;
        for (char32_t c : s) {
            const int a = Advance(c);
            if (a == 0) {
                continue;
            }
            if (c != U' ') {
                out.push_back({c, x, baseline});
            }
            placed += c;
            x += a;
        }
        return placed;
    }

private:
    FT_Library lib_ = nullptr;
    FT_Face face_ = nullptr;
    int size_;
};

// xs runs parallel to text; right is the pen x after the last character.
struct FlowLine {
    std::u32string text;
    int baseline = 0;
    std::vector<int> xs; // left of every character
    int right = 0;
};

// Flows paragraphs into a box (first line of a paragraph indented by two characters) until the
// box or `budget` characters are used up.
std::vector<FlowLine> Flow(Typesetter& ts, const std::vector<std::u32string>& paragraphs,
                           const cv::Rect& box, double spacing, size_t budget) {
    std::vector<FlowLine> lines;
    const int h = ts.Size();
    // Lines are spaced round(h · spacing) apart, for example h = 50 and spacing 1.6 give 80 px.
    // The first baseline sits one pixel size below the box top.
    const int lineHeight = static_cast<int>(std::lround(h * spacing));
    int baseline = box.y + h;
    size_t used = 0;
    for (const std::u32string& para : paragraphs) {
        // A line fits while its baseline plus a quarter size of descender room stays inside the
        // box; the budget counts only characters actually laid.
        if (baseline + h / 4 > box.y + box.height || used >= budget) {
            break;
        }
        FlowLine line;
        line.baseline = baseline;
        // A paragraph's first line is indented by two character sizes; continuation lines start at
        // box.x.
        int x = box.x + 2 * h;
        for (char32_t c : para) {
            if (used >= budget) {
                break;
            }
            const int a = ts.Advance(c);
            if (a == 0) {
                continue;
            }
            // Lines break before any character whose advance would cross the right edge, with no
            // word or punctuation rules. When the new line would fall below the box, the character
            // that triggered the break is not laid.
            if (x + a > box.x + box.width) {
                line.right = x;
                lines.push_back(line);
                baseline += lineHeight;
                line = {};
                line.baseline = baseline;
                x = box.x;
                if (baseline + h / 4 > box.y + box.height) {
                    break;
                }
            }
            line.text += c;
            line.xs.push_back(x);
            x += a;
            ++used;
        }
        if (!line.text.empty() && baseline + h / 4 <= box.y + box.height) {
            line.right = x;
            lines.push_back(line);
        }
        // The next paragraph starts on the following line, with no blank line between paragraphs.
        baseline += lineHeight;
    }
    return lines;
}

void DrawFlow(Typesetter& ts, cv::Mat& page, const std::vector<FlowLine>& lines,
              const cv::Scalar& colour, std::string& truth) {
    for (const FlowLine& l : lines) {
        for (size_t i = 0; i < l.text.size(); ++i) {
            // Characters are drawn at the x positions Flow recorded, so drawing and truth match
            // the layout exactly; each FlowLine becomes one truth line.
            ts.Draw(page, {l.text[i], l.xs[i], l.baseline}, colour);
        }
        truth += ToUtf8(l.text) + "\n";
    }
}

int FlowBottom(const std::vector<FlowLine>& lines, int h) {
    // Returns the y just under the last line's descenders, or 0 when no line was laid.
    return lines.empty() ? 0 : lines.back().baseline + h / 3;
}

// A run of hanzi (no marks) of a length in [minLen, maxLen] from the corpus.
std::u32string Phrase(const CTextCorpus& corpus, std::mt19937& rng, size_t minLen, size_t maxLen) {
    // Each of up to 20 attempts takes a fresh stretch of corpus text and scans its first paragraph
    // from a random start. Only U+4E00..U+9FFF count as hanzi. A run ends once it reaches the
    // wanted length, or at the first other character if it already has minLen; otherwise it
    // restarts. A run cut off by the paragraph end is dropped. The result is empty after 20
    // failures or with an empty corpus.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const auto paras = corpus.Take(120, rng());
        if (paras.empty()) {
            break;
        }
        const std::u32string& p = paras.front();
        // For minLen 2 and maxLen 7, want is 2 + r % 6, so 2..7.
        const size_t want = minLen + rng() % (maxLen - minLen + 1);
        std::u32string run;
        for (size_t i = rng() % std::max<size_t>(1, p.size()); i < p.size(); ++i) {
            if (p[i] >= 0x4E00 && p[i] <= 0x9FFF) {
                run += p[i];
                if (run.size() == want) {
                    return run;
                }
            } else if (run.size() >= minLen) {
                return run;
            } else {
                run.clear();
            }
        }
    }
    return U"";
}

std::u32string Digits(std::mt19937& rng, int minDigits, int maxDigits) {
    // n is in [minDigits, maxDigits]; the first digit is 1..9, so the number has no leading zero.
    const int n = minDigits + static_cast<int>(rng() % (maxDigits - minDigits + 1));
    std::u32string s;
    for (int i = 0; i < n; ++i) {
        s += static_cast<char32_t>(U'0' + (i == 0 ? 1 + rng() % 9 : rng() % 10));
    }
    return s;
}

std::u32string Price(std::mt19937& rng) {
    // One to three integer digits, a point and two decimals, such as "37.05".
    return Digits(rng, 1, 3) + U"." + static_cast<char32_t>(U'0' + rng() % 10) +
           static_cast<char32_t>(U'0' + rng() % 10);
}

cv::Mat Paper(cv::Size size) {
    return cv::Mat(size, CV_8UC3, cv::Scalar(255, 255, 255));
}

// Coloured ink laid over the page like a stamp or a marker: page * (1 - a·(1 - colour)).
void Overlay(cv::Mat& page, const cv::Mat& mask, const cv::Scalar& colour, double alpha) {
    // The mask must be CV_8UC1 and the same size as the page. The blend multiplies: a white colour
    // channel leaves the page unchanged, and black text stays black under it. With alpha 0.9, mask
    // 255 and channel 60, the factor is 1 − 0.9 · (1 − 60/255) ≈ 0.31, so 255 becomes about 79.
    for (int y = 0; y < page.rows; ++y) {
        const uint8_t* m = mask.ptr<uint8_t>(y);
        cv::Vec3b* p = page.ptr<cv::Vec3b>(y);
        for (int x = 0; x < page.cols; ++x) {
            if (m[x] == 0) {
                continue;
            }
            const double a = alpha * m[x] / 255.0;
            for (int k = 0; k < 3; ++k) {
                p[x][k] = cv::saturate_cast<uint8_t>(p[x][k] * (1 - a * (1 - colour[k] / 255.0)));
            }
        }
    }
}

// Holds references to the corpus and options, so it must not outlive them. rng is the single
// generator of the page; u() draws uniformly from [0, 1).
struct Context {
    const CTextCorpus& corpus;
    const PageOptions& options;
    std::mt19937 rng;
    int h; // pixel size of the body text
    cv::Size size;
    int margin;
    double u() { return std::uniform_real_distribution<double>(0, 1)(rng); }
};

bool Prose(Context& cx, Typesetter& ts, cv::Mat& page, const cv::Rect& box, std::string& truth,
           std::vector<FlowLine>* laid = nullptr) {
    // The text is taken from a fresh seed drawn from cx.rng. The laid lines are copied out for
    // callers that place things on them, as stamps do; the result is true only when some line was
    // laid.
    const auto lines = Flow(ts, cx.corpus.Take(cx.options.maxCharacters, cx.rng()), box,
                            cx.options.lineSpacing, cx.options.maxCharacters);
    DrawFlow(ts, page, lines, cv::Scalar::all(0), truth);
    if (laid) {
        *laid = lines;
    }
    return !lines.empty();
}

void Title(Context& cx, cv::Mat& page, int& y, std::string& truth) {
    // The title face is 7/5 of the body size, for example 50 px becomes 70 px.
    Typesetter big(cx.options.font, cx.h * 7 / 5);
    const std::u32string title = Phrase(cx.corpus, cx.rng, 5, 10);
    std::vector<Glyph> glyphs;
    const int w = big.Width(title);
    // The title is centred across the whole page, with its baseline one title size below y.
    const std::u32string placed = big.Place(title, (cx.size.width - w) / 2, y + big.Size(), glyphs);
    for (const Glyph& g : glyphs) {
        big.Draw(page, g, cv::Scalar::all(0));
    }
    // An empty phrase still adds an empty truth line.
    truth += ToUtf8(placed) + "\n";
    y += big.Size() * 2;
}

bool RenderTable(Context& cx, Typesetter& ts, cv::Mat& page, std::string& truth) {
    int y = cx.margin;
    Title(cx, page, y, truth);
    const int left = cx.margin;
    const int right = cx.size.width - cx.margin;
    std::vector<FlowLine> intro =
        Flow(ts, cx.corpus.Take(80, cx.rng()), {left, y, right - left, cx.h * 3}, 1.6, 80);
    DrawFlow(ts, page, intro, cv::Scalar::all(0), truth);
    y = FlowBottom(intro, cx.h) + cx.h;

    // Three to five columns and five to nine rows; row height is h · [1.7, 2.2).
    const int cols = 3 + static_cast<int>(cx.rng() % 3);
    const int rows = 5 + static_cast<int>(cx.rng() % 5);
    const int rowH = static_cast<int>(cx.h * (1.7 + 0.5 * cx.u()));
    std::vector<int> xs{left};
    const bool numbered = cx.u() < 0.6;
    std::vector<double> weights;
    for (int c = 0; c < cols; ++c) {
        // A numbered first column gets weight 0.5 and the others get [1, 2). For example, with
        // weights 0.5, 1.5 and 1.0 over 1448 px, the columns are 241, 724 and 482 px.
        weights.push_back(c == 0 && numbered ? 0.5 : 1.0 + cx.u());
    }
    const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
    for (int c = 0; c < cols; ++c) {
        xs.push_back(xs.back() + static_cast<int>((right - left) * weights[c] / sum));
    }
    // The last boundary is forced to the right margin to absorb truncation.
    xs.back() = right;
    // If the table would cross the bottom margin, rendering stops with false after the title and
    // intro are already drawn.
    if (y + rows * rowH > cx.size.height - cx.margin) {
        return false;
    }
    const int thickness = 2 + static_cast<int>(cx.rng() % 3);
    // Half the time the header row is shaded before any text is drawn, so the text lies on top of
    // it.
    if (cx.u() < 0.5) {
        cv::rectangle(page, cv::Rect(left, y, right - left, rowH), cv::Scalar(235, 230, 225),
                      cv::FILLED);
    }
    for (int r = 0; r < rows; ++r) {
        std::string row;
        for (int c = 0; c < cols; ++c) {
            const int cellW = xs[c + 1] - xs[c];
            // Room for the cell width less one size of padding, in h-wide characters, at least 1.
            const int maxChars = std::max(1, (cellW - cx.h) / cx.h);
            std::u32string text;
            if (c == 0 && numbered) {
                // The header cell of a numbered column holds a two-hanzi word and the other cells
                // hold the row number; a quarter of body cells elsewhere hold digits.
                text = r == 0 ? Phrase(cx.corpus, cx.rng, 2, 2) : ToU32(std::to_string(r));
            } else if (r > 0 && cx.u() < 0.25) {
                text = Digits(cx.rng, 1, std::min(6, 2 * maxChars));
            } else {
                text = Phrase(cx.corpus, cx.rng, 2, std::max<size_t>(2, std::min(8, maxChars)));
            }
            // Characters are dropped from the end until the text fits inside the cell less half a
            // size. The text starts h/3 from the left line, and its baseline sits at mid-row plus
            // 2h/5.
            while (!text.empty() && ts.Width(text) > cellW - cx.h / 2) {
                text.pop_back();
            }
            std::vector<Glyph> glyphs;
            const std::u32string placed =
                ts.Place(text, xs[c] + cx.h / 3, y + r * rowH + rowH / 2 + cx.h * 2 / 5, glyphs);
            for (const Glyph& g : glyphs) {
                ts.Draw(page, g, cv::Scalar::all(0));
            }
            // Cells are joined by tabs, and empty cells keep their tab, so every truth row has
            // cols − 1 tabs.
            row += (c ? "\t" : "") + ToUtf8(placed);
        }
        truth += row + "\n";
    }
    // Rules are drawn after the cell text in one grey from 30 to 69, covering every row and column
    // boundary.
    const cv::Scalar rule = cv::Scalar::all(30 + cx.rng() % 40);
    for (int r = 0; r <= rows; ++r) {
        cv::line(page, {left, y + r * rowH}, {right, y + r * rowH}, rule, thickness);
    }
    for (int x : xs) {
        cv::line(page, {x, y}, {x, y + rows * rowH}, rule, thickness);
    }
    y += rows * rowH + cx.h;

    std::vector<FlowLine> notes =
        Flow(ts, cx.corpus.Take(120, cx.rng()), {left, y, right - left, cx.h * 5}, 1.6, 120);
    DrawFlow(ts, page, notes, cv::Scalar::all(0), truth);
    y = FlowBottom(notes, cx.h) + 2 * cx.h;
    // Signature blanks: a label, then a line to write on.
    const std::u32string labels[] = {U"签字：", U"日期：", U"经办人：", U"审核："};
    std::string line;
    int x = left;
    for (int k = 0; k < 2; ++k) {
        // The first label comes from the first pair and the second from the last pair; the second
        // starts at mid-width.
        const std::u32string& label = labels[(cx.rng() % 2) + 2 * k];
        std::vector<Glyph> glyphs;
        const std::u32string placed = ts.Place(label, x, y + cx.h, glyphs);
        for (const Glyph& g : glyphs) {
            ts.Draw(page, g, cv::Scalar::all(0));
        }
        line += (k ? "\t" : "") + ToUtf8(placed);
        x += ts.Width(placed);
        // The blank is 3 to 6 sizes long, starts h/4 after the label and lies h/6 below the
        // baseline. Only the labels go into the truth.
        const int blank = cx.h * (3 + static_cast<int>(cx.rng() % 4));
        cv::line(page, {x + cx.h / 4, y + cx.h + cx.h / 6}, {x + blank, y + cx.h + cx.h / 6},
                 cv::Scalar::all(20), std::max(2, cx.h / 16));
        x = left + (right - left) / 2;
    }
    truth += line + "\n";
    return true;
}

void DrawStamp(Context& cx, cv::Mat& page, cv::Point centre) {
    // The radius is 8-13 % of the page width. The whole stamp is first built as a one-channel mask
    // and then inked in one Overlay.
    const int radius = static_cast<int>(cx.size.width * (0.08 + 0.05 * cx.u()));
    cv::Mat mask(page.size(), CV_8UC1, cv::Scalar(0));
    // A positive thickness draws a ring 5 to 12 px wide, not a filled disc.
    cv::circle(mask, centre, radius, cv::Scalar(255), 5 + static_cast<int>(cx.rng() % 8),
               cv::LINE_AA);
    // A star in the middle and a word under it.
    std::vector<cv::Point> star;
    for (int k = 0; k < 10; ++k) {
        // Ten points alternate between 0.3 and 0.12 of the radius, starting straight up at −π/2,
        // around a centre r/5 above the stamp centre.
        const double a = -CV_PI / 2 + k * CV_PI / 5;
        const double r = (k % 2 ? 0.12 : 0.3) * radius;
        star.emplace_back(centre.x + static_cast<int>(r * std::cos(a)),
                          centre.y - radius / 5 + static_cast<int>(r * std::sin(a)));
    }
    cv::fillPoly(mask, std::vector<std::vector<cv::Point>>{star}, cv::Scalar(255), cv::LINE_AA);
    Typesetter word(cx.options.font, radius / 3);
    const std::u32string text = Phrase(cx.corpus, cx.rng, 3, 4);
    std::vector<Glyph> glyphs;
    word.Place(text, centre.x - word.Width(text) / 2, centre.y + radius / 2, glyphs);
    // The word is typeset black on a separate white canvas; inverting it and converting to grey
    // turns its ink into mask values, merged in by OR.
    cv::Mat ink(page.size(), CV_8UC3, cv::Scalar::all(255));
    for (const Glyph& g : glyphs) {
        word.Draw(ink, g, cv::Scalar::all(0));
    }
    cv::Mat wordMask;
    cv::cvtColor(255 - ink, wordMask, cv::COLOR_BGR2GRAY);
    mask |= wordMask;
    // BGR with a strong red channel; the stamp's word is not added to the truth.
    const cv::Scalar red(30 + cx.rng() % 40, 20 + cx.rng() % 40, 170 + cx.rng() % 60);
    Overlay(page, mask, red, 0.6 + 0.35 * cx.u());
}

bool RenderReceipt(Context& cx, Typesetter& ts, cv::Mat& page, std::string& truth) {
    // Margins are one character size rather than cx.margin, because RenderKind gives this kind a
    // narrow till-roll page.
    const int left = cx.h;
    const int right = page.cols - cx.h;
    int y = cx.h;
    auto text = [&](const std::u32string& s, int x, int baseline) {
        std::vector<Glyph> glyphs;
        const std::u32string placed = ts.Place(s, x, baseline, glyphs);
        for (const Glyph& g : glyphs) {
            ts.Draw(page, g, cv::Scalar::all(0));
        }
        return placed;
    };
    const int lineH = cx.h * 3 / 2;
    const std::u32string shop = Phrase(cx.corpus, cx.rng, 4, 8);
    truth += ToUtf8(text(shop, (page.cols - ts.Width(shop)) / 2, y + cx.h)) + "\n";
    y += 2 * lineH;
    // The year is fixed; the month is 10-12 and the day 10-27, so both always have two digits.
    const std::u32string date = U"2026-" + ToU32(std::to_string(10 + cx.rng() % 3)) + U"-" +
                                ToU32(std::to_string(10 + cx.rng() % 18));
    truth += ToUtf8(text(date, left, y)) + "\n";
    y += lineH;
    auto separator = [&] {
        // A dashed separator printed by the till: not text.
        for (int x = left; x + cx.h / 2 < right; x += cx.h * 3 / 4) {
            // Dashes half a size long repeat every 3h/4 and sit h/3 above the current y; then y
            // moves one line down.
            cv::line(page, {x, y - cx.h / 3}, {x + cx.h / 2, y - cx.h / 3}, cv::Scalar::all(30), 2);
        }
        y += lineH;
    };
    separator();
    const int items = 8 + static_cast<int>(cx.rng() % 12);
    // Items stop early while fewer than four line heights remain, which keeps room for the
    // separator, the total and the farewell line.
    for (int i = 0; i < items && y + 4 * lineH < page.rows; ++i) {
        const std::u32string name = text(Phrase(cx.corpus, cx.rng, 2, 7), left, y);
        const std::u32string price = Price(cx.rng);
        // Prices are right-aligned; each truth line is name, tab, price.
        const std::u32string shown = text(price, right - ts.Width(price), y);
        truth += ToUtf8(name) + "\t" + ToUtf8(shown) + "\n";
        y += lineH;
    }
    separator();
    const std::u32string total = Price(cx.rng);
    const std::u32string sum = text(U"合计", left, y);
    truth += ToUtf8(sum) + "\t" + ToUtf8(text(total, right - ts.Width(total), y)) + "\n";
    y += 2 * lineH;
    const std::u32string bye = Phrase(cx.corpus, cx.rng, 4, 8);
    truth += ToUtf8(text(bye, (page.cols - ts.Width(bye)) / 2, y)) + "\n";
    // The roll is cut to the used height plus two sizes; clone gives the page its own compact
    // buffer instead of a view into the tall one.
    page = page.rowRange(0, std::min(page.rows, y + 2 * cx.h)).clone();
    return true;
}

bool RenderColumns(Context& cx, Typesetter& ts, cv::Mat& page, std::string& truth, int n) {
    int y = cx.margin;
    Title(cx, page, y, truth);
    const int left = cx.margin;
    const int right = cx.size.width - cx.margin;
    // The gutter is h to 2h. For example, 1448 px with two columns and a 60 px gutter gives
    // columns (1448 − 60) / 2 = 694 px wide.
    const int gutter = static_cast<int>(cx.h * (1.0 + cx.u()));
    const int width = (right - left - (n - 1) * gutter) / n;
    // Twice the page budget is taken so later columns have text; each column still flows at most
    // maxCharacters.
    const auto paragraphs = cx.corpus.Take(cx.options.maxCharacters * 2, cx.rng());
    size_t used = 0;
    std::vector<std::u32string> rest = paragraphs;
    for (int c = 0; c < n; ++c) {
        const cv::Rect box(left + c * (width + gutter), y, width, cx.size.height - cx.margin - y);
        auto lines = Flow(ts, rest, box, cx.options.lineSpacing, cx.options.maxCharacters);
        DrawFlow(ts, page, lines, cv::Scalar::all(0), truth);
        // The next column goes on where this one stopped (whole paragraphs are skipped).
        size_t chars = 0;
        for (const auto& l : lines) {
            chars += l.text.size();
        }
        used += chars;
        std::vector<std::u32string> next;
        size_t skip = chars;
        for (const auto& p : rest) {
            if (skip >= p.size()) {
                skip -= p.size();
                continue;
            }
            // The first paragraph that is not used up resumes from its cut, but Flow indents it
            // again like a new paragraph.
            next.push_back(p.substr(skip));
            skip = 0;
        }
        rest = std::move(next);
        if (rest.empty()) {
            break;
        }
    }
    // True when any column laid a character.
    return used > 0;
}

} // namespace

std::vector<PageKind> AllKinds() {
    // KindFromName searches this list, so a kind missing from it cannot be named.
    return {PageKind::Prose,    PageKind::Table,    PageKind::Stamp,
            PageKind::Barcode,  PageKind::Receipt,  PageKind::Columns2,
            PageKind::Columns3, PageKind::Inverted, PageKind::Highlight};
}

const char* KindName(PageKind kind) {
    switch (kind) {
    case PageKind::Prose:
        return "prose";
    case PageKind::Table:
        return "table";
    case PageKind::Stamp:
        return "stamp";
    case PageKind::Barcode:
        return "barcode";
    case PageKind::Receipt:
        return "receipt";
    case PageKind::Columns2:
        return "columns2";
    case PageKind::Columns3:
        return "columns3";
    case PageKind::Inverted:
        return "inverted";
    case PageKind::Highlight:
        return "highlight";
    }
    // Reached only for a value outside the enum.
    return "?";
}

bool KindFromName(const std::string& name, PageKind& kind) {
    // kind is left unchanged when no name matches.
    for (PageKind k : AllKinds()) {
        if (name == KindName(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

bool RenderKind(PageKind kind, const CTextCorpus& corpus, const PageOptions& options,
                GeneratedPage& out) {
    // out is reset first, so a failed render leaves no earlier page behind.
    out = {};
    if (kind == PageKind::Prose) {
        // Prose uses options.seed directly for both the text and RenderPage.
        return RenderPage(corpus.Take(options.maxCharacters, options.seed), options, out);
    }
    Context cx{corpus,
               options,
               std::mt19937(options.seed),
               static_cast<int>(std::lround(options.pointSize * options.dpi / 72.0)),
               options.pageSize,
               options.margin};
    if (kind == PageKind::Columns3) {
        // Three columns cap the text at 11 pt, which is 46 px at 300 dpi.
        cx.h = std::min(cx.h, static_cast<int>(std::lround(11.0 * options.dpi / 72.0)));
    }
    if (kind == PageKind::Receipt) {
        cx.h = std::min(cx.h, static_cast<int>(std::lround(12.0 * options.dpi / 72.0)));
        cx.size = {945, 3600}; // 80 mm till roll
    }
    Typesetter ts(options.font, cx.h);
    // A failed face or a size under 8 px renders nothing.
    if (!ts.Ok() || cx.h < 8) {
        return false;
    }
    cv::Mat page = Paper(cx.size);
    std::string truth;
    const cv::Rect body(cx.margin, cx.margin, cx.size.width - 2 * cx.margin,
                        cx.size.height - 2 * cx.margin);
    bool ok = false;
    switch (kind) {
    case PageKind::Table:
        ok = RenderTable(cx, ts, page, truth);
        break;
    case PageKind::Stamp: {
        std::vector<FlowLine> lines;
        ok = Prose(cx, ts, page, body, truth, &lines);
        const int stamps = 1 + static_cast<int>(cx.rng() % 2);
        for (int k = 0; ok && k < stamps; ++k) {
            // lines is non-empty whenever ok is true. Each stamp is centred on a laid baseline and
            // between 20 and 80 % of the body width.
            const FlowLine& l = lines[cx.rng() % lines.size()];
            DrawStamp(cx, page,
                      {body.x + static_cast<int>(body.width * (0.2 + 0.6 * cx.u())), l.baseline});
        }
        break;
    }
    case PageKind::Barcode: {
        // Prose above and below a barcode without its digits.
        const int codeH = static_cast<int>(cx.h * (2.5 + 2 * cx.u()));
        const int top = body.y + static_cast<int>(body.height * (0.15 + 0.5 * cx.u()));
        ok = Prose(cx, ts, page, {body.x, body.y, body.width, top - body.y}, truth);
        const int module = 2 + static_cast<int>(cx.rng() % 3);
        // The start is chosen so that about 90 modules fit inside the body.
        int x = body.x + static_cast<int>((body.width - 90 * module) * cx.u());
        // 30 to 49 bars, each 1 to 3 modules wide with gaps of 1 to 3 modules, starting h/2 below
        // top; none of it enters the truth.
        for (int bar = 0; bar < 30 + static_cast<int>(cx.rng() % 20); ++bar) {
            const int w = module * (1 + static_cast<int>(cx.rng() % 3));
            cv::rectangle(page, cv::Rect(x, top + cx.h / 2, w, codeH), cv::Scalar::all(0),
                          cv::FILLED);
            x += w + module * (1 + static_cast<int>(cx.rng() % 3));
        }
        const int below = top + codeH + cx.h;
        // Prose comes first in the ||, so the lower text is always rendered; the page counts as
        // laid if either part laid text.
        ok =
            Prose(cx, ts, page, {body.x, below, body.width, body.y + body.height - below}, truth) ||
            ok;
        break;
    }
    case PageKind::Receipt:
        ok = RenderReceipt(cx, ts, page, truth);
        break;
    case PageKind::Columns2:
    case PageKind::Columns3:
        ok = RenderColumns(cx, ts, page, truth, kind == PageKind::Columns2 ? 2 : 3);
        break;
    case PageKind::Inverted: {
        if (cx.rng() % 2 == 0) {
            // A dark page: light text on dark grey or deep blue, or on a dark photograph (soft
            // shapes and grain).
            page.setTo(cx.u() < 0.5 ? cv::Scalar(40, 36, 32) : cv::Scalar(70, 30, 20));
            if (cx.u() < 0.5) {
                cv::RNG noise(cx.rng());
                cv::Mat coarse(6, 5, CV_8UC3);
                noise.fill(coarse, cv::RNG::UNIFORM, cv::Scalar::all(10), cv::Scalar::all(80));
                // resize writes over the whole plain fill with a soft upscaled 6×5 grid of values
                // 10-80. The added grain has a standard deviation of 6 and saturates.
                cv::resize(coarse, page, page.size(), 0, 0, cv::INTER_CUBIC);
                cv::Mat grain(page.size(), CV_8UC3);
                noise.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(6));
                page += grain;
            }
            const auto lines = Flow(ts, corpus.Take(options.maxCharacters, cx.rng()), body,
                                    options.lineSpacing, options.maxCharacters);
            // Near-white ink keeps the text readable on the dark ground.
            DrawFlow(ts, page, lines, cv::Scalar(235, 240, 240), truth);
            ok = !lines.empty();
        } else {
            // Prose, a dark band with light text, prose.
            const int bandTop = body.y + static_cast<int>(body.height * (0.2 + 0.3 * cx.u()));
            ok = Prose(cx, ts, page, {body.x, body.y, body.width, bandTop - body.y}, truth);
            // The band is 4 to 7 sizes tall and reaches h/2 past the body on each side; its text
            // is inset h/2 from the top with a budget of 200.
            const int bandH = cx.h * (4 + static_cast<int>(cx.rng() % 4));
            cv::rectangle(page, cv::Rect(body.x - cx.h / 2, bandTop, body.width + cx.h, bandH),
                          cx.u() < 0.5 ? cv::Scalar(30, 30, 30) : cv::Scalar(90, 40, 20),
                          cv::FILLED);
            const auto band =
                Flow(ts, corpus.Take(200, cx.rng()),
                     {body.x, bandTop + cx.h / 2, body.width, bandH - cx.h}, 1.6, 200);
            DrawFlow(ts, page, band, cv::Scalar(250, 250, 250), truth);
            const int below = bandTop + bandH + cx.h;
            ok = Prose(cx, ts, page, {body.x, below, body.width, body.y + body.height - below},
                       truth) ||
                 ok;
        }
        break;
    }
    case PageKind::Highlight: {
        // Lines are laid out first so the marks can follow them.
        const auto lines = Flow(ts, corpus.Take(options.maxCharacters, cx.rng()), body,
                                options.lineSpacing, options.maxCharacters);
        const cv::Scalar markers[] = {
            {60, 240, 255}, {130, 250, 150}, {200, 150, 255}, {255, 220, 130}, {70, 190, 255}};
        cv::Mat mask(page.size(), CV_8UC1, cv::Scalar(0));
        const cv::Scalar marker = markers[cx.rng() % 5];
        for (const FlowLine& l : lines) {
            // About 40 % of lines with at least three characters are marked.
            if (cx.u() > 0.4 || l.text.size() < 3) {
                continue;
            }
            // a is at most size − 3, so b ≥ a + 2 and each mark covers at least three characters.
            // It runs from a to one size past the start of b, and from h above the baseline to h/4
            // below it.
            const size_t a = cx.rng() % (l.text.size() - 2);
            const size_t b = std::min(l.text.size() - 1, a + 2 + cx.rng() % 12);
            cv::rectangle(mask,
                          cv::Rect(cv::Point(l.xs[a] - 2, l.baseline - cx.h),
                                   cv::Point(l.xs[b] + cx.h, l.baseline + cx.h / 4)),
                          cv::Scalar(255), cv::FILLED);
        }
        // The overlay goes on before the text is drawn, so the black ink stays on top of the
        // marker.
        Overlay(page, mask, marker, 0.9);
        DrawFlow(ts, page, lines, cv::Scalar::all(0), truth);
        ok = !lines.empty();
        break;
    }
    case PageKind::Prose:
        // Prose already returned before the switch.
        break;
    }
    // The page and truth are kept even on failure; success also needs non-empty truth.
    out.page = page;
    out.truth = truth;
    return ok && !truth.empty();
}

cv::Mat PhotographLikePage(cv::Size size, uint32_t seed) {
    // Its own generator makes the page depend only on seed.
    cv::RNG rng(seed);
    cv::Mat page(size, CV_8UC3);
    cv::Mat coarse(31, 22, CV_8UC3);
    rng.fill(coarse, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(255));
    // Cubic upscaling of a random 31×22 grid gives soft colour regions; grain with a standard
    // deviation of 25 is added with saturation.
    cv::resize(coarse, page, page.size(), 0, 0, cv::INTER_CUBIC);
    cv::Mat grain(page.size(), CV_8UC3);
    rng.fill(grain, cv::RNG::NORMAL, cv::Scalar::all(0), cv::Scalar::all(25));
    page += grain;
    // 300 filled anti-aliased discs with radii 5 to 84 in random colours give sharp edges.
    for (int k = 0; k < 300; ++k) {
        const cv::Point c(rng.uniform(0, size.width), rng.uniform(0, size.height));
        cv::circle(page, c, 5 + rng.uniform(0, 80),
                   cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256)), -1,
                   cv::LINE_AA);
    }
    return page;
}

} // namespace tsl::pagegen
