#pragma once

// CCookieLogin fetches the user's web cookies from the lobby server: on a worker thread it posts
// the user id and passcode to "/lobby/CookieMaker.asp" (PostForm) and appends the cookie texts
// of the reply to its cookie list.
//
// The reply is key/value text: "result=succ&cookies=..." where the cookies value is the
// URL-escaped text "Set-Cookie: <cookie> Set-Cookie: <cookie>...". A reply whose "result" is
// not "succ" (ignoring case), or that carries no cookies, adds nothing.
//
// States: idle at construction; Start makes it running; the worker's end makes it idle again
// with the cookie list grown. At most one login runs at a time. The cookie list is only ever
// appended to: a later login adds its cookies behind those of earlier ones.
//
// Threads: Start, Stop, Wait and the destructor belong to the owner's thread (the host's UI
// thread). The login runs on the object's worker thread. IsRunning, LastResult and Cookies are
// thread-safe and may be called while a login runs.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "login/KeyValues.h"
#include "platform/ConfigSource.h"
#include "platform/WorkerThread.h"

// The text that separates the cookies in the reply's "cookies" value.
inline constexpr char kCookieSeparator[] = "Set-Cookie:";

// LastResult before any login has ended.
inline constexpr std::int32_t kCookieLoginNoResult = -1;

class CCookieLogin {
public:
    // config: where the lobby server's address is read at each login (borrowed; it must
    // outlive this object).
    explicit CCookieLogin(const voz::IConfigSource& config) : config_(config) {}
    // Stops a running login (Stop) before the members go.
    ~CCookieLogin();
    CCookieLogin(const CCookieLogin&) = delete;
    CCookieLogin& operator=(const CCookieLogin&) = delete;

    // Starts a login for userId with password (the plain password; both texts end at their
    // first zero byte). Returns false and changes nothing, the arguments dropped, while a login
    // is still running or when no thread can be started; true once the worker runs.
    bool Start(std::string_view userId, std::string_view password);

    // Cancels a running login and waits for its worker to end: a form post still under way ends
    // within a tenth of a second as a failure (exit code 0, nothing added). No-op when none
    // runs.
    void Stop();

    // Waits for a running login to end. No-op when none runs.
    void Wait();

    bool IsRunning() const;

    // The exit code of the last login that ended: 1 when the reply was accepted (also when it
    // held no cookie text that was not blank), 0 on every failure; kCookieLoginNoResult before
    // the first login has ended.
    std::int32_t LastResult() const { return lastResult_.load(); }

    // A copy of the cookie list, in the order received.
    voz::StringList Cookies() const;

    // Empties the cookie list (they belong to a user who logged out), wiping the texts. Call
    // it with no login running (after Stop); thread-safe.
    void ClearCookies();

private:
    // The login procedure on the worker: returns its exit code and says why it ended (a short
    // text for the trace) and how many cookies it added.
    std::int32_t RunCookieLogin(const char*& reason, std::size_t& added);
    void ThreadEntry();

    const voz::IConfigSource& config_;
    voz::CWorkerThread thread_;
    mutable std::mutex cookiesMutex_;
    voz::StringList cookies_;  // guarded by cookiesMutex_
    // The form body (it carries the passcode): written by Start only while no login runs, read
    // and then wiped by the worker.
    std::string body_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> busy_{false};  // a login procedure is under way
    std::atomic<std::int32_t> lastResult_{kCookieLoginNoResult};
};
