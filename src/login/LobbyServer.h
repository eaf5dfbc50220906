#pragma once

// Where the two account logins send their form posts, and the body both of them post.
//
// The lobby server's base address is built into the component (the CMake cache variable
// VOZ_LOBBY_SERVER). The host may name another one with the optional configuration key
// "lobbyserver" in section "basesystem"; the reference host and the tests do, to reach the
// stand-in service. The key is read at every call, so a login always uses the host's current
// value.
//
// Free functions: thread-safe (the host's configuration reads are), throw only std::bad_alloc.

#include <string>
#include <string_view>

#include "platform/ConfigSource.h"

namespace voz {

// The configuration key that overrides the built-in base address.
inline constexpr const char* kLobbyServerKey = "lobbyserver";

// The paths of the two logins on the lobby server.
inline constexpr char kCookieMakerPath[] = "/lobby/CookieMaker.asp";
inline constexpr char kLobbyLoginPath[] = "/lobby/lobbyloginEx.asp";

// The client version both login requests carry.
inline constexpr char kLoginVersion[] = "2.0.0.0";

// The base address the component was built with, e.g. "http://lobby.vozudevuz.example".
std::string_view BuiltInLobbyServer();

// The host's "lobbyserver" when it has a non-empty one, otherwise the built-in address; one
// trailing "/" is dropped, so that the paths above can be appended.
std::string LobbyServerBase(const voz::IConfigSource& config);

// LobbyServerBase() followed by kCookieMakerPath or kLobbyLoginPath.
std::string CookieMakerUrl(const voz::IConfigSource& config);
std::string LobbyLoginUrl(const voz::IConfigSource& config);

// The form body of both logins, "userid=%s&passcode=%s&version=%s": the user id, the passcode
// of the password (made in the callers' 260-byte buffer: empty for an empty password or one
// longer than 172 bytes) and kLoginVersion, each URL-escaped. Both texts end at their first
// zero byte. The result carries the passcode: never log it.
std::string MakeLoginBody(std::string_view userId, std::string_view password);

}  // namespace voz
