#pragma once

// Temporary files and directories of tests, under the user's private temporary directory
// (voz::PrivateTempDirectory(), which follows $TMPDIR), with names unique to the process, and
// removed when their object goes.
//
// CProcessTmpdir gives a whole test process a temporary directory of its own by pointing TMPDIR
// at a fresh directory: ctest runs test programs side by side, and what one program's component
// leaves behind (fixed download names, updater directories) must not be seen by another.
//
// Each object is used by one thread at a time; UniqueTempPath is thread-safe.

#include <string>
#include <string_view>

namespace voztest {

// A path in the private temporary directory, unique in this process and across processes:
// "<private temp>/<stem>-<pid>-<n>". Nothing is created.
std::string UniqueTempPath(std::string_view stem);

// A file holding the given bytes, "<unique path>.xml".
class TempFile {
public:
    explicit TempFile(std::string_view bytes, std::string_view stem = "test");
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// An empty directory, removed with its contents (made writable for that first, so a test may
// take the owner's rights away).
class TempDirectory {
public:
    explicit TempDirectory(std::string_view stem = "dir");
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    // Without a trailing separator.
    const std::string& Path() const { return path_; }
    // The directory joined with name.
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
    // The names of the directory's entries, sorted, each followed by ';'.
    std::string Listing() const;

private:
    std::string path_;
};

// Points $TMPDIR at a fresh directory inside the current one (or /tmp) while it lives, then
// restores $TMPDIR and removes the directory with its contents. Make it before anything asks
// for voz::PrivateTempDirectory(), which reads $TMPDIR once per program (and once per loaded
// component library); main thread, while no other thread reads the environment. Linux only:
// on Windows the user's temporary directory is already the user's own.
#if !defined(_WIN32)
class CProcessTmpdir {
public:
    CProcessTmpdir();
    ~CProcessTmpdir();
    CProcessTmpdir(const CProcessTmpdir&) = delete;
    CProcessTmpdir& operator=(const CProcessTmpdir&) = delete;

    // The new $TMPDIR; empty when no directory could be made (then $TMPDIR is left alone).
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
};
#endif

}  // namespace voztest
