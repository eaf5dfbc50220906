#pragma once

// The login desk of the stand-in lobby service: the users, the limits on repeated logins, and
// the replies to the component's two login form posts. It knows nothing of HTTP: the service's
// front hands it the form body and the client's address and sends back what it answers (after
// holding the reply back when the desk says so).
//
// What it answers, for the form body "userid=...&passcode=...&version=..." (values
// URL-encoded): the user id must name a user and the passcode must decode, checksum included,
// to that user's password. Replies are key/value text:
//   cookie login  "result=succ&cookies=" + the URL-encoded text
//                 "Set-Cookie: <cookie 1> Set-Cookie: <cookie 2>..."
//   lobby login   "result=succ&gender=..&uniqueid=..&vemtaid=..&birthday=..&enrolltime=..
//                 &avatar=..&isfilled=true|false&bnewfcmuser=true|false&enpasscode=.."
//                 (avatar left out when the user has none; enpasscode is the user's passcode in
//                 the masked hexadecimal form)
//   failures      "result=fail&reason=R", checked in this order:
//                 1000 malformed request (userid, passcode or version missing or empty, userid
//                      not a decimal integer);
//                 1002 refused after too many failed logins of this user or from this client
//                      address (see FailedLoginPolicy; the password is not looked at);
//                 5    unknown user;
//                 101  wrong password (a passcode that does not decode counts as wrong);
//                 1002 too many logins (more than the login limit of successful logins of one
//                      user to one of the two logins within the login window).
//
// Threads: thread-safe; one lock guards all of the desk's state, and it is never held while
// anything outside the desk is called.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lobby/UserStore.h"

namespace vozlobby {

// Reasons of a failed login, as the reply's "reason" carries them.
inline constexpr char kReasonUnknownUser[] = "5";
inline constexpr char kReasonWrongPassword[] = "101";
inline constexpr char kReasonMalformedRequest[] = "1000";
inline constexpr char kReasonTooManyLogins[] = "1002";

// The user id of a login form: a decimal integer (a leading "-" allowed) and nothing else;
// nullopt otherwise.
std::optional<std::int64_t> ParseUserId(std::string_view text);

// The component's two logins.
enum class LoginKind {
    kCookie,  // the cookie login
    kLobby,   // the lobby login (the account record)
};

// How the desk meets repeated failed logins, that is a wrong password or an unknown user.
// Failures are counted per user and per client address over a sliding window; an attempt is
// judged by the larger of its user's and its address's count. From slowAfter failures on, the
// reply to every further attempt is held back, holdBackStep longer for each failure past
// slowAfter, at most holdBackMax. From refuseAfter failures on, attempts are refused at once
// with reason 1002 without looking at the password, and are not counted, until enough
// failures have left the window. A successful login clears its user's count but not its
// address's, so an account of one's own does not buy more guesses at others.
struct FailedLoginPolicy {
    int slowAfter = 10;
    int refuseAfter = 20;  // 0: never refused
    std::chrono::milliseconds holdBackStep{100};  // 0: never held back
    std::chrono::milliseconds holdBackMax{1000};
    std::chrono::milliseconds window{std::chrono::minutes(5)};
};

// What the desk answers to one login form post.
struct LoginAnswer {
    std::string userId;  // the decoded "userid" value ("" when absent)
    std::string reason;  // "" on success, otherwise the reason sent
    std::string reply;   // the whole reply body
    // How long the reply is to be held back before it is sent (failed logins, see above).
    std::chrono::milliseconds holdBack{0};
};

class LoginDesk {
public:
    using Clock = std::chrono::steady_clock;

    // At most loginLimit successful logins of one user to one of the two logins within
    // loginWindow (0: no limit); failed logins as policy says.
    LoginDesk(int loginLimit, std::chrono::milliseconds loginWindow, FailedLoginPolicy policy);
    LoginDesk(const LoginDesk&) = delete;
    LoginDesk& operator=(const LoginDesk&) = delete;

    // SetUsers replaces all users (and forgets their recent logins), AddUser adds or replaces
    // one; both refuse (false, reason in *error, the users unchanged) a user that CheckUser
    // rejects or, for SetUsers, duplicate user ids.
    bool SetUsers(std::vector<LobbyUser> users, std::string* error = nullptr);
    bool AddUser(LobbyUser user, std::string* error = nullptr);
    std::size_t UserCount() const;

    // Replaces the limit on successful logins and forgets the successful logins so far.
    void SetLoginLimit(int count, std::chrono::milliseconds window);

    // Answers one login form post of kind with body, from the client address client ("" when
    // unknown: then only the user's failures count), at the time now.
    LoginAnswer Answer(LoginKind kind, std::string_view body, std::string_view client,
                       Clock::time_point now);
    LoginAnswer Answer(LoginKind kind, std::string_view body, std::string_view client) {
        return Answer(kind, body, client, Clock::now());
    }

    // The most client addresses whose failures are remembered at once; when more fail within
    // the window, the one whose last failure is oldest is forgotten.
    static constexpr std::size_t kMaxClientAddresses = 4096;

private:
    // Times of recent events of one kind, oldest first.
    struct RecentEvents {
        std::deque<Clock::time_point> times;
        // Drops the events that are window or more older than now.
        void Forget(Clock::time_point now, std::chrono::milliseconds window);
    };

    std::size_t FailuresLocked(std::int64_t userId, std::string_view client,
                               Clock::time_point now);
    void NoteFailureLocked(RecentEvents& events, Clock::time_point now);
    RecentEvents& ClientFailuresLocked(std::string_view client, Clock::time_point now);
    std::chrono::milliseconds HoldBack(std::size_t failures) const;
    std::string CookieReplyLocked(const LobbyUser& user);

    const FailedLoginPolicy policy_;
    // How many failures of one key are worth remembering: past this count the answer no
    // longer changes.
    const std::size_t failureMemory_;

    mutable std::mutex mutex_;
    std::map<std::int64_t, LobbyUser> users_;
    int loginLimit_ = 0;
    std::chrono::milliseconds loginWindow_{0};
    std::map<std::pair<std::int64_t, LoginKind>, RecentEvents> successes_;
    std::map<std::int64_t, RecentEvents> userFailures_;
    std::map<std::string, RecentEvents, std::less<>> clientFailures_;
    std::mt19937_64 random_;  // for session cookies
};

}  // namespace vozlobby
