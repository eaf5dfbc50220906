#pragma once

// File-system services on the component's 8-bit (ANSI) path texts. Paths are converted only when
// the operating system is called: to UTF-8 on Linux, to UTF-16 on Windows. All functions are
// thread-safe and never throw.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace voz {

#if defined(_WIN32)
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// True for a character that ends a path component: "/", and on Windows also "\\".
constexpr bool IsPathSeparator(char c) {
#if defined(_WIN32)
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}

// The position of the path's last separator (IsPathSeparator) that is a character of its own, not
// the second byte of a two-byte ANSI character (on Windows "\\" can be one); npos when there is
// none.
std::size_t LastPathSeparator(std::string_view path);

// Joins a directory and a name with exactly one separator between them (none added when the
// directory is empty or already ends with one).
std::string PathJoin(std::string_view directory, std::string_view name);

// The absolute, lexically normalised form of a path (relative paths are taken from the current
// directory). Empty input gives empty output.
std::string FullPath(std::string_view path);

// True when the system finds a file or directory of that name.
bool PathExists(std::string_view path);
bool IsDirectory(std::string_view path);

// Gives the owner read and write permission on a file ("attributes to normal"). False on failure.
bool SetFileAttributesNormal(std::string_view path);

// Deletes a file. False when it could not be deleted (a missing file included).
bool DeleteFileAnsi(std::string_view path);

// Creates one directory (its parent must exist). False on failure, an existing one included.
// mode is the POSIX permission word; on Windows the directory takes its parent's access rules.
bool CreateDirectoryAnsi(std::string_view path, std::uint32_t mode = 0777);

// Removes one empty directory. False when it could not be removed.
bool RemoveDirectoryAnsi(std::string_view path);

// Creates a new directory named prefix followed by six unique characters, for the owner alone,
// and returns its path (ANSI, without a trailing separator); empty when none could be made.
std::string CreateUniqueDirectory(std::string_view prefix);

// The form of an ANSI path that the C library and std::filesystem take on this system: UTF-8 on
// Linux; on Windows the ANSI text itself (their narrow strings are in the ANSI code page).
std::string OsPath(std::string_view ansiPath);
// The ANSI form of a path that the C library or std::filesystem gave (the inverse of OsPath).
std::string AnsiFromOsPath(std::string_view osPath);

// Opens path for writing new content from its start, for the owner alone: a file is created
// with owner-only access, an existing one is truncated and narrowed to owner-only access, and
// a symbolic link at path is refused. Null on failure. The caller closes the stream.
std::FILE* OpenPrivateFileForWriting(std::string_view path);

// Reads the whole of a regular file of at most maxSize bytes into *out. False (and *out left
// unchanged) when the file is missing, not a regular file, larger than maxSize or unreadable. A
// file that shrinks while it is read gives what was there.
bool ReadSmallFile(std::string_view path, std::size_t maxSize, std::string* out);

// Replaces the file at target with a copy of the file at source: the copy is written beside the
// target under a temporary name, flushed to disk and renamed over it, so the target holds
// either its old content or the whole copy, never a part. A replaced target keeps its
// permissions. False on any failure (an unreadable source, an unwritable directory, a full
// disk, *stop becoming true); the target is then as it was and no temporary file is left.
bool CopyFileAtomically(std::string_view source, std::string_view target,
                        const std::atomic<bool>* stop = nullptr);

// Replaces the file at target with data, the same way (old content or all of data).
bool WriteFileAtomically(std::string_view target, std::string_view data);

// Size and modification time of a file, to tell whether it changed since it was last seen.
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;  // nanoseconds since the epoch
    bool operator==(const FileStamp&) const = default;
};
// False when there is no such file.
bool GetFileStamp(std::string_view path, FileStamp* stamp);

}  // namespace voz
