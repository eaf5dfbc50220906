/*
 * Sets up, once per process, a per-user temporary directory under $TMPDIR or /tmp. The shared name
 * is used when lstat shows it is a real directory owned by this user; others' access is narrowed
 * to 0700; otherwise a mkdtemp directory is tried.
 */
#include "platform/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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
    // Trailing slashes are stripped but a lone "/" is kept, so the result never has a doubled
    // separator.
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    std::string dir = base + "/vozudevuz-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    if (!IsPrivateDirectory(dir)) {
        std::string pattern = dir + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            dir = pattern;
        }
    }
    return Utf8ToAnsi(dir) + "/";
}

}  // namespace

const std::string& PrivateTempDirectory() {
    // The function-local static is initialised once and thread-safely, so the directory is made on
    // the first call only.
    static const std::string dir = MakePrivateDirectory();
    return dir;
}

}  // namespace voz
