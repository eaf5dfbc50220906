/*
 * Creates scratch files and directories for tests under the private temporary directory, and
 * removes each one when the object that made it ends. Every path is made unique by the process id
 * and by a counter that all callers in the process share. TempFile writes its bytes when it is
 * built. TempDirectory starts empty and, when it ends, first gives its owner full permissions and
 * then removes it with everything below it.
 */
#pragma once

// Test files under the private temporary directory, with names unique to this process and
// removed when the object goes.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TempDir.h"

namespace voztest {

// The counter is static and atomic, so concurrent callers in one process each get a different
// suffix; e.g. stem "test" in process 4242 gives the directory followed by "test-4242-0", then
// "test-4242-1".
inline std::string UniqueTempPath(std::string_view stem) {
    static std::atomic<unsigned> counter{0};
    return voz::PrivateTempDirectory() + std::string(stem) + "-" + std::to_string(::getpid()) +
           "-" + std::to_string(counter.fetch_add(1));
}

inline void WriteBytes(const std::string& path, std::string_view bytes) {
    // Truncating replaces anything already at the path; a file that cannot be opened is not
    // reported here.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file holding the given bytes.
class TempFile {
public:
    explicit TempFile(std::string_view bytes, std::string_view stem = "test")
        : m_path(UniqueTempPath(stem) + ".xml") {
        WriteBytes(m_path, bytes);
    }
    ~TempFile() {
        // The error code keeps the destructor from throwing; a failed removal is ignored.
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// An empty directory, removed with its contents.
class TempDirectory {
public:
    explicit TempDirectory(std::string_view stem = "dir") : m_path(UniqueTempPath(stem)) {
        std::filesystem::create_directory(m_path);
    }
    ~TempDirectory() {
        std::error_code ec;
        // Adds owner read, write and execute to the directory so that its contents can be removed
        // even after its permissions were narrowed.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(std::string_view name) const { return m_path + "/" + std::string(name); }
    // The names of the directory's entries, sorted.
    std::string Listing() const {
        // Each name is followed by ';', e.g. "a.xml;b.xml;"; an empty directory gives an empty
        // string.
        std::string names;
        std::vector<std::string> all;
        for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
            all.push_back(entry.path().filename().string());
        }
        // Sorting gives a fixed order, since directory_iterator visits entries in no set order.
        std::sort(all.begin(), all.end());
        for (const auto& name : all) {
            names += name + ";";
        }
        return names;
    }

private:
    std::string m_path;
};

}  // namespace voztest
