#include "batch/BatchCommon.h"

#include "core/AtomicFile.h"
#include "settings/Naming.h"

#include <QMessageBox>

#include <cerrno>
#include <unistd.h>

namespace tsl {

void CBoxNotifier::Message(const std::string& text, const std::string& caption) {
    QMessageBox::warning(parent_, QUtf8(caption), QUtf8(text));
}

std::string FreeTargetName(const std::string& path) {
    if (path.empty())
        return {};
    const size_t slash = path.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot <= start)
        return PathExists(path) ? NextFreeBase(path) : path;
    if (!PathExists(path)) {
        // NextFreeBase also steps over names that other captures of this base use
        return path;
    }
    const std::string base = NextFreeBase(path.substr(0, dot));
    return base.empty() ? std::string() : base + path.substr(dot);
}

bool RemovePageFile(const std::string& path) {
    return path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

} // namespace tsl
