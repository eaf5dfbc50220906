/*
 * Makes and removes the temporary files and directories of tests. UniqueTempPath joins the private
 * temporary directory, a stem, the process id and a process-wide counter. TempFile and
 * TempDirectory take such a path and delete what they made in their destructors, ignoring errors.
 * On POSIX, CProcessTmpdir points TMPDIR at a fresh directory for its lifetime.
 */
#include "support/TempFiles.h"

#if !defined(_WIN32)
#include <stdlib.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/Process.h"
#include "platform/TempDir.h"
#include "support/Files.h"

namespace voztest {

namespace {

// Owner rights are added to the top directory first, because a test may have taken them away, and
// remove_all could not empty it without them; ec keeps both calls from throwing.
void RemoveTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
}

}  // namespace

std::string UniqueTempPath(std::string_view stem) {
    // fetch_add gives each call its own number even across threads, e.g. stem "dir" in process
    // 4321 yields "...dir-4321-0", then "-1".
    static std::atomic<unsigned> counter{0};
    return voz::PrivateTempDirectory() + std::string(stem) + "-" +
           std::to_string(voz::CurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1));
}

TempFile::TempFile(std::string_view bytes, std::string_view stem)
    : path_(UniqueTempPath(stem) + ".xml") {
    WriteBytes(path_, bytes);
}

TempFile::~TempFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

TempDirectory::TempDirectory(std::string_view stem) : path_(UniqueTempPath(stem)) {
    std::filesystem::create_directory(path_);
}

TempDirectory::~TempDirectory() {
    RemoveTree(path_);
}

std::string TempDirectory::Listing() const {
    return ListDirectory(path_);
}

#if !defined(_WIN32)
CProcessTmpdir::CProcessTmpdir() {
    if (const char* parent = std::getenv("TMPDIR"); parent != nullptr) {
        previous_ = parent;
        hadPrevious_ = true;
    }
    std::string pattern = (!previous_.empty() ? previous_ : std::string("/tmp")) + "/voz-test-" +
                          std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp rewrites the six X's in place, hence pattern.data(); on failure path_ stays empty
    // and TMPDIR is untouched.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
        ::setenv("TMPDIR", path_.c_str(), 1);
    }
}

CProcessTmpdir::~CProcessTmpdir() {
    if (path_.empty()) {
        return;
    }
    if (hadPrevious_) {
        ::setenv("TMPDIR", previous_.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    RemoveTree(path_);
}
#endif

}  // namespace voztest
