// The file-system services over POSIX calls (the Linux build).
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/Text.h"

namespace voz {

std::string OsPath(std::string_view ansiPath) {
    return AnsiToUtf8(ansiPath);
}

std::string AnsiFromOsPath(std::string_view osPath) {
    return Utf8ToAnsi(osPath);
}

// When std::filesystem::absolute fails, the input comes back unchanged; lexical_normal removes "."
// and ".." without touching the disk or resolving links.
std::string FullPath(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(OsPath(path)), ec);
    if (ec) {
        return std::string(path);
    }
    return Utf8ToAnsi(p.lexically_normal().string());
}

bool PathExists(std::string_view path) {
    struct stat st;
    // An empty path is false without a system call.
    return !path.empty() && ::stat(OsPath(path).c_str(), &st) == 0;
}

bool IsDirectory(std::string_view path) {
    struct stat st;
    return !path.empty() && ::stat(OsPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SetFileAttributesNormal(std::string_view path) {
    struct stat st;
    std::string os = OsPath(path);
    if (::stat(os.c_str(), &st) != 0) {
        return false;
    }
    // Existing mode bits are kept and only owner read and write are added; stat and chmod follow a
    // symbolic link.
    return ::chmod(os.c_str(), st.st_mode | S_IRUSR | S_IWUSR) == 0;
}

bool DeleteFileAnsi(std::string_view path) {
    return ::unlink(OsPath(path).c_str()) == 0;
}

bool CreateDirectoryAnsi(std::string_view path, std::uint32_t mode) {
    // The system further reduces mode by the process umask.
    return ::mkdir(OsPath(path).c_str(), static_cast<mode_t>(mode)) == 0;
}

bool RemoveDirectoryAnsi(std::string_view path) {
    return ::rmdir(OsPath(path).c_str()) == 0;
}

std::string CreateUniqueDirectory(std::string_view prefix) {
    // mkdtemp replaces the six trailing X in place; the prefix is converted first so the X stay
    // plain ASCII.
    std::string pattern = OsPath(prefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return {};
    }
    return AnsiFromOsPath(pattern);
}

std::FILE* OpenPrivateFileForWriting(std::string_view path) {
    // O_NOFOLLOW makes open fail on a final symbolic link; 0600 applies only when the file is
    // created, so fchmod below narrows an existing one.
    const int fd =
        ::open(OsPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = nullptr;
    // After fdopen succeeds the stream owns the descriptor; only on failure is it closed here.
    if (::fchmod(fd, 0600) != 0 || (file = ::fdopen(fd, "wb")) == nullptr) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

namespace {

// Closes the descriptor it holds when it goes out of scope.
class CFileDescriptor {
public:
    explicit CFileDescriptor(int fd) : fd_(fd) {}
    ~CFileDescriptor() { Close(); }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int Get() const { return fd_; }
    // Close may be called more than once: fd_ becomes -1, so the destructor then does nothing, and
    // closing nothing counts as success.
    bool Close() {
        const bool ok = fd_ < 0 || ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

// Loops over short writes and retries on EINTR; a zero-byte write counts as failure so the loop
// cannot spin.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

constexpr std::size_t kCopyBufferSize = 256 * 1024;

}  // namespace

// Writes a new file beside target with fill, flushes it and renames it over target. fill gets
// the descriptor and returns false to give up.
template <typename Fill>
bool ReplaceFile(const std::string& to, Fill&& fill) {
    // The temporary file lives in the target's directory, so the rename stays on one file system;
    // mkstemp creates it with 0600 first.
    std::string temporary = to + ".tmp-XXXXXX";
    CFileDescriptor output(::mkstemp(temporary.data()));
    if (output.Get() < 0) {
        return false;
    }
    struct stat existing;
    bool ok = true;
    if (::stat(to.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ok = ::fchmod(output.Get(), existing.st_mode & 07777) == 0;  // a replaced file keeps them
    } else {
        // umask can only be read by setting it, so it is set to 0 and restored at once; with 022
        // the file gets 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ok = ::fchmod(output.Get(), 0666 & ~mask) == 0;  // as a newly created file would be
    }
    ok = ok && fill(output.Get());
    ok = ok && ::fsync(output.Get()) == 0;
    // Close runs even after a failure, and its own error counts because close can report deferred
    // write errors.
    ok = output.Close() && ok;
    ok = ok && ::rename(temporary.c_str(), to.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename itself made durable; the new content is in place either way.
    const std::filesystem::path parent = std::filesystem::path(to).parent_path();
    // Syncing the parent directory makes the renamed entry durable; failure is ignored since the
    // new content is already in place.
    CFileDescriptor directory(
        ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0) {
        (void)::fsync(directory.Get());
    }
    return true;
}

bool CopyFileAtomically(std::string_view source, std::string_view target,
                        const std::atomic<bool>* stop) {
    // The source is opened before any temporary file exists, so a missing source leaves nothing
    // behind.
    CFileDescriptor input(::open(OsPath(source).c_str(), O_RDONLY | O_CLOEXEC));
    if (input.Get() < 0) {
        return false;
    }
    return ReplaceFile(OsPath(target), [&](int output) {
        auto buffer = std::make_unique<char[]>(kCopyBufferSize);
        while (true) {
            if (stop != nullptr && stop->load()) {
                return false;
            }
            const ssize_t got = ::read(input.Get(), buffer.get(), kCopyBufferSize);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                // Zero means end of file and success; an error other than EINTR fails the copy.
                return got == 0;
            }
            if (!WriteAll(output, buffer.get(), static_cast<std::size_t>(got))) {
                return false;
            }
        }
    });
}

bool WriteFileAtomically(std::string_view target, std::string_view data) {
    return ReplaceFile(OsPath(target),
                       [&](int output) { return WriteAll(output, data.data(), data.size()); });
}

bool ReadSmallFile(std::string_view path, std::size_t maxSize, std::string* out) {
    CFileDescriptor input(::open(OsPath(path).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    // Size and type come from fstat on the opened descriptor, so they describe the same file that
    // is read. An empty file gives true and an empty string.
    if (input.Get() < 0 || ::fstat(input.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > maxSize) {
        return false;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t got = ::read(input.Get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            break;  // the file shrank since its size was taken
        }
        filled += static_cast<std::size_t>(got);
    }
    text.resize(filled);
    *out = std::move(text);
    return true;
}

bool GetFileStamp(std::string_view path, FileStamp* stamp) {
    struct stat st;
    // Only regular files have a stamp; a directory gives false.
    if (::stat(OsPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    stamp->size = static_cast<std::uint64_t>(st.st_size);
    stamp->modifiedNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return true;
}

}  // namespace voz
