#include "host/TraceCapture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/FileSystem.h"
#include "platform/TempDir.h"
#include "platform/Trace.h"

namespace vozhost {

namespace {

bool IsNamed(const nlohmann::ordered_json& event, std::string_view name) {
    auto it = event.find("event");
    return it != event.end() && it->is_string() && it->get<std::string>() == name;
}

}  // namespace

TraceCapture::TraceCapture() {
    // The trace names the files and servers the component uses: it is written only where
    // nobody else can read or replace it.
    const std::string& temp = voz::PrivateTempDirectory();
    if (temp.empty()) {
        std::fprintf(stderr, "trace: no private temporary directory (check TMPDIR); "
                             "running without a trace\n");
        return;
    }
    std::string pattern = voz::OsPath(temp) + "trace-XXXXXX.jsonl";
    int fd = ::mkstemps(pattern.data(), 6);
    if (fd < 0) {
        return;
    }
    ::close(fd);
    path_ = pattern;
    if (const char* previous = std::getenv(voz::kTraceEnvironmentVariable)) {
        previous_ = previous;
    }
    ::setenv(voz::kTraceEnvironmentVariable, path_.c_str(), 1);
}

TraceCapture::~TraceCapture() {
    if (path_.empty()) {
        return;
    }
    if (previous_) {
        ::setenv(voz::kTraceEnvironmentVariable, previous_->c_str(), 1);
    } else {
        ::unsetenv(voz::kTraceEnvironmentVariable);
    }
    ::unlink(path_.c_str());
}

const std::vector<nlohmann::ordered_json>& TraceCapture::Events() {
    if (path_.empty()) {
        return events_;
    }
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return events_;
    }
    char buffer[8192];
    while (true) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(offset_));
        if (n <= 0) {
            break;
        }
        offset_ += static_cast<std::size_t>(n);
        partial_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);

    std::size_t start = 0;
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos;
         start = end + 1) {
        nlohmann::ordered_json event = nlohmann::ordered_json::parse(
            partial_.begin() + static_cast<std::ptrdiff_t>(start),
            partial_.begin() + static_cast<std::ptrdiff_t>(end), nullptr,
            /*allow_exceptions=*/false);
        if (event.is_object()) {
            events_.push_back(std::move(event));
        }
    }
    partial_.erase(0, start);
    return events_;
}

std::size_t TraceCapture::Count(std::string_view name, std::size_t from) {
    const std::vector<nlohmann::ordered_json>& events = Events();
    std::size_t count = 0;
    for (std::size_t i = from; i < events.size(); ++i) {
        if (IsNamed(events[i], name)) {
            ++count;
        }
    }
    return count;
}

std::vector<nlohmann::ordered_json> TraceCapture::Events(std::string_view name, std::size_t from) {
    const std::vector<nlohmann::ordered_json>& events = Events();
    std::vector<nlohmann::ordered_json> found;
    for (std::size_t i = from; i < events.size(); ++i) {
        if (IsNamed(events[i], name)) {
            found.push_back(events[i]);
        }
    }
    return found;
}

}  // namespace vozhost
