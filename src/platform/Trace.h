#pragma once

// The component's opt-in trace. When the environment variable VOZ_TRACE names a file, each
// significant event is appended to it as one JSON line: {"event": name, "ms": tick, ...fields}.
// Off by default. Callers pass text fields in UTF-8 (convert ANSI text with AnsiToUtf8) and never
// pass a password, passcode or cookie value. Thread-safe: each line is one append.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace voz {

inline constexpr const char* kTraceEnvironmentVariable = "VOZ_TRACE";

bool TraceEnabled();
// An address (ANSI) as the trace writes it: UTF-8, without the user name and password that a
// configured address may carry ("http://user:pass@host/" is written "http://host/").
std::string TraceUrl(std::string_view ansiUrl);
void TraceEvent(std::string_view event, nlohmann::json fields = nlohmann::json::object());

}  // namespace voz
