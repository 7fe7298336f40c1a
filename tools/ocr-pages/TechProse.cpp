// Technical prose with Latin terms and numbers: the Chinese manual pages Debian ships
// (manpages-zh), read from their roff sources. Option names, file names, commands and numbers
// sit among the hanzi as they do in a manual.

#include "PageGenerator.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tsl::pagegen {

namespace {

bool IsHanzi(char32_t c) {
    return c >= 0x4E00 && c <= 0x9FFF;
}

// ASCII the pages keep: letters, digits and the marks of technical text. Quotes, the back
// quote, caret, dollar and bar are left out (the recogniser has no classes for them).
bool KeptAscii(char32_t c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        return true;
    }
    static const std::u32string marks = U".,:;?!()[]{}<>/\\-_@%#&*+=~";
    return marks.find(c) != std::u32string::npos;
}

std::string ReadGzip(const std::string& path) {
    std::string out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) {
        return out;
    }
    char buf[65536];
    int got = 0;
    while ((got = gzread(f, buf, sizeof buf)) > 0 && out.size() < (8u << 20)) {
        out.append(buf, static_cast<size_t>(got));
    }
    gzclose(f);
    return out;
}

// The text of one roff line: font escapes and spacing escapes removed, \- as a hyphen.
std::string StripEscapes(const std::string& line) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '\\' || i + 1 >= line.size()) {
            out += line[i];
            continue;
        }
        const char e = line[++i];
        if (e == 'f' && i + 1 < line.size()) {
            ++i; // \fB \fI \fR \fP, \f(XX, \f[name]
            if (line[i] == '(') {
                i += 2;
            } else if (line[i] == '[') {
                while (i < line.size() && line[i] != ']') {
                    ++i;
                }
            }
        } else if (e == '-') {
            out += '-';
        } else if (e == '(' && i + 2 < line.size()) {
            const std::string name = line.substr(i + 1, 2);
            i += 2;
            out += name == "em" ? "—" : name == "aq" ? "'" : name == "dq" ? "\"" : "";
        } else if (e == '"') {
            break; // comment
        } else if (e == 'e' || e == '\\') {
            out += '\\';
        } else if (e == ' ' || e == '~') {
            out += ' ';
        }
        // \& \| \, \/ \^ and the rest print nothing.
    }
    return out;
}

// Paragraphs of one page: text lines joined, macros with text (.B .I .BR .IR ...) taken as text,
// paragraph macros ending a paragraph.
std::vector<std::string> ManParagraphs(const std::string& roff) {
    std::vector<std::string> paragraphs;
    std::string para;
    auto flush = [&] {
        if (!para.empty()) {
            paragraphs.push_back(para);
        }
        para.clear();
    };
    size_t start = 0;
    while (start < roff.size()) {
        size_t end = roff.find('\n', start);
        if (end == std::string::npos) {
            end = roff.size();
        }
        std::string line = roff.substr(start, end - start);
        start = end + 1;
        if (line.empty()) {
            flush();
            continue;
        }
        if (line[0] == '.' || line[0] == '\'') {
            const size_t space = line.find(' ');
            const std::string macro =
                line.substr(1, space == std::string::npos ? space : space - 1);
            if (macro == "B" || macro == "I" || macro == "BR" || macro == "IR" || macro == "RB" ||
                macro == "RI" || macro == "BI" || macro == "IB") {
                std::string text = space == std::string::npos ? "" : line.substr(space + 1);
                std::erase(text, '"');
                para += StripEscapes(text) + " ";
            } else if (macro != "br" && macro != "sp" && macro != "in") {
                flush(); // .PP .TP .SH .IP .nf ... and comments
            }
            continue;
        }
        para += StripEscapes(line) + " ";
    }
    flush();
    return paragraphs;
}

uint32_t NameHash(const std::string& name) {
    uint32_t h = 2166136261u;
    for (unsigned char c : name) {
        h = (h ^ c) * 16777619u;
    }
    return h;
}

} // namespace

bool TechProseFileInHalf(const std::string& fileName, TextHalf half) {
    const bool evaluation = (NameHash(fileName) & 1u) != 0;
    return half == TextHalf::Evaluation ? evaluation : !evaluation;
}

bool LoadTechProse(CTextCorpus& corpus, TextHalf half, const std::string& root) {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    for (const char* section : {"man1", "man5", "man8"}) {
        const fs::path dir = fs::path(root) / section;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().extension() == ".gz" &&
                TechProseFileInHalf(it->path().filename().string(), half)) {
                files.push_back(it->path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    size_t added = 0;
    for (const fs::path& file : files) {
        for (const std::string& p : ManParagraphs(ReadGzip(file.string()))) {
            std::u32string text;
            size_t hanzi = 0;
            size_t latin = 0;
            for (char32_t c : ToU32(p)) {
                if (c == ' ' || c == '\t') {
                    if (!text.empty() && text.back() != U' ') {
                        text += U' ';
                    }
                } else if (KeptAscii(c)) {
                    text += c;
                    latin += (c < 0x80);
                } else if (corpus.Allowed(c)) {
                    text += c;
                    hanzi += IsHanzi(c);
                }
            }
            while (!text.empty() && text.back() == U' ') {
                text.pop_back();
            }
            // Chinese prose with Latin in it, not untranslated English or bare synopses.
            if (hanzi >= 12 && latin >= 2 && hanzi * 2 >= latin) {
                corpus.AddParagraph(std::move(text));
                ++added;
            }
        }
    }
    return added > 0;
}

} // namespace tsl::pagegen
