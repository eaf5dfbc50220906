#include "platform/Trace.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdlib>

#include "platform/Text.h"
#include "platform/Tick.h"

namespace voz {
namespace {

// Appends one line to the trace file with one write: appends of this size are not interleaved
// with other writers' lines.
void AppendLine(const char* path, const std::string& text) {
#if defined(_WIN32)
    HANDLE file = ::CreateFileW(AnsiToWide(path).c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(file);
#else
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
#endif
}

}  // namespace

bool TraceEnabled() {
    const char* path = std::getenv(kTraceEnvironmentVariable);
    return path != nullptr && *path != '\0';
}

std::string TraceUrl(std::string_view ansiUrl) {
    std::string url(ansiUrl);
    // The authority starts after "scheme://" and ends at the first "/", "?" or "#"; user
    // information is everything in it up to its last "@".
    const std::size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        const std::size_t start = scheme + 3;
        const std::size_t end = url.find_first_of("/?#", start);
        const std::size_t at = url.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at >= start) {
            url.erase(start, at + 1 - start);
        }
    }
    return AnsiToUtf8(url);
}

void TraceEvent(std::string_view event, nlohmann::json fields) {
    const char* path = std::getenv(kTraceEnvironmentVariable);
    if (path == nullptr || *path == '\0') {
        return;
    }
    nlohmann::json line = nlohmann::json::object();
    line["event"] = std::string(event);
    line["ms"] = TickCount();
    if (fields.is_object()) {
        line.update(fields);
    }
    std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text.push_back('\n');
    AppendLine(path, text);
}

}  // namespace voz
