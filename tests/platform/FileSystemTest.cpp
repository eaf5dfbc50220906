/*
 * Tests the platform file helpers. Path joining and normalising are checked against literal cases,
 * and the private temporary directory is checked for its owner and mode. CopyFileAtomically must
 * replace its target whole or leave it untouched, with no leftover file in either case. A spawned
 * copy of this test binary checks that an unusable TMPDIR yields an empty temporary directory path
 * rather than some other directory.
 */
#include "platform/FileSystem.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/TempDir.h"

namespace {

// The join never doubles the separator: a trailing slash on the directory is kept as the only one,
// and a leading slash on the name is dropped. An empty directory yields the name alone, and an
// empty name yields the directory unchanged.
TEST(FileSystem, PathJoinPutsExactlyOneSeparatorBetween) {
    struct Case {
        const char* dir;
        const char* name;
        const char* joined;
    } cases[] = {
        {"/data", "DownCache", "/data/DownCache"},
        {"/data/", "DownCache", "/data/DownCache"},
        {"/data/", "/x", "/data/x"},
        {"", "UserInfo.txt", "UserInfo.txt"},
        {"a", "", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
        EXPECT_EQ(voz::PathJoin(c.dir, c.name), c.joined);
    }
}

// "." and ".." are resolved, so "/a/b/../c/./d" becomes "/a/c/d". A relative name comes back
// absolute, which is checked only by its leading slash. Empty input stays empty.
TEST(FileSystem, FullPathIsAbsoluteAndNormal) {
    EXPECT_EQ(voz::FullPath("/a/b/../c/./d"), "/a/c/d");
    EXPECT_EQ(voz::FullPath("rel").front(), '/');
    EXPECT_EQ(voz::FullPath(""), "");
}

// The trailing slash lets callers append a file name directly, as ScratchDirectory does. A mode
// with no bits in 077 means neither group nor others have any access.
TEST(FileSystem, PrivateTemporaryDirectoryBelongsToTheUserAlone) {
    const std::string& dir = voz::PrivateTempDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(FileSystem, CreateDeleteAndAttributes) {
    // Removing the directory first clears anything left by an earlier run, so the PathExists check
    // starts from a known state.
    std::string dir = voz::PathJoin(voz::PrivateTempDirectory(), "fs-test-dir");
    ::rmdir(dir.c_str());
    EXPECT_FALSE(voz::PathExists(dir));
    EXPECT_TRUE(voz::CreateDirectoryAnsi(dir));
    EXPECT_FALSE(voz::CreateDirectoryAnsi(dir)) << "already exists";
    EXPECT_TRUE(voz::IsDirectory(dir));

    std::string file = voz::PathJoin(dir, "f.txt");
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ::chmod(file.c_str(), 0400);
    EXPECT_TRUE(voz::SetFileAttributesNormal(file));
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0600, 0600u);
    EXPECT_TRUE(voz::DeleteFileAnsi(file));
    // Deleting a file that is already gone reports failure rather than success.
    EXPECT_FALSE(voz::DeleteFileAnsi(file));
    ::rmdir(dir.c_str());
}

// A directory of the test's own under the private temporary directory, removed at the end.
class ScratchDirectory {
public:
    // mkdtemp replaces the XXXXXX in place, which is why the writable buffer of pattern is passed.
    // If the call fails, path_ is left empty.
    ScratchDirectory() {
        std::string pattern = voz::PrivateTempDirectory() + "fs-test-XXXXXX";
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    }
    ~ScratchDirectory() { std::filesystem::remove_all(path_); }
    std::string File(const char* name) const { return path_ + "/" + name; }
    // Counts the directory's direct entries; the copy tests expect exactly source and target, so
    // any extra entry is a leftover temporary file.
    std::size_t Entries() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(path_),
                                                      std::filesystem::directory_iterator()));
    }

private:
    std::string path_;
};

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The target's own mode, 0640, must survive the replacement; it is not taken from the source.
TEST(CopyFileAtomically, ReplacesTheTargetWholeAndKeepsItsPermissions) {
    ScratchDirectory dir;
    const std::string source = dir.File("source"), target = dir.File("target");
    Write(source, std::string(600 * 1024, 'n'));  // more than one copy buffer
    Write(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ASSERT_TRUE(voz::CopyFileAtomically(source, target));
    EXPECT_EQ(Contents(target), Contents(source));
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.Entries(), 2u) << "no temporary file left";
}

// Three failures are tried in turn: a missing source, a stop flag that is already set, and a
// file-size limit hit part-way. After each one the target must still read "old".
TEST(CopyFileAtomically, AFailedCopyLeavesTheTargetAsItWasAndNoTemporaryFile) {
    ScratchDirectory dir;
    const std::string source = dir.File("source"), target = dir.File("target");
    Write(source, std::string(200 * 1024, 'n'));
    Write(target, "old");

    EXPECT_FALSE(voz::CopyFileAtomically(dir.File("missing"), target)) << "no source";

    // The flag is true before the call starts, so the copy is asked to stop at once.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(voz::CopyFileAtomically(source, target, &stop)) << "stopped";

    {
        // The disk fills part-way: no file may grow past 64 KiB.
        struct rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // While SIGXFSZ is ignored, a write past RLIMIT_FSIZE fails with an error instead of
        // killing the test process. With the limit at 64 KiB, the 200 KiB copy fails part-way.
        sighandler_t handler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The limit and the handler are both restored before anything is checked, so a failing
        // expectation cannot leave them in place for later tests.
        const bool copied = voz::CopyFileAtomically(source, target);
        ::setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, handler);
        EXPECT_FALSE(copied) << "full disk";
    }
    EXPECT_EQ(Contents(target), "old");
    EXPECT_EQ(dir.Entries(), 2u) << "no temporary file left";
}

// Run in a process of its own by the test below, with TMPDIR naming a file: the directory the
// component would use must be empty (no place at all), never a guess.
TEST(PrivateTemporaryDirectory, DISABLED_ProbeInAChildProcess) {
    // The DISABLED_ prefix keeps this out of ordinary runs; only the child started below enables
    // it with --gtest_also_run_disabled_tests.
    std::printf("private temporary directory: \"%s\"\n", voz::PrivateTempDirectory().c_str());
    EXPECT_TRUE(voz::PrivateTempDirectory().empty());
}

TEST(PrivateTemporaryDirectory, IsNothingWhenNoPrivateDirectoryCanBeMade) {
    ScratchDirectory dir;
    const std::string notADirectory = dir.File("plain-file");
    Write(notADirectory, "x");
    const std::string tmpdir = "TMPDIR=" + notADirectory;
    const std::string filter =
        "--gtest_filter=PrivateTemporaryDirectory.DISABLED_ProbeInAChildProcess";
    // The test re-runs its own executable through /proc/self/exe, which exists on Linux. The
    // environment holds only the TMPDIR entry, and that entry names a plain file.
    char self[] = "/proc/self/exe";
    char* argv[] = {self, const_cast<char*>(filter.c_str()),
                    const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
    char* envp[] = {const_cast<char*>(tmpdir.c_str()), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self, nullptr, nullptr, argv, envp), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 means the single filtered test passed in the child.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's check failed";
}

}  // namespace
