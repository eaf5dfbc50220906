// The Windows file-system backend: ANSI (GBK) paths through the wide-character calls, separators,
// atomic replacement and the bounded reads the component relies on.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/TempDir.h"

namespace voz {
namespace {

// Gives each test a fresh directory under the private temporary directory and empties it
// afterwards; the plain TEST cases need neither.
class WinFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        // The byte strings used as names below only mean what the tests expect under this ANSI
        // code page, so every fixture test stops here otherwise.
        ASSERT_EQ(::GetACP(), 936u) << "run with LANG=zh_CN.UTF-8 and that locale generated";
        base_ = CreateUniqueDirectory(PathJoin(PrivateTempDirectory(), "fs-win-"));
        ASSERT_FALSE(base_.empty());
    }
    void TearDown() override {
        const std::wstring wide(base_.begin(), base_.end());  // ASCII: made from the prefix
        std::wstring pattern = wide + L"\\*";
        WIN32_FIND_DATAW found;
        // The search also finds "." and ".."; DeleteFileW fails on those and on any subdirectory,
        // harmlessly, so tests must remove their own subdirectories for RemoveDirectoryW to
        // succeed.
        HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                ::DeleteFileW((wide + L"\\" + found.cFileName).c_str());
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
        ::RemoveDirectoryW(wide.c_str());
    }
    std::string Path(const std::string& name) const { return PathJoin(base_, name); }
    // A missing file or one over 1 << 20 = 1048576 bytes fails the current test, and the result is
    // whatever ReadSmallFile left in text.
    static std::string Read(const std::string& path) {
        std::string text;
        EXPECT_TRUE(ReadSmallFile(path, 1 << 20, &text)) << path;
        return text;
    }

    std::string base_;
};

TEST(WinPathJoin, UsesTheSystemSeparatorAndNeverMistakesASecondByteForOne) {
    struct Case {
        const char* dir;
        const char* name;
        const char* joined;
    } cases[] = {
        {"C:\\data", "a.xml", "C:\\data\\a.xml"},
        {"C:\\data\\", "a.xml", "C:\\data\\a.xml"},
        {"C:/data/", "a.xml", "C:/data/a.xml"},
        {"C:\\data\\", "\\a.xml", "C:\\data\\a.xml"},
        {"", "a.xml", "a.xml"},
        // "\xD7\x5C" is one GBK character whose second byte is the backslash's.
        {"C:\\\xD7\x5C", "a.xml", "C:\\\xD7\x5C\\a.xml"},
    };
    // The cases show that a trailing separator of dir is not doubled, a leading one of name is
    // dropped, '/' is kept, and a 0x5C that is a character's second byte still gets a separator
    // after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        EXPECT_EQ(PathJoin(c.dir, c.name), c.joined);
    }
    EXPECT_EQ(LastPathSeparator("C:\\a\\\xD7\x5C"), 4u) << "not the second byte of the character";
    // Either separator counts: '\' at 4 comes after '/' at 2.
    EXPECT_EQ(LastPathSeparator("C:/a\\b"), 4u);
    EXPECT_EQ(LastPathSeparator("\xD7\x5C"), std::string::npos);
}

TEST_F(WinFileSystem, GbkNamesReachTheSystemAsTheirCharacters) {
    const std::string name = "\xD3\xCE\xCF\xB7.xml";  // "游戏.xml" in GBK
    ASSERT_TRUE(WriteFileAtomically(Path(name), "content"));
    // The system sees the Unicode name, not the GBK bytes.
    const std::wstring wide = std::wstring(base_.begin(), base_.end()) + L"\\\u6E38\u620F.xml";
    EXPECT_NE(::GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(PathExists(Path(name)));
    EXPECT_EQ(Read(Path(name)), "content");
    FileStamp stamp;
    ASSERT_TRUE(GetFileStamp(Path(name), &stamp));
    // Seven bytes, the length of "content".
    EXPECT_EQ(stamp.size, 7u);
    EXPECT_GT(stamp.modifiedNs, 1'600'000'000LL * 1'000'000'000LL);  // after 2020
    EXPECT_TRUE(DeleteFileAnsi(Path(name)));
    EXPECT_FALSE(PathExists(Path(name)));
}

TEST_F(WinFileSystem, ReplacementIsWholeAndAFailedCopyLeavesTheTargetAlone) {
    const std::string target = Path("target.xml");
    ASSERT_TRUE(WriteFileAtomically(target, "old"));
    ASSERT_TRUE(WriteFileAtomically(Path("source.xml"), std::string(300'000, 'x')));
    ASSERT_TRUE(CopyFileAtomically(Path("source.xml"), target));
    EXPECT_EQ(Read(target), std::string(300'000, 'x'));

    ASSERT_TRUE(WriteFileAtomically(target, "old"));
    EXPECT_FALSE(CopyFileAtomically(Path("missing.xml"), target));
    // stop is set before the call, so the copy is expected to give up; like the missing source, it
    // must leave target as it was.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(CopyFileAtomically(Path("source.xml"), target, &stop));
    EXPECT_EQ(Read(target), "old");
    // No temporary file is left beside the target.
    WIN32_FIND_DATAW found;
    // A temporary file left by either failed copy would match this pattern and make FindFirstFileW
    // succeed.
    const std::wstring pattern = std::wstring(base_.begin(), base_.end()) + L"\\*.tmp-*";
    HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE);
    if (search != INVALID_HANDLE_VALUE) {
        ::FindClose(search);
    }
}

TEST_F(WinFileSystem, SmallFileReadsAreBounded) {
    ASSERT_TRUE(WriteFileAtomically(Path("ten.txt"), "0123456789"));
    std::string text = "unchanged";
    // Ten bytes exceed a limit of 9; with 10 the read succeeds, so the limit is inclusive.
    EXPECT_FALSE(ReadSmallFile(Path("ten.txt"), 9, &text));
    EXPECT_FALSE(ReadSmallFile(Path("missing.txt"), 100, &text));
    EXPECT_FALSE(ReadSmallFile(base_, 100, &text)) << "a directory is not a file";
    // None of the three failed reads wrote to text.
    EXPECT_EQ(text, "unchanged");
    EXPECT_TRUE(ReadSmallFile(Path("ten.txt"), 10, &text));
    EXPECT_EQ(text, "0123456789");
}

TEST_F(WinFileSystem, APrivateFileIsWrittenFromItsStart) {
    ASSERT_TRUE(WriteFileAtomically(Path("download.xml"), std::string(1000, 'o')));
    std::FILE* file = OpenPrivateFileForWriting(Path("download.xml"));
    ASSERT_NE(file, nullptr);
    // Three bytes written over a thousand read back as just "new", so opening truncates the file.
    ASSERT_EQ(std::fwrite("new", 1, 3, file), 3u);
    ASSERT_EQ(std::fclose(file), 0);
    EXPECT_EQ(Read(Path("download.xml")), "new");
}

TEST_F(WinFileSystem, DirectoriesAndAttributes) {
    const std::string dir = Path("sub");
    EXPECT_TRUE(CreateDirectoryAnsi(dir));
    EXPECT_FALSE(CreateDirectoryAnsi(dir)) << "an existing directory";
    EXPECT_TRUE(IsDirectory(dir));
    EXPECT_TRUE(RemoveDirectoryAnsi(dir));
    EXPECT_FALSE(IsDirectory(dir));

    const std::string file = Path("readonly.txt");
    ASSERT_TRUE(WriteFileAtomically(file, "x"));
    // Byte-by-byte widening holds because base_ and the name are ASCII.
    const std::u16string wide16(file.begin(), file.end());
    const std::wstring wide(wide16.begin(), wide16.end());
    ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(SetFileAttributesNormal(file));
    EXPECT_EQ(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(WinProcess, ItsOwnProcessRunsAndAnUnusedIdHasEnded) {
    EXPECT_EQ(CurrentProcessId(), ::GetCurrentProcessId());
    EXPECT_FALSE(ProcessHasEnded(CurrentProcessId()));
    // An id taken to be unused must be reported as ended.
    EXPECT_TRUE(ProcessHasEnded(0x7FFFFFF0u));
}

}  // namespace
}  // namespace voz
