/*
 * Points the component's trace variable at a file in a fresh private directory. On destruction it
 * restores the old value and deletes the file. Events reads the file incrementally, keeping a byte
 * offset and an unfinished tail between calls. Each call therefore reads only what was appended
 * since the last one and adds the complete lines to the cached list that Count and the named
 * Events filter.
 */
#include "host/TraceCapture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/FileSystem.h"
#include "platform/TempDir.h"
#include "platform/Trace.h"

namespace vozhost {

namespace {

// A null value removes the variable; on Windows, passing an empty string to _putenv_s removes it
// as well.
void SetTraceVariable(const char* value) {
#if defined(_WIN32)
    ::_putenv_s(voz::kTraceEnvironmentVariable, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        ::setenv(voz::kTraceEnvironmentVariable, value, 1);
    } else {
        ::unsetenv(voz::kTraceEnvironmentVariable);
    }
#endif
}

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
        std::fprintf(stderr,
                     "trace: no private temporary directory (check TMPDIR); "
                     "running without a trace\n");
        return;
    }
    // A directory of its own holds the file, so its name cannot be taken by anybody else.
    directory_ = voz::CreateUniqueDirectory(voz::PathJoin(temp, "trace-"));
    if (directory_.empty()) {
        return;
    }
    path_ = voz::OsPath(voz::PathJoin(directory_, "trace.jsonl"));
    // Saved only when the variable is set, so the destructor can tell an unset variable from a set
    // one and restore the right state.
    if (const char* previous = std::getenv(voz::kTraceEnvironmentVariable)) {
        previous_ = previous;
    }
    SetTraceVariable(path_.c_str());
}

TraceCapture::~TraceCapture() {
    if (path_.empty()) {
        return;
    }
    // Restores the variable first, then deletes the file, and removes the directory last because
    // it holds only that file.
    SetTraceVariable(previous_ ? previous_->c_str() : nullptr);
    voz::DeleteFileAnsi(voz::AnsiFromOsPath(path_));
    voz::RemoveDirectoryAnsi(directory_);
}

const std::vector<nlohmann::ordered_json>& TraceCapture::Events() {
    if (path_.empty()) {
        return events_;
    }
    std::ifstream file(std::filesystem::path(path_), std::ios::binary);
    if (!file) {
        return events_;
    }
    // Resumes at the first byte not yet read. The last short read sets failbit, but its gcount is
    // still appended.
    file.seekg(static_cast<std::streamoff>(offset_));
    char buffer[8192];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        const auto n = static_cast<std::size_t>(file.gcount());
        offset_ += n;
        partial_.append(buffer, n);
    }

    std::size_t start = 0;
    // Parses each complete line. With allow_exceptions false, a malformed line becomes a discarded
    // value that fails is_object and is skipped. With one complete line and the start of another
    // in partial_, the first is parsed and erase leaves the unfinished tail for the next call.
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
    // A from that lies past the end of the list gives 0.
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
