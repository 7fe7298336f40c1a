#pragma once
// A small INI store with private-profile semantics.
//
// - Sections and keys are matched without regard to ASCII case; surrounding blanks of section
//   names, keys and values are ignored.
// - Every other line (comments, blank lines, junk) is kept in place when the file is written back.
// - With duplicate sections or keys the first one wins, for reading and for writing.
// - Values are at most kMaxValueChars characters (UTF-16 units, as a 260-unit buffer holds);
//   longer values are cut on reading and on writing, never in the middle of a character.
// - A value never puts a line break into the file: CR, LF and CR LF are each written as one blank;
//   a NUL ends the value.
// - Saving writes a temporary file beside the target and renames it into place, so a crash never
//   leaves a half-written file.

#include <optional>
#include <string>
#include <vector>

namespace tsl {

class CIniFile {
public:
    static constexpr size_t kMaxValueChars = 259;
    // Files larger than this are not read (they cannot be a settings file).
    static constexpr size_t kMaxFileBytes = 64u << 20;

    enum class LoadStatus { Ok, Missing, Unreadable };

    CIniFile() = default;

    // Replaces the contents with the file's. A missing file leaves the store empty (Missing);
    // a file that cannot be read or is too large leaves it empty (Unreadable).
    LoadStatus Load(const std::string& path);
    // Why the last Load gave Unreadable ("is larger than 64 MB", "cannot be read: ..."), or "".
    const std::string& Problem() const { return problem_; }
    // Replaces the contents with `text`.
    void Parse(const std::string& text);

    // The value of the first matching key of the first matching section, cut to
    // kMaxValueChars; nullopt when there is no such key.
    std::optional<std::string> Get(const std::string& section, const std::string& key) const;
    // Replaces the first matching key's value, or adds the key at the end of the first matching
    // section, or adds the section at the end. False (nothing changed) when the section or key
    // name is empty or cannot be written as one line ("]" in a section, "=" in a key, line
    // breaks, NUL).
    bool Set(const std::string& section, const std::string& key, const std::string& value);

    std::string Text() const;
    // Atomic write: temporary file in the target folder, then rename. The target's permissions
    // are kept; a symbolic link is followed. A target we may not write (no write permission, or
    // read-only for everybody) is never replaced: false.
    bool Save(const std::string& path) const;

    bool Empty() const { return lines_.empty(); }

    // The form a value takes in the file: line breaks replaced, cut at NUL and at
    // kMaxValueChars.
    static std::string CleanValue(const std::string& value);
    // `text` cut to at most `maxUnits` UTF-16 units without splitting a character.
    static std::string CutToUnits(const std::string& text, size_t maxUnits);

private:
    // Index of the first line of the first matching section's header, or -1.
    long FindSection(const std::string& section) const;

    std::vector<std::string> lines_;
    bool crlf_ = false;
    bool bom_ = false;
    bool finalNewline_ = true;
    std::string problem_;
};

// Private-profile style access to a file: every call reads the file; a write rewrites it
// atomically. A missing file reads as empty and is created by the first write.
std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key);
bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value);

} // namespace tsl
