/*
 * Implements the INI store as a vector of raw text lines plus three remembered format flags: a
 * leading byte-order mark, CR LF line ends (judged from the first line only) and whether the last
 * line ended with a newline. Load and Parse fill the lines, Get and Set find sections and keys by
 * scanning them with the trimmed, ASCII-case-insensitive helpers, and Text and Save rebuild the
 * file from the lines and the flags, so untouched lines come back byte for byte. Values pass
 * through CleanValue and CutToUnits when written, and through a NUL cut and CutToUnits when read.
 * The free profile functions load, change and save within one call and keep no state between
 * calls.
 */
#include "settings/IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tsl {

namespace {

bool IsBlank(char c) {
    // '\n' is absent because Parse already splits lines at it; '\r' is included so a stray CR
    // inside a line is trimmed as well.
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string Trim(const std::string& s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b])) {
        ++b;
    }
    while (e > b && IsBlank(s[e - 1])) {
        --e;
    }
    return s.substr(b, e - b);
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// Only ASCII letters fold; bytes from 0x80 up, and so any UTF-8 text, must match exactly.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The section name of a header line, or nullopt when the line is not a header.
std::optional<std::string> SectionOf(const std::string& line) {
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) {
        ++first;
    }
    if (first == line.size() || line[first] != '[') {
        return std::nullopt;
    }
    std::string t = Trim(line);
    size_t close = t.find(']');
    // The name runs from '[' to the first ']', trimmed, and anything after ']' is ignored. A line
    // without ']' takes the rest of the trimmed line as the name.
    return Trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
}

// Splits a key line into trimmed key and value; false for comments and lines without '='.
bool SplitKeyLine(const std::string& line, std::string& key, std::string& value) {
    // The first '=' splits the line, so a value may itself contain '='. A key starting with ';'
    // marks a comment line.
    size_t eq = line.find('=');
    if (eq == std::string::npos) {
        return false;
    }
    std::string k = Trim(line.substr(0, eq));
    if (k.empty() || k[0] == ';') {
        return false;
    }
    key = std::move(k);
    value = Trim(line.substr(eq + 1));
    return true;
}

bool HasLineBreakOrNul(const std::string& s) {
    // The explicit length 3 keeps the NUL in the set; a plain literal would stop before it.
    return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

} // namespace

// Counts UTF-16 units: a valid 2- or 3-byte sequence costs 1 unit, a valid 4-byte sequence costs 2
// (a surrogate pair). With maxUnits 259, 258 ASCII bytes followed by a 4-byte character would need
// 260, so the cut falls after byte 258.
std::string CIniFile::CutToUnits(const std::string& text, size_t maxUnits) {
    size_t units = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t len = 1;
        size_t need = 1;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            need = 2;
        }
        if (len > 1) {
            bool ok = i + len <= n;
            for (size_t k = 1; ok && k < len; ++k) {
                ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
            }
            // Covers a lead byte whose sequence is truncated or has a non-continuation byte, as
            // well as bytes that are no lead byte at all (0x80-0xC1, 0xF5-0xFF).
            if (!ok) { // a stray byte counts as one character of its own
                len = 1;
                need = 1;
            }
        }
        if (units + need > maxUnits) {
            break;
        }
        units += need;
        i += len;
    }
    return text.substr(0, i);
}

std::string CIniFile::CleanValue(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\0') {
            break;
        }
        if (c == '\r') {
            if (i + 1 < value.size() && value[i + 1] == '\n') {
                // CR LF becomes one blank, while LF CR is two breaks and becomes two blanks.
                ++i;
            }
            out.push_back(' ');
        } else if (c == '\n') {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return CutToUnits(out, kMaxValueChars);
}

void CIniFile::Parse(const std::string& text) {
    lines_.clear();
    crlf_ = false;
    finalNewline_ = true;
    // A byte-order mark (left by some editors) is kept but is no part of the first line.
    bom_ = text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    size_t start = bom_ ? 3 : 0;
    bool first = true;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines_.push_back(text.substr(start));
            // Remembering the missing final newline lets Text write the file back without adding
            // one.
            finalNewline_ = false;
            break;
        }
        std::string line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
            if (first) {
                // Only the first line decides the line-end style for the whole file when it is
                // written.
                crlf_ = true;
            }
        }
        first = false;
        lines_.push_back(std::move(line));
        start = nl + 1;
    }
}

CIniFile::LoadStatus CIniFile::Load(const std::string& path) {
    // Clearing first means every non-Ok return leaves the store empty.
    Parse({});
    problem_.clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // ENOTDIR means a path component is a file, which counts as missing, like a plain ENOENT.
        if (errno == ENOENT || errno == ENOTDIR) {
            return LoadStatus::Missing;
        }
        problem_ = std::string("cannot be read: ") + std::strerror(errno);
        return LoadStatus::Unreadable;
    }
    if (!S_ISREG(st.st_mode)) {
        problem_ = "is not a regular file";
        return LoadStatus::Unreadable;
    }
    if (static_cast<unsigned long long>(st.st_size) > kMaxFileBytes) {
        problem_ = "is larger than " + std::to_string(kMaxFileBytes >> 20) + " MB";
        return LoadStatus::Unreadable;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        // The file can vanish between stat and fopen; that still counts as Missing.
        if (errno == ENOENT) {
            return LoadStatus::Missing;
        }
        problem_ = std::string("cannot be read: ") + std::strerror(errno);
        return LoadStatus::Unreadable;
    }
    std::string text;
    char buf[65536];
    size_t got = 0;
    bool ok = true;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, got);
        // The file may have grown since stat, so the size is checked again while reading.
        if (text.size() > kMaxFileBytes) {
            ok = false;
            break;
        }
    }
    if (std::ferror(f)) {
        ok = false;
    }
    std::fclose(f);
    if (!ok) {
        problem_ = text.size() > kMaxFileBytes
                       ? "is larger than " + std::to_string(kMaxFileBytes >> 20) + " MB"
                       : std::string("cannot be read");
        return LoadStatus::Unreadable;
    }
    Parse(text);
    return LoadStatus::Ok;
}

long CIniFile::FindSection(const std::string& section) const {
    const std::string wanted = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        auto name = SectionOf(lines_[i]);
        if (name && SameName(*name, wanted)) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

std::optional<std::string> CIniFile::Get(const std::string& section, const std::string& key) const {
    // Only the first matching section is searched, so keys in a later section of the same name are
    // never read.
    long s = FindSection(section);
    if (s < 0) {
        return std::nullopt;
    }
    const std::string wanted = Trim(key);
    std::string k;
    std::string v;
    for (size_t i = static_cast<size_t>(s) + 1; i < lines_.size(); ++i) {
        if (SectionOf(lines_[i])) {
            break;
        }
        if (SplitKeyLine(lines_[i], k, v) && SameName(k, wanted)) {
            // A NUL can only come from the file's bytes; the value ends there, as CleanValue does
            // on writing.
            size_t nul = v.find('\0');
            if (nul != std::string::npos) {
                v.resize(nul);
            }
            return CutToUnits(v, kMaxValueChars);
        }
    }
    return std::nullopt;
}

bool CIniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
    const std::string sec = Trim(section);
    const std::string k = Trim(key);
    if (sec.empty() || k.empty() || HasLineBreakOrNul(sec) || HasLineBreakOrNul(k) ||
        sec.find(']') != std::string::npos || k.find('=') != std::string::npos || k[0] == '[' ||
        k[0] == ';') {
        return false;
    }
    const std::string v = CleanValue(value);
    long s = FindSection(sec);
    if (s < 0) {
        lines_.push_back("[" + sec + "]");
        lines_.push_back(k + "=" + v);
        return true;
    }
    size_t lastContent = static_cast<size_t>(s);
    size_t i = static_cast<size_t>(s) + 1;
    std::string lk;
    std::string lv;
    for (; i < lines_.size(); ++i) {
        if (SectionOf(lines_[i])) {
            break;
        }
        if (SplitKeyLine(lines_[i], lk, lv) && SameName(lk, k)) {
            // Rewrites the line with the file's own spelling of the key but drops the blanks
            // around '='.
            lines_[i] = lk + "=" + v;
            return true;
        }
        if (!Trim(lines_[i]).empty()) {
            // Comments count as content; blank lines do not, so blank lines before the next header
            // stay below the new key.
            lastContent = i;
        }
    }
    // For the lines "[A]", "x=1", "", "[B]", lastContent is 1 and the new key goes in at index 2,
    // above the blank line.
    lines_.insert(lines_.begin() + static_cast<long>(lastContent) + 1, k + "=" + v);
    return true;
}

std::string CIniFile::Text() const {
    const char* eol = crlf_ ? "\r\n" : "\n";
    std::string out = bom_ ? "\xEF\xBB\xBF" : "";
    for (size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i];
        if (i + 1 < lines_.size() || finalNewline_) {
            out += eol;
        }
    }
    return out;
}

bool CIniFile::Save(const std::string& path) const {
    if (path.empty()) {
        return false;
    }
    std::string target = path;
    struct stat lst {};
    // realpath resolves the link so the rename replaces the file it points to, not the link; a
    // dangling link makes realpath fail and Save returns false.
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char resolved[PATH_MAX];
        if (!::realpath(path.c_str(), resolved)) {
            return false;
        }
        target = resolved;
    }
    // A new file gets 0644 and an existing one keeps its own mode; fchmod below applies it without
    // the umask.
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            return false;
        }
        // A file we may not write is never replaced (renaming over it would bypass its mode).
        if ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
            return false;
        }
        mode = st.st_mode & 07777;
    }
    size_t slash = target.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    if (folder.empty()) {
        // A target such as "/x" leaves an empty folder part, which means the root.
        folder = "/";
    }
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary file lies in the same folder, so the rename stays within one filesystem and
    // replaces the target in one step.
    std::string tmpl = folder + "/." + base + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        return false;
    }
    const std::string text = Text();
    bool ok = true;
    size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write counts as failure, which keeps the loop from spinning.
        ok = w > 0;
        if (ok) {
            done += static_cast<size_t>(w);
        }
    }
    ok = ok && ::fchmod(fd, mode) == 0;
    // Flushing to disk before the rename means the renamed file already holds its full contents.
    ok = ok && ::fsync(fd) == 0;
    // close runs even after an earlier failure, so the descriptor is never leaked.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(name.data(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(name.data());
    }
    return ok;
}

std::string ReadProfileString(const std::string& path, const std::string& section,
                              const std::string& key) {
    CIniFile ini;
    // The status is ignored: on Missing or Unreadable the store is empty and Get yields "".
    ini.Load(path);
    return ini.Get(section, key).value_or(std::string());
}

bool WriteProfileString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value) {
    CIniFile ini;
    // Missing goes on with an empty store, so the first write creates the file. Unreadable
    // refuses, so a file that could not be read is never replaced by a one-key file.
    if (ini.Load(path) == CIniFile::LoadStatus::Unreadable) {
        return false;
    }
    return ini.Set(section, key, value) && ini.Save(path);
}

} // namespace tsl
