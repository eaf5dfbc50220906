#pragma once

// File-system services on the component's 8-bit (ANSI) path texts. Paths are converted to UTF-8
// only when the operating system is called. All functions are thread-safe and never throw.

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

}  // namespace voz
