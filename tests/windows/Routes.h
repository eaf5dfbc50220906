#pragma once

// The fixed routes of voz_routeserver (RouteServer.cpp) as both sides see them: the Linux server
// that serves them and the Windows tests that check what arrived. Header-only and portable.

#include <cstddef>
#include <string>

namespace vozroutes {

inline constexpr const char* kSmallBody = "hello from the route server\n";
// Three reads of 10,240 bytes and a shorter one would not show an off-by-one at the end; this
// size ends 9,520 bytes into the third piece.
inline constexpr std::size_t kBigSize = 30000;
inline constexpr const char* kETag = "\"v1\"";
// Bytes of the big body sent before the mid-body stall, and before the early close.
inline constexpr std::size_t kStallAfter = 5000;
inline constexpr std::size_t kShortAfter = 12345;
// The delay of the late replies: several poll intervals of the client pass before the head.
inline constexpr int kLateMs = 700;
// The slow body: pauses longer than the client's poll interval between its pieces, so every
// piece arrives after at least one timed-out wait.
inline constexpr std::size_t kSlowSize = 2000;
inline constexpr std::size_t kSlowPiece = 250;
inline constexpr int kSlowPauseMs = 300;

// A body whose every byte depends on its position, so that a lost, doubled or moved piece shows.
inline std::string BigBody() {
    std::string body(kBigSize, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
    }
    return body;
}

}  // namespace vozroutes
