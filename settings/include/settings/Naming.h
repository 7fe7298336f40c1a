#pragma once
// Output naming helpers: folders, name shapes, the prefix list and free names.
// Paths use '/'.

#include <functional>
#include <string>
#include <vector>

namespace tsl {

// A local calendar time (month 1-12).
struct LocalTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Source of the current local time; tests inject a fixed one.
using LocalTimeFn = std::function<LocalTime()>;
LocalTime NowLocal();

// "%04d%02d%02d", e.g. 20240314.
std::string DayShape(const LocalTime& t);
// "%02d%02d%02d", e.g. 093015.
std::string TimeOfDayShape(const LocalTime& t);
// "%05d": pads to five digits, never cuts (123456 stays 123456).
std::string IndexShape(int index);
// "%04d/%02d/%02d-%02d:%02d:%02d", the date watermark.
std::string WatermarkTimeText(const LocalTime& t);

// True when the path names an existing file or folder (one trailing '/' is ignored).
bool FolderExists(const std::string& path);
// Creates the folder and every missing folder above it; true when it exists afterwards.
bool EnsureFolder(const std::string& path);
// Creates every folder of the directory part of a file path; true when that folder exists
// afterwards (also true for a path without any '/').
bool CreateParentFolders(const std::string& filePath);
// a + '/' + b without doubling a trailing '/' of a.
std::string JoinPath(const std::string& folder, const std::string& name);

// Splits a prefix list at '|'; splitting stops at the first empty piece.
std::vector<std::string> SplitPrefixList(const std::string& list);

// True when `name` can stand as a file name inside the output folder: not empty, not "." or
// "..", no '/' and no NUL.
bool IsSafeFileName(const std::string& name);

// A capture never overwrites an earlier one. Returns `base` when no file named base + "." + ext
// or base + "_NN." + ext (any extension, any number of digits) exists in its folder; otherwise
// the first of base + "-1", base + "-2", ... for which none exists. "" when `base` is empty or
// no free name is found.
std::string NextFreeBase(const std::string& base);

// A base name held for one capture. While it is held, a hidden marker file ("." + name +
// ".tsl-name") in its folder makes NextFreeBase pass it by, so no other writer (another thread,
// the window beside the command line, a second program instance) picks the same name. Released
// (marker removed) when destroyed; the capture's own files keep the name taken from then on.
class CReservedBase {
public:
    CReservedBase() = default;
    ~CReservedBase();
    CReservedBase(CReservedBase&& other) noexcept;
    CReservedBase& operator=(CReservedBase&& other) noexcept;
    CReservedBase(const CReservedBase&) = delete;
    CReservedBase& operator=(const CReservedBase&) = delete;

    // The reserved base ("" when no free name was found).
    const std::string& Base() const { return base_; }
    bool Empty() const { return base_.empty(); }
    void Release();

private:
    friend CReservedBase ReserveFreeBase(const std::string& base);
    std::string base_;
    std::string marker_;
};

// NextFreeBase, taken atomically: the first free name from `base` on whose marker this call
// could create exclusively and that no other file has taken meanwhile. In a folder where no
// marker can be created (read-only, say) the result is NextFreeBase(base) without a marker: the
// writers then fail on their own.
CReservedBase ReserveFreeBase(const std::string& base);

// The running index after `index`: index + 1, held at the largest int instead of overflowing.
int NextIndex(int index);

} // namespace tsl
