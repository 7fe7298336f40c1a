#pragma once
// Word export of recognised text: a WordprocessingML package (the Word document format) with one
// bold paragraph per text line in the font "Noto Serif CJK SC" (also as the East Asian font, so
// readers on systems without it map it to their default Song-style face), written at the job's
// output path.
//
// The document is built in memory, written to a temporary file in the target folder and renamed
// into place; an existing file is never replaced and a failed export leaves nothing behind.

#include <string>

namespace tsl {

class CAutoWord {
public:
    CAutoWord() = default;
    virtual ~CAutoWord() = default;

    void SetDocumentPath(const std::string& path) { path_ = path; }
    // UTF-8 text; "\r\n", "\n" or "\r" separate lines.
    void SetText(const std::string& text) { text_ = text; }
    const std::string& DocumentPath() const { return path_; }

    // 0 when the document was written, 1 when it could not be written (nothing is left then).
    int Export();

    // The document package as bytes (empty on failure); used by Export.
    static std::string BuildDocument(const std::string& text);
    // XML text content escaping; drops bytes that are not allowed in XML 1.0 text.
    static std::string EscapeXml(const std::string& text);

private:
    std::string path_;
    std::string text_;
};


} // namespace tsl
