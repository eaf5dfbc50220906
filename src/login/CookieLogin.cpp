#include "login/CookieLogin.h"

#include <vector>

#include "loading/PostForm.h"
#include "login/LobbyServer.h"
#include "login/Passcode.h"
#include "platform/Secret.h"
#include "platform/Text.h"
#include "platform/Trace.h"

CCookieLogin::~CCookieLogin() {
    Stop();
    voz::WipeString(body_);
}

bool CCookieLogin::Start(std::string_view userId, std::string_view password) {
    if (IsRunning()) {
        return false;
    }
    // The worker that ended last is released before the members it read are replaced (it may
    // still be writing its trace line).
    thread_.Join();
    // The password serves only to make the passcode in the body, here on the caller's thread;
    // the body is wiped once it has been posted.
    voz::WipeString(body_);
    body_ = voz::MakeLoginBody(userId, password);  // reads both up to their first zero byte
    cancel_ = false;
    busy_ = true;
    if (!thread_.Start([this] { ThreadEntry(); })) {
        busy_ = false;
        voz::WipeString(body_);
        return false;
    }
    return true;
}

void CCookieLogin::Stop() {
    cancel_ = true;
    thread_.Join();
    cancel_ = false;
}

void CCookieLogin::Wait() {
    thread_.Join();
}

bool CCookieLogin::IsRunning() const {
    return busy_;
}

void CCookieLogin::ClearCookies() {
    std::lock_guard lock(cookiesMutex_);
    for (std::string& cookie : cookies_) {
        voz::WipeString(cookie);
    }
    cookies_.clear();
}

voz::StringList CCookieLogin::Cookies() const {
    std::lock_guard lock(cookiesMutex_);
    return cookies_;
}

void CCookieLogin::ThreadEntry() {
    const char* reason = "exception";
    std::size_t added = 0;
    std::int32_t result = 0;
    try {
        result = RunCookieLogin(reason, added);
    } catch (...) {
        // Nothing may leave the worker; a login that raised (out of memory) has failed.
        result = 0;
    }
    // Over (a failure, or cookies already appended): from here a new Start may begin, joining
    // this thread's last steps first, so a login that follows at once is never refused.
    busy_ = false;
    lastResult_ = result;
    std::size_t total = 0;
    {
        std::lock_guard lock(cookiesMutex_);
        total = cookies_.size();
    }
    voz::TraceEvent(
        "cookie-login",
        {{"success", result == 1}, {"cookies", added}, {"total", total}, {"reason", reason}});
}

std::int32_t CCookieLogin::RunCookieLogin(const char*& reason, std::size_t& added) {
    std::string reply;
    const std::int32_t posted =
        voz::PostForm(CookieMakerUrl(config_), body_.data(), body_.size(), reply, &cancel_);
    voz::WipeString(body_);
    if (posted == 0) {
        reason = cancel_ ? "cancelled" : "post failed";
        return 0;
    }

    voz::KeyValueMap values;
    voz::ParseKeyValues(reply, values, true, "&", "=");
    if (!voz::AnsiEqualsIgnoreCase(values["result"], "succ")) {
        reason = "result";
        return 0;
    }
    const std::string& cookies = values["cookies"];
    if (cookies.empty()) {
        reason = "no cookies";
        return 0;
    }

    // The decoded text is never longer than the escaped one; the extra byte holds the
    // terminator that UrlDecode writes after dstSize bytes. The reply is capped far below 2 GiB.
    const auto length = static_cast<std::int32_t>(cookies.size());
    std::vector<char> decoded(cookies.size() + 1, '\0');
    voz::UrlDecode(cookies.data(), length, decoded.data(), length);

    voz::StringList pieces;
    voz::SplitString(std::string_view(decoded.data()), pieces, kCookieSeparator, false);
    voz::StringList received;
    for (const std::string& piece : pieces) {
        const std::string_view cookie = voz::TrimBlanks(piece);
        if (!cookie.empty()) {
            received.emplace_back(cookie);
        }
    }
    {
        // The login is over the moment its cookies are in the list: whoever sees them may start
        // the next one at once.
        std::lock_guard lock(cookiesMutex_);
        cookies_.insert(cookies_.end(), received.begin(), received.end());
        busy_ = false;
    }
    added = received.size();
    reason = received.empty() ? "empty cookies" : "ok";
    return 1;
}
