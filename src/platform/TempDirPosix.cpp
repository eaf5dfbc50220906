// The private temporary directory over POSIX calls (the Linux build).
#include "platform/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace voz {
namespace {

bool IsPrivateDirectory(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        return false;
    }
    return true;
}

std::string MakePrivateDirectory() {
    const char* env = std::getenv("TMPDIR");
    std::string base = (env && *env) ? env : "/tmp";
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    std::string dir = base + "/vozudevuz-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    if (!IsPrivateDirectory(dir)) {
        // Someone else's, a link, or loosely shared: a fresh directory of our own instead, and
        // nothing at all when not even that can be made.
        std::string pattern = dir + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr || !IsPrivateDirectory(pattern)) {
            return {};
        }
        dir = pattern;
    }
    return Utf8ToAnsi(dir) + "/";
}

}  // namespace

bool EnsurePrivateDirectory(const std::string& path) {
    std::string os = OsPath(path);
    while (os.size() > 1 && os.back() == '/') {
        os.pop_back();
    }
    return IsPrivateDirectory(os);
}

const std::string& PrivateTempDirectory() {
    static const std::string dir = MakePrivateDirectory();
    return dir;
}

}  // namespace voz
