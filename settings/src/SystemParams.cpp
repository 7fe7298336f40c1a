#include "settings/SystemParams.h"

#include "settings/IniFile.h"
#include "settings/Naming.h"
#include "settings/Paths.h"
#include "settings/SettingsTable.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tsl {

CSystemParams::CSystemParams() {
    // One default per key: the table's, as a first start reads them from an empty file.
    for (const SettingKey& key : SettingsTable()) {
        ReadSetting(key, *this, std::string());
    }
    saveFolder = rootFolder;
}

LocalTime CSystemParams::Now() const {
    return clock ? clock() : NowLocal();
}

bool CSystemParams::SetIniPath(const std::string& path) {
    iniPath = path;
    if (path.empty()) {
        return false;
    }
    if (!FolderExists(path)) {
        CreateParentFolders(path);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void CSystemParams::UseIniStore(std::shared_ptr<CIniFile> store) {
    store_ = std::move(store);
}

std::string CSystemParams::ReadKey(const std::string& section, const std::string& key) const {
    if (store_) {
        return store_->Get(section, key).value_or(std::string());
    }
    return ReadProfileString(iniPath, section, key);
}

bool CSystemParams::WriteKey(const std::string& section, const std::string& key,
                             const std::string& value) const {
    if (store_) {
        return store_->Set(section, key, value);
    }
    return WriteProfileString(iniPath, section, key, value);
}

bool CSystemParams::LoadSettings() {
    // One reading of the file serves every key (a file that cannot be read gives the defaults).
    // Loading never writes the file.
    CIniFile fileCopy;
    const CIniFile* ini = store_.get();
    if (!ini) {
        fileCopy.Load(iniPath);
        ini = &fileCopy;
    }
    for (const SettingKey& key : SettingsTable()) {
        ReadSetting(key, *this, ini->Get(key.section, key.key).value_or(std::string()));
    }
    return true;
}

bool CSystemParams::SaveSettingsWith(const KeyWriterFn& put) {
    // Reduced into 0..359 so that a view turned left (-90) comes back as 270.
    rotation = ((rotation % 360) + 360) % 360;
    // Keys of the chain (FOLDPATH through DEFORMATION, and ROTATION): after the first failed
    // write the rest of the chain is skipped. The others are always attempted. The result is
    // the last key's (CHANNELS) write.
    bool chain = true;
    bool last = false;
    for (const SettingKey& key : SettingsTable()) {
        const std::optional<std::string> value = key.write(*this);
        if (!value) {
            continue;
        }
        if (key.chained) {
            chain = chain && put(key.section, key.key, *value);
        } else {
            last = put(key.section, key.key, *value);
        }
    }
    return last;
}

bool CSystemParams::SaveSettings() {
    if (store_) {
        CIniFile* store = store_.get();
        return SaveSettingsWith([store](const std::string& s, const std::string& k,
                                        const std::string& v) { return store->Set(s, k, v); });
    }
    // All keys go into one copy of the file, which then replaces the file in one step.
    CIniFile ini;
    if (iniPath.empty() || ini.Load(iniPath) == CIniFile::LoadStatus::Unreadable) {
        return false;
    }
    bool channels = SaveSettingsWith([&ini](const std::string& s, const std::string& k,
                                            const std::string& v) { return ini.Set(s, k, v); });
    return ini.Save(iniPath) && channels;
}

bool CSystemParams::CreateSettingsFile() {
    // A first start: the file holds none of the settings yet (it may be new and empty, or hold
    // only other sections such as the device's).
    CIniFile current;
    const CIniFile* ini = store_.get();
    if (!ini) {
        if (iniPath.empty() || current.Load(iniPath) != CIniFile::LoadStatus::Ok) {
            return false;
        }
        ini = &current;
    }
    for (const SettingKey& key : SettingsTable()) {
        if (ini->Get(key.section, key.key)) {
            return true;
        }
    }
    return SaveSettings();
}

bool CSystemParams::UpdateSaveFolder() {
    const std::string day = DayShape(Now());
    saveFolder = dateFolder != 0 ? JoinPath(rootFolder, day) : rootFolder;
    return (FolderExists(rootFolder) || EnsureFolder(rootFolder)) &&
           (FolderExists(saveFolder) || EnsureFolder(saveFolder));
}

std::string CSystemParams::MakeOutputPath(const FreeNameProvider& askFreeName) const {
    std::string path;
    if (namingMode == NamingMode::PrefixIndex) {
        // The prefix obeys the rules of a free name: the file stays inside the output folder.
        if (!IsSafeFileName(prefix)) {
            return {};
        }
        path = JoinPath(saveFolder, prefix + IndexShape(index));
    } else if (namingMode == NamingMode::DateTime) {
        const LocalTime t = Now();
        path = JoinPath(saveFolder, DayShape(t) + TimeOfDayShape(t));
    } else {
        std::string name;
        if (!askFreeName || !askFreeName(name)) {
            return {};
        }
        // A typed name stays inside the output folder.
        if (!IsSafeFileName(name)) {
            return {};
        }
        path = JoinPath(saveFolder, name);
    }
    if (!FolderExists(saveFolder)) {
        CreateParentFolders(path);
    }
    return NextFreeBase(path);
}

std::string CSystemParams::MakeTempPath() const {
    const LocalTime t = Now();
    std::string path = JoinPath(saveFolder, "Tmp" + DayShape(t) + TimeOfDayShape(t));
    if (!FolderExists(saveFolder)) {
        CreateParentFolders(path);
    }
    return NextFreeBase(path);
}

std::string CSystemParams::BuildWatermarkText() const {
    const bool date = dateMark != 0;
    const bool custom = customMark != 0;
    if (date && custom) {
        return WatermarkTimeText(Now()) + " " + markText;
    }
    if (date) {
        return WatermarkTimeText(Now());
    }
    if (custom) {
        return markText;
    }
    return {};
}

} // namespace tsl
