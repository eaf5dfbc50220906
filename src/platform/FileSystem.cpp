#include "platform/FileSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/Text.h"

namespace voz {

std::string OsPath(std::string_view ansiPath) { return AnsiToUtf8(ansiPath); }

std::string PathJoin(std::string_view directory, std::string_view name) {
    std::string out(directory);
    if (!out.empty() && out.back() != kPathSeparator && !name.empty() &&
        name.front() != kPathSeparator) {
        out.push_back(kPathSeparator);
    }
    if (!out.empty() && out.back() == kPathSeparator && !name.empty() &&
        name.front() == kPathSeparator) {
        name.remove_prefix(1);
    }
    out.append(name);
    return out;
}

std::string FullPath(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(OsPath(path)), ec);
    if (ec) {
        return std::string(path);
    }
    return Utf8ToAnsi(p.lexically_normal().string());
}

bool PathExists(std::string_view path) {
    struct stat st;
    return !path.empty() && ::stat(OsPath(path).c_str(), &st) == 0;
}

bool IsDirectory(std::string_view path) {
    struct stat st;
    return !path.empty() && ::stat(OsPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SetFileAttributesNormal(std::string_view path) {
    struct stat st;
    std::string os = OsPath(path);
    if (::stat(os.c_str(), &st) != 0) {
        return false;
    }
    return ::chmod(os.c_str(), st.st_mode | S_IRUSR | S_IWUSR) == 0;
}

bool DeleteFileAnsi(std::string_view path) { return ::unlink(OsPath(path).c_str()) == 0; }

bool CreateDirectoryAnsi(std::string_view path) {
    return ::mkdir(OsPath(path).c_str(), 0777) == 0;
}

}  // namespace voz
