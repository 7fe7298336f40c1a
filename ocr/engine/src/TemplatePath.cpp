// Where the recognition template lies: beside the program, in the data folders, or where the
// package installed it.

#include "ocr/OCREngine.h"

#include "core/DataFiles.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace tsl {

std::string ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        return {};
    }
    return exe.parent_path().string() + "/";
}

std::string DefaultTemplatePath() {
    const std::string found = FindDataFile(kTemplateFileName);
    if (!found.empty()) {
        return found;
    }
#ifdef TSL_INSTALL_DATADIR
    std::error_code ec;
    const std::string data = std::string(TSL_INSTALL_DATADIR) + "/" + kTemplateFileName;
    if (std::filesystem::is_regular_file(data, ec)) {
        return data;
    }
#endif
    return {};
}

} // namespace tsl
