#pragma once

// Captures the component's opt-in trace: points VOZ_TRACE at a fresh file in the user's private
// temporary directory and reads the JSON lines the component appends to it.
//
// Create it before the component library is loaded and destroy it after the component has been
// released (the environment is changed while no worker of the component runs). The destructor
// restores the previous value of VOZ_TRACE and deletes the file. Events() may be called from any
// one thread at a time.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vozhost {

class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // False when the file could not be created (VOZ_TRACE is then left as it was).
    bool Active() const { return !path_.empty(); }
    // The file's path as the system takes it (UTF-8 on Linux); empty when not active.
    const std::string& Path() const { return path_; }

    // Every event written so far, in order, each with its fields in the order written. Lines that
    // are not JSON objects are skipped; a line still being written (no newline yet) is read on a
    // later call.
    const std::vector<nlohmann::ordered_json>& Events();
    // How many events named name have been written since event index from.
    std::size_t Count(std::string_view name, std::size_t from = 0);
    // Copies of the events named name written since event index from, in order.
    std::vector<nlohmann::ordered_json> Events(std::string_view name, std::size_t from = 0);

private:
    std::string directory_;  // ANSI; holds the trace file alone
    std::string path_;       // the trace file, in the form the system takes (voz::OsPath)
    std::optional<std::string> previous_;
    std::size_t offset_ = 0;
    std::string partial_;
    std::vector<nlohmann::ordered_json> events_;
};

}  // namespace vozhost
