#pragma once

// File-system services on the component's 8-bit (ANSI) path texts. Paths are converted to UTF-8
// only when the operating system is called. All functions are thread-safe and never throw.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace voz {

inline constexpr char kPathSeparator = '/';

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
bool CreateDirectoryAnsi(std::string_view path);

// The UTF-8 form of an ANSI path, for calls into the operating system or C library.
std::string OsPath(std::string_view ansiPath);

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
