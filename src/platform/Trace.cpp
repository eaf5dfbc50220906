#include "platform/Trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/Text.h"
#include "platform/Tick.h"

namespace voz {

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
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    // One write per line: appends of this size are not interleaved with other writers' lines.
    ssize_t ignored = ::write(fd, text.data(), text.size());
    (void)ignored;
    ::close(fd);
}

}  // namespace voz
