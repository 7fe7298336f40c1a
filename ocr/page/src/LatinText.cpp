// Latin text inside Chinese lines: the case of letters that differ only in size, marks told
// apart by their shape (a solid full stop against the ring of 。, a short hyphen against 一),
// word spaces, and the choice between ASCII and Chinese punctuation by the neighbours.

#include "LatinText.h"
#include "ocr/DocOCR.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace tsl {

namespace {

bool IsAsciiText(const std::string& s) {
    return s.size() == 1 && static_cast<unsigned char>(s[0]) > 0x20 &&
           static_cast<unsigned char>(s[0]) < 0x7F;
}

bool IsAsciiLower(const std::string& s) {
    return s.size() == 1 && s[0] >= 'a' && s[0] <= 'z';
}

bool IsAsciiDigit(const std::string& s) {
    return s.size() == 1 && s[0] >= '0' && s[0] <= '9';
}

bool IsAsciiAlnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// True when the ink of a small mark encloses paper (the ring of 。).
bool EnclosesPaper(const cv::Mat& binarySpan) {
    if (binarySpan.empty()) {
        return false;
    }
    cv::Mat ink;
    cv::copyMakeBorder(binarySpan, ink, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(ink, contours, hierarchy, cv::RETR_CCOMP, cv::CHAIN_APPROX_NONE);
    for (size_t i = 0; i < contours.size(); ++i) {
        // A hole is a contour with a parent; a single missing pixel is a speck of noise.
        if (hierarchy[i][3] >= 0 && cv::contourArea(contours[i]) >= 1.0) {
            return true;
        }
    }
    return false;
}

// True when the stroke of a bar rises and falls along its length (a tilde) rather than running
// level (a hyphen): the middle row of its ink, column by column, moves by a good part of the
// stroke's own thickness.
bool IsWavy(const cv::Mat& binarySpan) {
    if (binarySpan.empty() || binarySpan.cols < 4) {
        return false;
    }
    std::vector<double> middles;
    std::vector<int> thickness;
    for (int x = binarySpan.cols / 8; x < binarySpan.cols - binarySpan.cols / 8; ++x) {
        int top = -1;
        int bottom = -1;
        for (int y = 0; y < binarySpan.rows; ++y) {
            if (binarySpan.at<uint8_t>(y, x) != 0) {
                top = top < 0 ? y : top;
                bottom = y;
            }
        }
        if (top >= 0) {
            middles.push_back((top + bottom) / 2.0);
            thickness.push_back(bottom - top + 1);
        }
    }
    if (middles.size() < 3) {
        return false;
    }
    std::nth_element(thickness.begin(), thickness.begin() + thickness.size() / 2, thickness.end());
    const auto [low, high] = std::minmax_element(middles.begin(), middles.end());
    return *high - *low >= std::max(1.5, 0.6 * thickness[thickness.size() / 2]);
}

// True when the bracket at `i` has its partner on the right side of it in the line.
bool HasPartner(const std::vector<std::string>& chars, size_t i) {
    const bool opening = chars[i] == "[";
    const std::string partner = opening ? "]" : "[";
    if (opening) {
        return std::find(chars.begin() + static_cast<long>(i) + 1, chars.end(), partner) !=
               chars.end();
    }
    return std::find(chars.begin(), chars.begin() + static_cast<long>(i), partner) !=
           chars.begin() + static_cast<long>(i);
}

bool IsTwin(const std::string& s) {
    static constexpr std::string_view twins = "cosvwxzCOSVWXZ";
    return s.size() == 1 && twins.find(s[0]) != std::string_view::npos;
}

bool IsLetter(const std::string& s) {
    return s.size() == 1 && std::isalpha(static_cast<unsigned char>(s[0]));
}

// Inside Latin words: a ring set close between a letter or digit and more of the word is the
// letter o, not 。; O, o, l and I among digits (no letter beside them) are 0 and 1; then 8 and
// 0 among letters (no digit beside them) are S and O.
void ReadLettersInWords(std::vector<std::string>& chars) {
    auto at = [&](size_t k) { return k < chars.size() ? chars[k] : std::string{}; };
    auto alnum = [](const std::string& s) {
        return s.size() == 1 && std::isalnum(static_cast<unsigned char>(s[0]));
    };
    for (size_t i = 0; i < chars.size(); ++i) {
        const std::string left = i > 0 ? chars[i - 1] : std::string{};
        const std::string right = at(i + 1);
        if (chars[i] == "。" && alnum(left) &&
            (alnum(right) || right == "-" || right == "=" || right == "_")) {
            chars[i] = "o";
        }
    }
    // O, o, l and I among digits (no other letter beside them, a decimal point between them and
    // the digits allowed: 50.OO, 1O.5) are 0 and 1; a run of them is read as a whole.
    auto ambiguous = [](const std::string& s) {
        return s == "O" || s == "o" || s == "l" || s == "I";
    };
    auto digitSide = [&](long k, int step, bool& letter) {
        if (k >= 0 && k < static_cast<long>(chars.size()) &&
            (chars[static_cast<size_t>(k)] == "." || chars[static_cast<size_t>(k)] == ",")) {
            k += step;
        }
        if (k < 0 || k >= static_cast<long>(chars.size())) {
            return false;
        }
        letter = IsLetter(chars[static_cast<size_t>(k)]);
        return IsAsciiDigit(chars[static_cast<size_t>(k)]);
    };
    for (size_t i = 0; i < chars.size();) {
        if (!ambiguous(chars[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < chars.size() && ambiguous(chars[end])) {
            ++end;
        }
        bool letterLeft = false;
        bool letterRight = false;
        const bool digitLeft = digitSide(static_cast<long>(i) - 1, -1, letterLeft);
        const bool digitRight = digitSide(static_cast<long>(end), +1, letterRight);
        if ((digitLeft || digitRight) && !letterLeft && !letterRight &&
            !(i > 0 && IsLetter(chars[i - 1])) && !(end < chars.size() && IsLetter(chars[end]))) {
            for (size_t k = i; k < end; ++k) {
                chars[k] = chars[k] == "O" || chars[k] == "o" ? "0" : "1";
            }
        }
        i = end;
    }
    for (size_t i = 0; i < chars.size(); ++i) {
        const std::string left = i > 0 ? chars[i - 1] : std::string{};
        const std::string right = at(i + 1);
        if ((chars[i] == "8" || chars[i] == "0") && !IsAsciiDigit(left) && !IsAsciiDigit(right) &&
            (IsLetter(left) || IsLetter(right))) {
            chars[i] = chars[i] == "8" ? "S" : "O";
        }
    }
}

// Letters whose capital is only a larger small letter take the case of the word around them
// where it tells: the next letter of the word, or the one before at the end of a word (a
// capital that starts a word is left as its size made it).
void DecideCaseByWord(std::vector<std::string>& chars) {
    for (size_t i = 0; i < chars.size(); ++i) {
        if (!IsTwin(chars[i])) {
            continue;
        }
        auto nearest = [&](int step) -> std::string {
            for (long k = static_cast<long>(i) + step;
                 k >= 0 && k < static_cast<long>(chars.size()); k += step) {
                const std::string& c = chars[static_cast<size_t>(k)];
                if (!IsLetter(c)) {
                    return {}; // the word ends
                }
                if (!IsTwin(c) && c != "I" && c != "l") {
                    return c; // I and l do not tell the case either
                }
            }
            return {};
        };
        const bool startsWord = i == 0 || !IsLetter(chars[i - 1]);
        const std::string right = nearest(+1);
        const std::string left = nearest(-1);
        char& c = chars[i][0];
        if (!right.empty()) {
            if (std::isupper(static_cast<unsigned char>(right[0]))) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            } else if (!startsWord) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        } else if (!left.empty()) {
            c = std::isupper(static_cast<unsigned char>(left[0]))
                    ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                    : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
}

} // namespace

std::string RefineByShape(const std::string& code, const cv::Mat& binarySpan, const cv::Rect& rect,
                          const LineMetrics& line) {
    if (code.empty() || line.charHeight <= 0 || line.rows <= 0) {
        return code;
    }
    const double h = line.charHeight;
    const double centre = (rect.y + rect.height / 2.0) / line.rows;
    const int bottom = rect.y + rect.height - 1;
    // Below the base line by more than a blur: a descender.
    const bool descends = line.baseline >= 0 && bottom > line.baseline + std::max(2.0, 0.08 * h);
    const bool small = rect.height < 0.42 * h && rect.width < 0.5 * h;
    // A full stop is a solid dot, 。 a ring with paper inside; a small round mark read as a
    // letter o is one of them (a letter o reaches the x-height).
    if ((code == "。" || code == "." || ((code == "o" || code == "0") && small)) &&
        rect.height < 0.5 * h && rect.width < 0.5 * h) {
        if (code == "。" && rect.height >= 0.45 * h) {
            return "o"; // a ring as high as the small letters
        }
        return EnclosesPaper(binarySpan) ? "。" : ".";
    }
    // Letters whose capital is only a larger small letter: small letters reach the x-height,
    // about half the height of a hanzi, capitals about three quarters of it.
    // In a line of Latin text alone the character height is that of the capitals and
    // ascenders, and small letters reach about two thirds of it.
    if (IsTwin(code)) {
        const double capital = line.latinOnly ? 0.84 : 0.64;
        const auto c = static_cast<unsigned char>(code[0]);
        return std::string(
            1, static_cast<char>(rect.height >= capital * h ? std::toupper(c) : std::tolower(c)));
    }
    if (code == "j" && line.baseline >= 0 && !descends) {
        return "i";
    }
    // p and P differ in place more than in shape: p hangs below the base line (the foot of the
    // hanzi, a little under that of Latin letters).
    if (code == "P" && line.baseline >= 0 && bottom > line.baseline + std::max(3.0, 0.12 * h)) {
        return "p";
    }

    // A flat bar: a hyphen is short, 一 and the dash are as wide as a hanzi; on or under the
    // base line it is an underscore. A short wave whose stroke rises and falls is the ASCII
    // tilde (the ends of a brush face's 一 thicken and bend; only what the shape already read
    // as a wave is looked at).
    const bool bar =
        code == "一" || code == "—" || code == "～" || code == "-" || code == "_" || code == "~";
    const bool flat = 2 * rect.height <= rect.width && rect.height <= 0.3 * h;
    if ((code == "～" || code == "~") && rect.width < 0.6 * h && rect.height <= 0.3 * h &&
        rect.width >= rect.height && IsWavy(binarySpan)) {
        return "~";
    }
    if (bar && (flat || ((code == "～" || code == "~") && rect.width < 0.6 * h &&
                         rect.width >= rect.height && rect.height <= 0.2 * h))) {
        // The base line is the median of the whole line: a photographed line may slope a little.
        const bool low = line.baseline >= 0 ? rect.y >= line.baseline - 0.15 * h : centre > 0.85;
        if (rect.width < 0.6 * h) {
            return low ? "_" : "-";
        }
        if (low && rect.width < h) {
            return "_"; // a serif face's underscore is half a hanzi wide; 一 and — stand higher
        }
        return code == "-" ? "一" : code;
    }
    return code;
}

namespace {

int InkHeight(const cv::Mat& binaryLine, int first, int last) {
    cv::Mat rowInk;
    cv::reduce(binaryLine.colRange(first, last + 1), rowInk, 1, cv::REDUCE_MAX);
    std::vector<cv::Point> ink;
    cv::findNonZero(rowInk, ink);
    return ink.empty() ? 0 : ink.back().y - ink.front().y + 1;
}

} // namespace

bool HasNoHanzi(const cv::Mat& binaryLine, const std::vector<std::pair<int, int>>& runs,
                int charHeight) {
    int hanzi = 0;
    for (const auto& [first, last] : runs) {
        if (last >= first && last < binaryLine.cols && last - first + 1 >= 0.75 * charHeight &&
            InkHeight(binaryLine, first, last) >= 0.85 * charHeight) {
            ++hanzi;
        }
    }
    return hanzi < 2;
}

void SplitJoinedLetters(std::vector<std::pair<int, int>>& runs, const std::vector<int>& profile,
                        const cv::Mat& binaryLine, int charHeight,
                        const std::function<bool(int first, int last)>& readAlone) {
    // Latin letters that touch or overhang (ft, rb, the hook of f) make one column run; where
    // such a run, lower than a hanzi, thins out in its middle, it may be two letters. The
    // lattice still sees the whole run as one span too.
    std::vector<std::pair<int, int>> out;
    out.reserve(runs.size());
    for (const auto& [first, last] : runs) {
        const int width = last - first + 1;
        bool split = false;
        if (width >= 0.35 * charHeight && last < static_cast<int>(profile.size()) &&
            last < binaryLine.cols) {
            const int inkHeight = InkHeight(binaryLine, first, last);
            if (inkHeight > 0 && inkHeight < 0.88 * charHeight && !readAlone(first, last)) {
                int peak = 0;
                for (int x = first; x <= last; ++x) {
                    peak = std::max(peak, profile[static_cast<size_t>(x)]);
                }
                int cut = -1;
                for (int x = first + width / 4; x <= last - width / 4; ++x) {
                    if (cut < 0 ||
                        profile[static_cast<size_t>(x)] < profile[static_cast<size_t>(cut)]) {
                        cut = x;
                    }
                }
                if (cut > first && cut < last && 3 * profile[static_cast<size_t>(cut)] <= peak) {
                    out.emplace_back(first, cut - 1);
                    out.emplace_back(cut + 1, last);
                    split = true;
                }
            }
        }
        if (!split) {
            out.emplace_back(first, last);
        }
    }
    runs = std::move(out);
}

int EstimateBaseline(const cv::Mat& binaryLine, const std::vector<std::pair<int, int>>& runs,
                     int charHeight) {
    // The bottom most runs share: hanzi end a little below it, descenders further.
    std::vector<int> bottoms;
    for (const auto& [first, last] : runs) {
        if (last < first || last >= binaryLine.cols) {
            continue;
        }
        cv::Mat rowInk;
        cv::reduce(binaryLine.colRange(first, last + 1), rowInk, 1, cv::REDUCE_MAX);
        std::vector<cv::Point> ink;
        cv::findNonZero(rowInk, ink);
        if (!ink.empty() && ink.back().y - ink.front().y + 1 >= 0.4 * charHeight) {
            bottoms.push_back(ink.back().y);
        }
    }
    if (bottoms.size() < 3) {
        return -1;
    }
    std::nth_element(bottoms.begin(), bottoms.begin() + bottoms.size() / 2, bottoms.end());
    return bottoms[bottoms.size() / 2];
}

std::string ResolveLatinNeighbours(const std::string& utf8) {
    // Split into characters (UTF-8 sequences); the word-space marker is a character too.
    std::vector<std::string> chars;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
        chars.push_back(utf8.substr(i, std::min(n, utf8.size() - i)));
        i += n;
    }
    const std::string marker(1, kWordSpaceMarker);
    auto neighbour = [&](size_t i, int step) -> std::string {
        for (long k = static_cast<long>(i) + step; k >= 0 && k < static_cast<long>(chars.size());
             k += step) {
            if (chars[static_cast<size_t>(k)] != marker) {
                return chars[static_cast<size_t>(k)];
            }
        }
        return {};
    };
    auto asciiAlnum = [](const std::string& s) { return s.size() == 1 && IsAsciiAlnum(s[0]); };

    // Marks with an ASCII and a Chinese form of one shape.
    static const std::array<std::pair<const char*, const char*>, 7> pairs{{{",", "，"},
                                                                           {";", "；"},
                                                                           {":", "："},
                                                                           {"?", "？"},
                                                                           {"!", "！"},
                                                                           {"(", "（"},
                                                                           {")", "）"}}};
    ReadLettersInWords(chars);
    DecideCaseByWord(chars);
    std::vector<std::string> out(chars.size());
    for (size_t i = 0; i < chars.size(); ++i) {
        const std::string& c = chars[i];
        out[i] = c;
        const std::string before = neighbour(i, -1);
        const std::string after = neighbour(i, +1);
        for (const auto& [ascii, chinese] : pairs) {
            if (c != ascii && c != chinese) {
                continue;
            }
            bool latin = false;
            if (c == "(" || c == "（") {
                latin = IsAsciiText(after) && after != ")";
            } else if (c == ")" || c == "）") {
                latin = IsAsciiText(before);
            } else {
                // Latin text goes on (or the line ends) after a mark that follows Latin text.
                latin = IsAsciiText(before) && (after.empty() || IsAsciiText(after));
            }
            out[i] = latin ? ascii : chinese;
        }
        // A square bracket without its partner in the line is the upright stroke of a serif
        // face's I or l.
        if ((c == "[" || c == "]") && !HasPartner(chars, i)) {
            out[i] =
                IsAsciiLower(i > 0 ? out[i - 1] : std::string{}) || IsAsciiLower(after) ? "l" : "I";
        }
        // Plain upright strokes among small letters are l, among capitals I (I, 1 and l look
        // the same in many faces); next to digits they stay.
        auto isStroke = [](const std::string& s) { return s == "I" || s == "1" || s == "l"; };
        if (isStroke(c) && (i == 0 || !isStroke(chars[i - 1]))) {
            size_t end = i;
            while (end < chars.size() && isStroke(chars[end])) {
                ++end;
            }
            const std::string left = i > 0 ? chars[i - 1] : std::string{};
            const std::string right = end < chars.size() ? chars[end] : std::string{};
            auto upper = [](const std::string& s) {
                return s.size() == 1 && s[0] >= 'A' && s[0] <= 'Z';
            };
            if (!IsAsciiDigit(left) && !IsAsciiDigit(right)) {
                // A digit one stays unless capitals stand on both sides of it.
                const bool digitOne = std::find(chars.begin() + static_cast<long>(i),
                                                chars.begin() + static_cast<long>(end),
                                                "1") != chars.begin() + static_cast<long>(end);
                const bool capitals =
                    digitOne ? upper(left) && upper(right) : upper(left) || upper(right);
                const char stroke = IsAsciiLower(left) || IsAsciiLower(right) ? 'l'
                                    : capitals                                ? 'I'
                                                                              : '\0';
                for (size_t k = i; k < end && stroke; ++k) {
                    chars[k] = std::string(1, stroke);
                }
                if (stroke) {
                    out[i] = chars[i];
                }
            }
        }
        // A ring inside a word is the letter o.
        if (c == "。" && IsLetter(before) && IsLetter(after) && i > 0 && chars[i - 1] != marker &&
            i + 1 < chars.size() && chars[i + 1] != marker) {
            out[i] = "o";
        }
        // A bar or wave between letters or digits of Latin text is its hyphen, and so is one
        // that opens an option name (-z, --zero).
        const bool bar = c == "一" || c == "～" || c == "—";
        const bool opensWord =
            i == 0 || chars[i - 1] == marker || chars[i - 1] == "-" || chars[i - 1] == "—";
        if (bar && asciiAlnum(after) && (asciiAlnum(before) || opensWord)) {
            out[i] = "-";
            if (c == "—" && i > 0 && chars[i - 1] == "—" && out[i - 1] != "-") {
                out[i - 1] = "-";
            }
        }
        if (c == marker) {
            // One space between words; none where Chinese meets Chinese, and none beside a
            // Chinese mark (its full-width box brings its own room).
            auto chineseMark = [](const std::string& s) {
                return s.size() == 3 &&
                       (s.rfind("\xE3\x80", 0) == 0 || s.rfind("\xEF\xBC", 0) == 0);
            };
            const bool keep = (IsAsciiText(before) || IsAsciiText(after)) && !before.empty() &&
                              !after.empty() && !chineseMark(before) && !chineseMark(after) &&
                              (i == 0 || chars[i - 1] != marker);
            out[i] = keep ? " " : "";
        }
    }
    std::string text;
    for (const std::string& s : out) {
        text += s;
    }
    return text;
}

} // namespace tsl
