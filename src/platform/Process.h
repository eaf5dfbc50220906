#pragma once

// The few facts about processes the component asks the system: its own id, and whether another
// process has ended (for files a crashed process left behind). Thread-safe.

#include <cstdint>

namespace voz {

std::uint32_t CurrentProcessId();

// True only when the system says no process of that id exists any more; false when it runs or
// when the question cannot be answered (a process of another user, say).
bool ProcessHasEnded(std::uint32_t id);

}  // namespace voz
