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

} // namespace tsl
