#pragma once

// The login request body exactly as the component builds it, written out apart from the
// component's own code so that the service is checked against the form itself.

#include <string>
#include <string_view>

#include "login/Passcode.h"

namespace lobbytest {

// "userid=%s&passcode=%s&version=%s" with every value URL-encoded, the passcode made from the
// (GBK) password with the passcode key: the body both logins of the component post.
inline std::string LoginBody(std::string_view userId, std::string_view password) {
    const std::string id(userId);
    const std::string passcode = MakePasscode(password);
    return "userid=" + UrlEncode(id.c_str()) + "&passcode=" + UrlEncode(passcode.c_str()) +
           "&version=" + UrlEncode("2.0.0.0");
}

}  // namespace lobbytest
