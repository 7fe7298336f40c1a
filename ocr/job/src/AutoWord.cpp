/*
 * Builds the Word package entirely in memory with libzip, from three fixed XML parts plus
 * generated styles and body, and hands the finished bytes to WriteFileAtomically. Text flows from
 * Export into BuildDocument, which splits it with SplitLines and escapes each line with EscapeXml
 * before wrapping it in a bold paragraph. libzip failures produce an empty string and therefore 1
 * from Export; allocation failure is caught in Export.
 */
#include "ocr/AutoWord.h"

#include "core/AtomicFile.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tsl {

namespace {

constexpr const char* kFont = "Noto Serif CJK SC";

// Gives .rels and .xml parts default types and overrides the two WordprocessingML parts; each part
// added in BuildDocument is covered by one of these entries.
const char* const kContentTypes =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(</Types>)";

// Package relationship naming word/document.xml as the main document.
const char* const kPackageRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

const char* const kDocumentRels =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

std::string StylesXml() {
    std::string s =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        "\n"
        R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
        R"(<w:docDefaults><w:rPrDefault><w:rPr>)";
    // One font for all four script slots; sizes are in half-points, so 24 is 12 pt.
    s += std::string(R"(<w:rFonts w:ascii=")") + kFont + R"(" w:hAnsi=")" + kFont +
         R"(" w:eastAsia=")" + kFont + R"(" w:cs=")" + kFont + R"("/>)";
    s += R"(<w:sz w:val="24"/><w:szCs w:val="24"/><w:lang w:val="en-US" w:eastAsia="zh-CN"/>)"
         R"(</w:rPr></w:rPrDefault><w:pPrDefault/></w:docDefaults>)"
         R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/>)"
         R"(</w:style></w:styles>)";
    return s;
}

std::string RunProperties() {
    // Applied to each paragraph mark as well as its text run, so even a blank line's mark is bold
    // in the same font.
    return std::string(R"(<w:rPr><w:rFonts w:ascii=")") + kFont + R"(" w:hAnsi=")" + kFont +
           R"(" w:eastAsia=")" + kFont + R"("/><w:b/><w:bCs/></w:rPr>)";
}

// Each "\r", "\n" or "\r\n" ends a line, and the piece after the last separator is always added.
// So "a\r\nb" gives two lines, "a\n" gives "a" and an empty line, "" gives one empty line and
// "\r\r" gives three.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            cur += c;
        }
    }
    lines.push_back(cur);
    return lines;
}

struct ZipSourceDeleter {
    // Lets a unique_ptr release the reference it holds on a libzip source.
    void operator()(zip_source_t* s) const { zip_source_free(s); }
};

} // namespace

std::string CAutoWord::EscapeXml(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Escapes the four markup characters, keeps tab and bytes from 0x20 up, and drops every
        // other control byte, including carriage return and line feed.
        if (c < 0x80) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                if (c >= 0x20 || c == '\t') {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        // Multi-byte UTF-8: copy well-formed sequences, replace broken ones by U+FFFD.
        int len = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // Lead byte 110xxxxx starts 2 bytes, 1110xxxx 3 and 11110xxx 4; a stray continuation byte
        // or a byte from 0xF8 up gets len 0 and is replaced.
        bool ok = len > 0 && i + len <= text.size();
        unsigned cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; ok && k < len; ++k) {
            const auto t = static_cast<unsigned char>(text[i + k]);
            ok = (t & 0xC0) == 0x80;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Rejects overlong forms, values past U+10FFFF, surrogates and U+FFFE/U+FFFF: C3 A9 gives
        // 0xE9 and is copied, while C0 80 gives 0, below 0x80, and is replaced.
        const unsigned minimum = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
        ok = ok && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) &&
             cp != 0xFFFE && cp != 0xFFFF;
        if (ok) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is consumed on failure, so each remaining byte of a broken sequence is
            // judged again; a truncated E4 B8 at the end yields two replacement characters.
            ++i;
        }
    }
    return out;
}

std::string CAutoWord::BuildDocument(const std::string& text) {
    std::string body =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        "\n"
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
    const std::string rPr = RunProperties();
    for (const std::string& line : SplitLines(text)) {
        // An empty line still gets a paragraph, just without a run, so blank lines survive in the
        // document.
        body += "<w:p><w:pPr>" + rPr + "</w:pPr>";
        if (!line.empty()) {
            // xml:space preserve keeps leading, trailing and repeated spaces.
            body +=
                "<w:r>" + rPr + R"(<w:t xml:space="preserve">)" + EscapeXml(line) + "</w:t></w:r>";
        }
        body += "</w:p>";
    }
    // A4 portrait in twentieths of a point, with 1-inch top and bottom margins and 1.25-inch side
    // margins.
    body +=
        R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
        R"(<w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="851" w:footer="992" w:gutter="0"/>)"
        R"(</w:sectPr></w:body></w:document>)";
    const std::string styles = StylesXml();

    zip_error_t error;
    zip_error_init(&error);
    // An empty, growable in-memory source; the finished archive is read back out of it after
    // zip_close.
    std::unique_ptr<zip_source_t, ZipSourceDeleter> buffer(
        zip_source_buffer_create(nullptr, 0, 0, &error));
    zip_error_fini(&error);
    if (!buffer) {
        return {};
    }
    // On failure the source is still owned by `buffer` and is freed on return.
    zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, nullptr);
    if (!archive) {
        return {};
    }
    zip_source_keep(buffer.get()); // the archive releases one reference when it closes
    // Copied into strings so all five parts share one entry type; like body and styles they must
    // outlive zip_close, because a source made with freep 0 only refers to the data.
    const std::string contentTypes = kContentTypes;
    const std::string packageRels = kPackageRels;
    const std::string documentRels = kDocumentRels;
    const std::pair<const char*, const std::string*> entries[] = {
        {"[Content_Types].xml", &contentTypes}, {"_rels/.rels", &packageRels},
        {"word/document.xml", &body},           {"word/_rels/document.xml.rels", &documentRels},
        {"word/styles.xml", &styles},
    };
    for (const auto& [name, data] : entries) {
        zip_source_t* src = zip_source_buffer(archive, data->data(), data->size(), 0);
        if (!src) {
            zip_discard(archive);
            return {};
        }
        // A failed add leaves the source with the caller, hence the explicit free.
        if (zip_file_add(archive, name, src, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(src);
            zip_discard(archive);
            return {};
        }
    }
    // A failed close leaves the archive open, so it still has to be discarded.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return {};
    }
    zip_stat_t st;
    // The buffer source now holds the whole archive; its size comes from stat, and a single read
    // must return all of it or the result is empty.
    if (zip_source_stat(buffer.get(), &st) != 0 || zip_source_open(buffer.get()) != 0) {
        return {};
    }
    std::string bytes(static_cast<size_t>(st.size), '\0');
    const zip_int64_t got = zip_source_read(buffer.get(), bytes.data(), st.size);
    zip_source_close(buffer.get());
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size) {
        return {};
    }
    return bytes;
}

int CAutoWord::Export() {
    try {
        // Returns 1 for an empty package, a failed write or an allocation failure.
        const std::string bytes = BuildDocument(text_);
        if (bytes.empty() || !WriteFileAtomically(path_, bytes.data(), bytes.size())) {
            return 1;
        }
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

} // namespace tsl
