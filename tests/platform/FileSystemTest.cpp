#include "platform/FileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/TempDir.h"

namespace {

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

TEST(FileSystem, FullPathIsAbsoluteAndNormal) {
    EXPECT_EQ(voz::FullPath("/a/b/../c/./d"), "/a/c/d");
    EXPECT_EQ(voz::FullPath("rel").front(), '/');
    EXPECT_EQ(voz::FullPath(""), "");
}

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
    EXPECT_FALSE(voz::DeleteFileAnsi(file));
    ::rmdir(dir.c_str());
}

}  // namespace
