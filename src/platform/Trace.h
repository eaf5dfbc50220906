#pragma once

// The component's opt-in trace. When the environment variable VOZ_TRACE names a file, each
// significant event is appended to it as one JSON line: {"event": name, "ms": tick, ...fields}.
// Off by default. Callers pass text fields in UTF-8 (convert ANSI text with AnsiToUtf8) and never
// pass a password, passcode or cookie value. Thread-safe: each line is one append.

#include <nlohmann/json.hpp>
#include <string_view>

namespace voz {

inline constexpr const char* kTraceEnvironmentVariable = "VOZ_TRACE";

bool TraceEnabled();
void TraceEvent(std::string_view event, nlohmann::json fields = nlohmann::json::object());

}  // namespace voz
