#pragma once
// The one description of every stored setting: section and key, the field of the record, the
// default, the reading rule and the values kept. Loading, saving, `tessalune-cli process --set`
// and `tessalune-cli settings` all go through this table; nothing else spells a key.
//
// Reading. A value counts as absent when it is empty; an absent value reads as the key's default
// (a rectangle keeps its current value). Numbers take the leading integer (blanks and a sign
// accepted, no digits gives 0). Switch words are compared exactly, case included. A number outside
// its range is brought into it; a mode that is none of its values becomes the default.

#include <optional>
#include <string>
#include <vector>

namespace tsl {

class CSystemParams;

// The largest capture width or height a settings file may ask for.
constexpr int kMaxCaptureSide = 16384;

enum class ReadingRule {
    Number,    // leading integer, clamped into the range
    Switch,    // on/off words, written as the key's own words ("TRUE"/"FALSE" or "true"/"false")
    Text,      // the text as stored
    Rectangle, // "left,top,right,bottom"
    Mode,      // one of a list of values; anything else is the default
};

struct SettingKey {
    const char* section;
    const char* key;
    ReadingRule rule;
    // Part of the write chain: once a write of the chain fails, the rest of the chain is skipped.
    // The other keys are always attempted.
    bool chained;
    // The values a read keeps and what becomes of the others, in words.
    const char* range;
    // The default as stored; nullptr for FILE/FOLDPATH, whose default is the user's output
    // folder (DefaultRootFolder).
    const char* defaultValue;
    // Sets the field from the stored text (already replaced by the default when absent).
    void (*read)(CSystemParams& params, const std::string& text);
    // The text to store; nullopt when the key is not written (a colour mode that is none of
    // the three).
    std::optional<std::string> (*write)(const CSystemParams& params);
};

// Every stored key, in the order they are written.
const std::vector<SettingKey>& SettingsTable();

// The entry of section/key (matched without regard to ASCII case, as the file does); nullptr
// for a key that is not stored.
const SettingKey* FindSetting(const std::string& section, const std::string& key);

// The default of the key as stored.
std::string DefaultText(const SettingKey& key);

// Applies `stored` (empty: absent) to the record by the key's reading rule and range.
void ReadSetting(const SettingKey& key, CSystemParams& params, const std::string& stored);

// True when `text` is a value the key keeps as it is (in its range, in the form it is written);
// otherwise false with `why` saying what the key takes. An empty text (absent) is accepted.
bool AcceptsSetting(const SettingKey& key, const std::string& text, std::string& why);

// Leading-integer parse: leading blanks and a sign accepted, stops at the first non-digit, no
// digits gives 0; values beyond the int range are clamped.
int LeadingInt(const std::string& text);

} // namespace tsl
