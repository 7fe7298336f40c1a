/*
 * Builds the text pieces of capture names (a day stamp, a time stamp, a zero-padded index and a
 * watermark timestamp), creates the folders on the way to a path, and finds a capture name that no
 * file in its folder uses yet. NextFreeBase reads the folder once, collecting entries that start
 * with the stem or with a dot and the stem, then tries stem, stem-1, stem-2 and so on until one
 * has neither a belonging file nor a hidden marker. ReserveFreeBase claims such a name by creating
 * its marker exclusively, checks the folder again, and returns the name in a CReservedBase. While
 * that object holds the marker, later searches in the same folder pass the name by; its Release or
 * destructor deletes the marker.
 */
#include "settings/Naming.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace tsl {

// Uses localtime_r so that no static buffer is shared between threads; tm_year counts from 1900
// and tm_mon counts from 0, so both fields are shifted here, for example tm_mon 0 becomes month 1.
LocalTime NowLocal() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    LocalTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    return t;
}

std::string DayShape(const LocalTime& t) {
    char buf[64];
    // Eight digits with no separators, for file and folder names; month 3 and day 7 come out as 03
    // and 07.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", t.year, t.month, t.day);
    return buf;
}

std::string TimeOfDayShape(const LocalTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.hour, t.minute, t.second);
    return buf;
}

std::string IndexShape(int index) {
    char buf[32];
    // Pads to five digits, so 42 becomes "00042"; a wider value such as 123456 prints in full, so
    // names stop sorting by text past 99999.
    std::snprintf(buf, sizeof buf, "%05d", index);
    return buf;
}

std::string WatermarkTimeText(const LocalTime& t) {
    char buf[96];
    // Slashes and colons make this text unusable in a file name; it is only for drawing on the
    // image.
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d-%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return buf;
}

namespace {

// Unlike FolderExists, this is true only for a directory, not for a regular file at the same path.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Drops one trailing slash unless the path is just "/", so "a/b/" is checked as "a/b". Any
// existing entry counts, so a regular file at the path also gives true; an empty path gives false.
bool FolderExists(const std::string& path) {
    std::string p = path;
    if (p.size() > 1 && p.back() == '/') {
        p.pop_back();
    }
    if (p.empty()) {
        return false;
    }
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

bool EnsureFolder(const std::string& path) {
    if (FolderExists(path)) {
        return true;
    }
    if (path.empty()) {
        return false;
    }
    // Create each folder on the way; failures are ignored (the folder may exist already).
    for (size_t i = 1; i < path.size(); ++i) {
        // A slash after a non-slash ends a component, so "a//b/c" calls mkdir on "a" once and on
        // "a//b"; starting at 1 skips the empty name before a leading "/".
        if (path[i] == '/' && path[i - 1] != '/') {
            ::mkdir(path.substr(0, i).c_str(), 0777);
        }
    }
    ::mkdir(path.c_str(), 0777);
    // The mkdir results are ignored above, so only this final look decides success.
    return FolderExists(path);
}

// A path with no slash names a file in the working folder, so there is nothing to create. For
// "a/b/c.jpg" the folder is "a/b/" and the loop creates "a" and then "a/b", in that order.
bool CreateParentFolders(const std::string& filePath) {
    size_t slash = filePath.rfind('/');
    if (slash == std::string::npos) {
        return true;
    }
    std::string folder = filePath.substr(0, slash + 1);
    if (IsFolder(folder)) {
        return true;
    }
    for (size_t i = 1; i < folder.size(); ++i) {
        if (folder[i] != '/' || folder[i - 1] == '/') {
            continue;
        }
        std::string part = folder.substr(0, i);
        if (IsFolder(part)) {
            continue;
        }
        // A failed mkdir is still fine when the folder now exists, for instance because another
        // process made it in the meantime.
        if (::mkdir(part.c_str(), 0777) != 0 && !IsFolder(part)) {
            return false;
        }
    }
    return IsFolder(folder);
}

// An empty folder yields the bare name, and a folder that already ends in '/' gets no second
// slash.
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) {
        return name;
    }
    if (folder.back() == '/') {
        return folder + name;
    }
    return folder + "/" + name;
}

// Stops at the first empty piece, so "A||B" yields only "A", "A|" yields "A", and "" or "|A"
// yields nothing.
std::vector<std::string> SplitPrefixList(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t bar = list.find('|', start);
        std::string piece =
            list.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (piece.empty()) {
            break;
        }
        out.push_back(std::move(piece));
        if (bar == std::string::npos) {
            break;
        }
        start = bar + 1;
    }
    return out;
}

// Rejects empty names, "." and "..", any '/', and an embedded NUL, which a std::string can hold
// but a C path would cut short.
bool IsSafeFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

namespace {

constexpr const char* kMarkerSuffix = ".tsl-name";

// The hidden file that holds `stem` for a capture being written.
std::string MarkerName(const std::string& stem) {
    // For stem "scan" this is ".scan.tsl-name"; the leading dot hides the file from plain
    // listings.
    return "." + stem + kMarkerSuffix;
}

// Does a file called `entry` belong to the capture named `stem`: stem itself, stem + "." + ext,
// or stem + "_" + digits + "." + ext?
bool BelongsTo(const std::string& entry, const std::string& stem) {
    // With stem "scan", "scan_003.jpg" belongs but "scan_.jpg" does not (no digits), and neither
    // do "scan-1.jpg" or "scanner.jpg". An entry shorter than the stem compares unequal here.
    if (entry.compare(0, stem.size(), stem) != 0) {
        return false;
    }
    if (entry.size() == stem.size()) {
        return true;
    }
    const char next = entry[stem.size()];
    if (next == '.') {
        return true;
    }
    if (next != '_') {
        return false;
    }
    size_t i = stem.size() + 1;
    size_t digits = 0;
    while (i < entry.size() && entry[i] >= '0' && entry[i] <= '9') {
        ++i;
        ++digits;
    }
    // The digits must be followed by the end of the name or by a dot.
    return digits > 0 && (i == entry.size() || entry[i] == '.');
}

} // namespace

// A name with no slash is looked up in ".", and "/x" is looked up in "/". A base ending in '/' has
// an empty stem and is returned unchanged. After 999999 taken candidates the result is empty.
std::string NextFreeBase(const std::string& base) {
    if (base.empty()) {
        return {};
    }
    size_t slash = base.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : base.substr(0, slash);
    if (folder.empty()) {
        folder = "/";
    }
    const std::string stem = slash == std::string::npos ? base : base.substr(slash + 1);
    if (stem.empty()) {
        return base;
    }
    std::vector<std::string> related;
    // A folder that cannot be opened yields no related entries, so the first candidate counts as
    // free.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string n = e->d_name;
            // Every candidate stem-k starts with the stem, so this one pass also covers all later
            // candidates; the dot form catches the hidden markers.
            if (n.compare(0, stem.size(), stem) == 0 ||
                (n.size() > stem.size() && n[0] == '.' && n.compare(1, stem.size(), stem) == 0)) {
                related.push_back(std::move(n));
            }
        }
        ::closedir(dir);
    }
    auto taken = [&related](const std::string& s) {
        const std::string marker = MarkerName(s);
        for (const auto& n : related) {
            if (n == marker || BelongsTo(n, s)) {
                return true;
            }
        }
        return false;
    };
    if (!taken(stem)) {
        return base;
    }
    // The folder part, keeping its trailing slash, so the returned name stays in the same folder
    // as base.
    const std::string head = base.substr(0, base.size() - stem.size());
    for (int k = 1; k < 1000000; ++k) {
        std::string candidate = stem + "-" + std::to_string(k);
        if (!taken(candidate)) {
            return head + candidate;
        }
    }
    return {};
}

namespace {

// Is a file other than the marker of `stem` in `folder` one of the capture named `stem`?
bool TakenBesidesMarker(const std::string& folder, const std::string& stem) {
    // The marker of stem starts with a dot rather than with stem, so BelongsTo never counts it
    // here.
    bool taken = false;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            if (BelongsTo(e->d_name, stem)) {
                taken = true;
                break;
            }
        }
        ::closedir(dir);
    }
    return taken;
}

} // namespace

// Destroying a holder deletes its marker, which frees the name for other writers.
CReservedBase::~CReservedBase() {
    Release();
}

// The source is cleared so that only one object deletes the marker.
CReservedBase::CReservedBase(CReservedBase&& other) noexcept
    : base_(std::move(other.base_)), marker_(std::move(other.marker_)) {
    other.base_.clear();
    other.marker_.clear();
}

CReservedBase& CReservedBase::operator=(CReservedBase&& other) noexcept {
    if (this != &other) {
        // The marker this object already holds is deleted before it takes over the other object's
        // marker.
        Release();
        base_ = std::move(other.base_);
        marker_ = std::move(other.marker_);
        other.base_.clear();
        other.marker_.clear();
    }
    return *this;
}

// Also clears base_, so a released object holds no name at all.
void CReservedBase::Release() {
    if (!marker_.empty()) {
        ::unlink(marker_.c_str());
        marker_.clear();
    }
    base_.clear();
}

// Returns an empty base when no free name is found or after 100000 lost races. A base without a
// marker is returned when the marker cannot be created for any reason other than EEXIST.
CReservedBase ReserveFreeBase(const std::string& base) {
    CReservedBase reserved;
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const std::string name = NextFreeBase(base);
        if (name.empty()) {
            return reserved;
        }
        const size_t slash = name.rfind('/');
        const std::string folder = slash == std::string::npos
                                       ? std::string(".")
                                       : (slash == 0 ? std::string("/") : name.substr(0, slash));
        const std::string stem = slash == std::string::npos ? name : name.substr(slash + 1);
        const std::string marker =
            (slash == std::string::npos ? std::string() : name.substr(0, slash + 1)) +
            MarkerName(stem);
        // O_EXCL makes the create fail if the marker already exists, so only one caller can win a
        // given name; 0600 limits the marker to its owner.
        const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue; // another writer holds it: the next look passes it by
            }
            reserved.base_ = name; // no marker possible here
            return reserved;
        }
        ::close(fd);
        if (TakenBesidesMarker(folder, stem)) {
            // A writer finished with this name between the look and the marker.
            ::unlink(marker.c_str());
            continue;
        }
        reserved.base_ = name;
        reserved.marker_ = marker;
        return reserved;
    }
    return reserved;
}

// Stops at INT_MAX instead of overflowing, so the last index repeats.
int NextIndex(int index) {
    return index < std::numeric_limits<int>::max() ? index + 1 : index;
}

} // namespace tsl
