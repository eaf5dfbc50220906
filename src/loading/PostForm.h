#pragma once

// PostForm sends one URL-encoded form body to a plain-http address with the POST verb and
// returns the reply body. It runs entirely on its caller's thread and keeps nothing between
// calls; calls on different threads share nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace voz {

// The user-agent text of every form post.
inline constexpr const char* kPostFormUserAgent = "map Session";
// A post that makes no progress (a connection step or bytes moved) for this many seconds fails.
inline constexpr int kPostFormStallSeconds = 30;
// Largest reply kept; a longer reply fails the post, so that a hostile server cannot make the
// caller hold an unbounded reply in memory.
inline constexpr std::size_t kPostFormMaxReply = 1024 * 1024;

// Posts bodyLength bytes of body (null only with a length of 0) to url with the header
// "Content-Type: application/x-www-form-urlencoded", no caching and no redirects followed.
// Returns 1 when a 2xx reply was read to its end; reply then holds the whole body (empty for a
// reply without one). Returns 0 otherwise:
//   - url does not parse or is not an http address (https included): nothing is sent; reply
//     is empty;
//   - no connection, the request could not be sent, or the reply status is not 2xx (3xx
//     included): reply is empty;
//   - the body broke off, ran past kPostFormMaxReply, the post stalled for stallSeconds
//     (0 or less: no limit of its own), or *cancel became true: reply holds what was read so
//     far (at most kPostFormMaxReply bytes).
// cancel, when given, may be set from any thread; the post sees it within a tenth of a second.
// Only transfer failures are turned into 0; any other exception (running out of memory)
// reaches the caller.
std::int32_t PostForm(std::string_view url, const char* body, std::size_t bodyLength,
                      std::string& reply, const std::atomic<bool>* cancel = nullptr,
                      int stallSeconds = kPostFormStallSeconds);

}  // namespace voz
