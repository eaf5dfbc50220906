// The temporary directory of the Windows build: the one the system gives the user
// (GetTempPathW), which lies in the user's own profile and is not shared with other users.
#include "platform/TempDir.h"

#include <windows.h>

#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace voz {
namespace {

std::string SystemTempDirectory() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    std::string path = WideToAnsi(std::wstring_view(buffer, length));
    if (!IsDirectory(path)) {
        return {};
    }
    return PathJoin(path, "");  // ends with a separator, as the system gives it
}

}  // namespace

bool EnsurePrivateDirectory(const std::string& path) {
    return IsDirectory(path);
}

const std::string& PrivateTempDirectory() {
    static const std::string dir = SystemTempDirectory();
    return dir;
}

}  // namespace voz
