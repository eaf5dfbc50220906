/*
 * Builds the two lobby URLs from the configured or built-in base address, and the form body that
 * both logins post.
 */
#include "login/LobbyServer.h"

#include "login/Passcode.h"

namespace voz {

#ifndef VOZ_LOBBY_SERVER
#error "VOZ_LOBBY_SERVER (the built-in lobby server address) must be defined by the build"
#endif

namespace {

std::string_view UpToZero(std::string_view text) {
    // When find returns npos the whole text is kept, so a text without a zero byte stays entire.
    return text.substr(0, text.find('\0'));
}

}  // namespace

std::string_view BuiltInLobbyServer() {
    return VOZ_LOBBY_SERVER;
}

std::string LobbyServerBase(const voz::IConfigSource& config) {
    std::string base = config.ReadString(kLobbyServerKey);
    if (base.empty()) {
        base = BuiltInLobbyServer();
    }
    if (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base;
}

std::string CookieMakerUrl(const voz::IConfigSource& config) {
    return LobbyServerBase(config) + kCookieMakerPath;
}

std::string LobbyLoginUrl(const voz::IConfigSource& config) {
    return LobbyServerBase(config) + kLobbyLoginPath;
}

std::string MakeLoginBody(std::string_view userId, std::string_view password) {
    // The id is copied into a std::string so that UrlEncode gets a zero-terminated text.
    const std::string id(UpToZero(userId));
    const std::string passcode = MakePasscode(password);
    return "userid=" + UrlEncode(id.c_str()) + "&passcode=" + UrlEncode(passcode.c_str()) +
           "&version=" + UrlEncode(kLoginVersion);
}

}  // namespace voz
