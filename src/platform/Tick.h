#pragma once

#include <chrono>
#include <cstdint>

namespace voz {

// Milliseconds on a monotonic clock; only differences between two readings mean anything.
inline std::uint32_t TickCount() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace voz
