/*
 * Checks CreateDirectoryTree, which returns 1 when the whole path exists afterwards and 0
 * otherwise. Each test runs against a scratch directory of its own. SetUp builds it and TearDown
 * deletes it, and Path turns a relative name into a path inside it.
 */
#include "login/DirectoryTree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/FileSystem.h"
#include "platform/TempDir.h"

namespace voz {
namespace {

class DirectoryTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test processes apart. Calling remove_all first clears a
        // tree left behind by an earlier run that had the same id.
        base_ = PathJoin(PrivateTempDirectory(), "login-tree-" + std::to_string(::getpid()));
        std::filesystem::remove_all(base_);
        ASSERT_TRUE(CreateDirectoryAnsi(base_));
    }
    void TearDown() override { std::filesystem::remove_all(base_); }

    std::string Path(const std::string& relative) const { return PathJoin(base_, relative); }

    std::string base_;
};

TEST_F(DirectoryTree, ExistingPathSucceedsWithoutCreating) {
    EXPECT_EQ(CreateDirectoryTree(base_), 1);
    EXPECT_TRUE(std::filesystem::is_empty(base_));
    EXPECT_EQ(CreateDirectoryTree("/"), 1);
}

TEST_F(DirectoryTree, CreatesEveryMissingLevel) {
    for (const char* relative : {"a/DownCache", "b/c/d/"}) {
        SCOPED_TRACE(relative);
        EXPECT_EQ(CreateDirectoryTree(Path(relative)), 1);
        EXPECT_TRUE(IsDirectory(Path(relative)));
    }
    // The path is normalised before anything is created.
    EXPECT_EQ(CreateDirectoryTree(Path("e/./f/../g")), 1);
    EXPECT_TRUE(IsDirectory(Path("e/g")));
    // "f" is only a step that ".." undoes, so creating it would leave a stray directory.
    EXPECT_FALSE(PathExists(Path("e/f")));
}

TEST_F(DirectoryTree, FailsWhenTheInnermostCannotBeCreated) {
    std::ofstream(Path("file")) << "x";
    EXPECT_EQ(CreateDirectoryTree(Path("file/sub/dir")), 0);
    // A failed call leaves no partial tree behind.
    EXPECT_FALSE(PathExists(Path("file/sub")));
}

TEST_F(DirectoryTree, ShortMissingPathIsRefused) {
    for (const char* path : {"", "q", "zq", "/q"}) {
        SCOPED_TRACE(path);
        // The paths are checked as missing first, so a 0 result cannot come from a path that
        // already existed.
        ASSERT_FALSE(PathExists(path));
        EXPECT_EQ(CreateDirectoryTree(path), 0);
        EXPECT_FALSE(PathExists(path));
    }
}

TEST_F(DirectoryTree, AttributesGiveTheRightsOfNewDirectories) {
    // With umask 022, mode 0750 passes unchanged (0750 & ~022 = 0750), so the checked rights come
    // from the attributes alone.
    const mode_t mask = ::umask(022);
    STRU_SECURITY_ATTRIBUTES attributes;
    attributes.mode = 0750;
    EXPECT_EQ(CreateDirectoryTree(Path("x/y"), &attributes), 1);
    ::umask(mask);
    for (const char* relative : {"x", "x/y"}) {
        struct stat st;
        ASSERT_EQ(::stat(Path(relative).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0750u) << relative;
    }
}

}  // namespace
}  // namespace voz
