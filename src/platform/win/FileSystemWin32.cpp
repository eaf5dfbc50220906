// The file-system services over the system's wide-character calls (the Windows build). ANSI
// paths are converted to UTF-16 with the ANSI code page for every call.
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <random>

#include "platform/Text.h"

namespace voz {
namespace {

// Closes the handle it holds when it goes out of scope.
class CFileHandle {
public:
    explicit CFileHandle(HANDLE handle) : handle_(handle) {}
    ~CFileHandle() { Close(); }
    CFileHandle(const CFileHandle&) = delete;
    CFileHandle& operator=(const CFileHandle&) = delete;
    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Release() {
        HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }
    bool Close() {
        const bool ok = !Valid() || ::CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE handle_;
};

bool WriteAll(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(file, data, piece, &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

bool IsLink(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Six characters that make a name unique among its siblings.
std::wstring UniqueSuffix() {
    static constexpr wchar_t kLetters[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator(std::random_device{}() ^ ::GetCurrentThreadId());
    std::uniform_int_distribution<int> pick(0, 35);
    std::wstring suffix;
    for (int i = 0; i < 6; ++i) {
        suffix.push_back(kLetters[pick(generator)]);
    }
    return suffix;
}

constexpr int kUniqueNameAttempts = 100;
constexpr std::size_t kCopyBufferSize = 256 * 1024;

// Writes a new file beside target with fill, flushes it and moves it over target in one step
// (the move is written through before it returns). fill gets the handle and returns false to
// give up; the temporary file is then removed and the target left as it was.
template <typename Fill>
bool ReplaceFile(const std::wstring& target, Fill&& fill) {
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        const std::wstring temporary = target + L".tmp-" + UniqueSuffix();
        CFileHandle output(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!output.Valid()) {
            if (::GetLastError() == ERROR_FILE_EXISTS) {
                continue;
            }
            return false;
        }
        bool ok = fill(output.Get());
        ok = ok && ::FlushFileBuffers(output.Get()) != 0;
        ok = output.Close() && ok;
        ok = ok && ::MoveFileExW(temporary.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        if (!ok) {
            ::DeleteFileW(temporary.c_str());
        }
        return ok;
    }
    return false;
}

}  // namespace

std::string OsPath(std::string_view ansiPath) {
    return std::string(ansiPath);
}

std::string AnsiFromOsPath(std::string_view osPath) {
    return std::string(osPath);
}

std::string FullPath(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    const std::wstring wide = AnsiToWide(path);
    const DWORD needed = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return std::string(path);
    }
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return std::string(path);
    }
    full.resize(length);
    return WideToAnsi(full);
}

bool PathExists(std::string_view path) {
    return !path.empty() &&
           ::GetFileAttributesW(AnsiToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(std::string_view path) {
    if (path.empty()) {
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(AnsiToWide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool SetFileAttributesNormal(std::string_view path) {
    return ::SetFileAttributesW(AnsiToWide(path).c_str(), FILE_ATTRIBUTE_NORMAL) != 0;
}

bool DeleteFileAnsi(std::string_view path) {
    return ::DeleteFileW(AnsiToWide(path).c_str()) != 0;
}

bool CreateDirectoryAnsi(std::string_view path, std::uint32_t /*mode*/) {
    return ::CreateDirectoryW(AnsiToWide(path).c_str(), nullptr) != 0;
}

bool RemoveDirectoryAnsi(std::string_view path) {
    return ::RemoveDirectoryW(AnsiToWide(path).c_str()) != 0;
}

std::string CreateUniqueDirectory(std::string_view prefix) {
    const std::wstring base = AnsiToWide(prefix);
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        const std::wstring candidate = base + UniqueSuffix();
        if (::CreateDirectoryW(candidate.c_str(), nullptr)) {
            return WideToAnsi(candidate);
        }
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            return {};
        }
    }
    return {};
}

std::FILE* OpenPrivateFileForWriting(std::string_view path) {
    // The user's temporary and data directories are the user's own; what matters here is never
    // to write through a link planted at the name.
    const std::wstring wide = AnsiToWide(path);
    if (IsLink(wide)) {
        return nullptr;
    }
    CFileHandle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid()) {
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        return nullptr;
    }
    file.Release();  // the descriptor owns the handle now
    std::FILE* stream = ::_fdopen(fd, "wb");
    if (stream == nullptr) {
        ::_close(fd);
    }
    return stream;
}

bool ReadSmallFile(std::string_view path, std::size_t maxSize, std::string* out) {
    CFileHandle input(::CreateFileW(AnsiToWide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    if (!input.Valid() || ::GetFileType(input.Get()) != FILE_TYPE_DISK ||
        !::GetFileSizeEx(input.Get(), &size) || size.QuadPart < 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > maxSize) {
        return false;
    }
    std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        DWORD got = 0;
        const DWORD want =
            static_cast<DWORD>(std::min<std::size_t>(text.size() - filled, 1u << 30));
        if (!::ReadFile(input.Get(), text.data() + filled, want, &got, nullptr)) {
            return false;
        }
        if (got == 0) {
            break;  // the file shrank since its size was taken
        }
        filled += got;
    }
    text.resize(filled);
    *out = std::move(text);
    return true;
}

bool CopyFileAtomically(std::string_view source, std::string_view target,
                        const std::atomic<bool>* stop) {
    CFileHandle input(::CreateFileW(AnsiToWide(source).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!input.Valid()) {
        return false;
    }
    return ReplaceFile(AnsiToWide(target), [&](HANDLE output) {
        auto buffer = std::make_unique<char[]>(kCopyBufferSize);
        while (true) {
            if (stop != nullptr && stop->load()) {
                return false;
            }
            DWORD got = 0;
            if (!::ReadFile(input.Get(), buffer.get(), kCopyBufferSize, &got, nullptr)) {
                return false;
            }
            if (got == 0) {
                return true;
            }
            if (!WriteAll(output, buffer.get(), got)) {
                return false;
            }
        }
    });
}

bool WriteFileAtomically(std::string_view target, std::string_view data) {
    return ReplaceFile(AnsiToWide(target),
                       [&](HANDLE output) { return WriteAll(output, data.data(), data.size()); });
}

bool GetFileStamp(std::string_view path, FileStamp* stamp) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(AnsiToWide(path).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return false;
    }
    // File times count 100-nanosecond steps from 1601-01-01; the stamp counts nanoseconds from
    // 1970-01-01.
    constexpr std::int64_t kEpochDifference = 116444736000000000LL;
    const std::int64_t ticks =
        (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime;
    stamp->size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    stamp->modifiedNs = (ticks - kEpochDifference) * 100;
    return true;
}

}  // namespace voz
