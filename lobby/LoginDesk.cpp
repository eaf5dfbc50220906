/*
 * Answers the lobby's login form posts from a user table, under limits on repeated successful
 * logins and on failed guesses. Answer parses the form and decodes the passcode first, then takes
 * the single lock. Under the lock it reads the failure counts, checks the password against users_,
 * records failures or successes, and builds either the cookie reply or the account reply. SetUsers
 * and AddUser validate users before taking the lock, so a refused call leaves the state untouched.
 * Every map of recent events is pruned against a time window on access, and each deque is capped
 * at failureMemory_, so memory per key stays bounded.
 */
#include "lobby/LoginDesk.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "login/KeyValues.h"
#include "login/Passcode.h"

namespace vozlobby {
namespace {

constexpr char kFailPrefix[] = "result=fail&reason=";

// A request value: URL-decoded into a buffer sized from the value (UrlDecode writes at most
// dstSize bytes and then a terminator).
std::string DecodeFormValue(const std::string& encoded) {
    // The extra byte holds UrlDecode's terminator. dstSize is passed as the encoded size, which is
    // enough because decoding never lengthens the text.
    std::string buffer(encoded.size() + 1, '\0');
    const std::int32_t length =
        voz::UrlDecode(encoded.data(), static_cast<std::int32_t>(encoded.size()), buffer.data(),
                       static_cast<std::int32_t>(encoded.size()));
    // Drops the terminator and any unused tail, so the string holds only the decoded bytes.
    buffer.resize(static_cast<std::size_t>(length));
    return buffer;
}

// Each 64-bit draw yields up to 16 digits, lowest nibble first. For example, 32 digits take
// exactly two draws.
std::string RandomHex(std::mt19937_64& random, std::size_t digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    while (out.size() < digits) {
        std::uint64_t bits = random();
        for (int i = 0; i < 16 && out.size() < digits; ++i, bits >>= 4) {
            out.push_back(kDigits[bits & 0x0F]);
        }
    }
    return out;
}

std::string AccountReply(const LobbyUser& user) {
    // Profile values are appended unescaped. CheckUser forbids "&" in them, which keeps each value
    // from splitting into extra keys.
    std::string reply = "result=succ";
    reply += "&gender=" + std::to_string(user.gender);
    reply += "&uniqueid=" + user.uniqueId;
    reply += "&vemtaid=" + user.vemtaId;
    reply += "&birthday=" + user.birthday;
    reply += "&enrolltime=" + user.enrollTime;
    if (!user.avatar.empty()) {
        reply += "&avatar=" + user.avatar;
    }
    reply += std::string("&isfilled=") + (user.isFilled ? "true" : "false");
    reply += std::string("&bnewfcmuser=") + (user.newFcmUser ? "true" : "false");
    reply += "&enpasscode=" + voz::EncodeMaskedHex(voz::MakePasscode(user.password));
    return reply;
}

std::string CheckedUserProblem(const LobbyUser& user) {
    std::string problem = CheckUser(user);
    // An empty result means the user passed. Otherwise the user id is prefixed, so SetUsers can
    // report which entry of a batch failed.
    return problem.empty() ? problem : "user " + std::to_string(user.userId) + ": " + problem;
}

// Past the refusal count nothing is counted; without refusals, the hold-back stops growing
// once it reaches its maximum.
std::size_t FailureMemory(const FailedLoginPolicy& policy) {
    // With the defaults (slowAfter 10, step 100 ms, max 1000 ms), this gives 11 + 10 = 21: the
    // count at which HoldBack first reaches its cap. A positive refuseAfter replaces it (20 by
    // default), since every attempt at that count is refused anyway.
    std::size_t memory = static_cast<std::size_t>(std::max(0, policy.slowAfter)) + 1;
    if (policy.holdBackStep.count() > 0) {
        memory += static_cast<std::size_t>(policy.holdBackMax / policy.holdBackStep);
    }
    if (policy.refuseAfter > 0) {
        memory = static_cast<std::size_t>(policy.refuseAfter);
    }
    return std::max<std::size_t>(memory, 1);
}

}  // namespace

std::optional<std::int64_t> ParseUserId(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars accepts a leading "-" but not "+" or spaces, and it reports overflow as an error.
    // So "12a", " 12" and "99999999999999999999" all give nullopt.
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    if (text.empty() || status != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

void LoginDesk::RecentEvents::Forget(Clock::time_point now, std::chrono::milliseconds window) {
    // Assumes times were pushed in nondecreasing order, so only the front needs checking. An event
    // exactly window old is dropped.
    while (!times.empty() && now - times.front() >= window) {
        times.pop_front();
    }
}

LoginDesk::LoginDesk(int loginLimit, std::chrono::milliseconds loginWindow,
                     FailedLoginPolicy policy)
    : policy_(policy),
      failureMemory_(FailureMemory(policy)),
      loginLimit_(loginLimit),
      loginWindow_(loginWindow),
      random_(std::random_device{}()) {}

// Validates and de-duplicates the whole batch before locking. The first bad user aborts the call
// with users_ unchanged.
bool LoginDesk::SetUsers(std::vector<LobbyUser> users, std::string* error) {
    std::map<std::int64_t, LobbyUser> byId;
    for (LobbyUser& user : users) {
        std::string problem = CheckedUserProblem(user);
        if (problem.empty() && byId.count(user.userId) != 0) {
            problem = "user " + std::to_string(user.userId) + ": appears twice";
        }
        if (!problem.empty()) {
            if (error != nullptr) {
                *error = std::move(problem);
            }
            return false;
        }
        const std::int64_t id = user.userId;
        byId.emplace(id, std::move(user));
    }
    std::lock_guard lock(mutex_);
    users_ = std::move(byId);
    // Success and per-user failure history is cleared with the user table. Client-address failures
    // are kept.
    successes_.clear();
    userFailures_.clear();
    return true;
}

bool LoginDesk::AddUser(LobbyUser user, std::string* error) {
    std::string problem = CheckedUserProblem(user);
    if (!problem.empty()) {
        if (error != nullptr) {
            *error = std::move(problem);
        }
        return false;
    }
    std::lock_guard lock(mutex_);
    const std::int64_t id = user.userId;
    // Replaces an existing user with the same id. Unlike SetUsers, it keeps that user's recent
    // logins and failures.
    users_.insert_or_assign(id, std::move(user));
    return true;
}

std::size_t LoginDesk::UserCount() const {
    std::lock_guard lock(mutex_);
    return users_.size();
}

void LoginDesk::SetLoginLimit(int count, std::chrono::milliseconds window) {
    std::lock_guard lock(mutex_);
    loginLimit_ = count;
    loginWindow_ = window;
    successes_.clear();
}

std::chrono::milliseconds LoginDesk::HoldBack(std::size_t failures) const {
    const auto slowAfter = static_cast<std::size_t>(std::max(0, policy_.slowAfter));
    // Example with slowAfter 10 and step 100 ms: 9 failures give 0 ms, 10 give 100 ms, and 19 give
    // 1000 ms, which is then capped by holdBackMax.
    if (policy_.holdBackStep.count() <= 0 || failures < slowAfter) {
        return std::chrono::milliseconds(0);
    }
    // failures is at most failureMemory_, so the product cannot overflow.
    const auto steps = static_cast<std::chrono::milliseconds::rep>(failures - slowAfter + 1);
    return std::min(policy_.holdBackStep * steps, policy_.holdBackMax);
}

// Returns the larger of the user's and the client's counts within the window. Keys whose events
// have all expired are erased, which keeps both maps from growing with stale entries.
std::size_t LoginDesk::FailuresLocked(std::int64_t userId, std::string_view client,
                                      Clock::time_point now) {
    std::size_t failures = 0;
    if (auto found = userFailures_.find(userId); found != userFailures_.end()) {
        found->second.Forget(now, policy_.window);
        failures = found->second.times.size();
        if (found->second.times.empty()) {
            userFailures_.erase(found);
        }
    }
    // An empty client address is never looked up as a key. Answer never stores one either.
    if (auto found = clientFailures_.find(client);
        !client.empty() && found != clientFailures_.end()) {
        found->second.Forget(now, policy_.window);
        failures = std::max(failures, found->second.times.size());
        if (found->second.times.empty()) {
            clientFailures_.erase(found);
        }
    }
    return failures;
}

void LoginDesk::NoteFailureLocked(RecentEvents& events, Clock::time_point now) {
    events.Forget(now, policy_.window);
    events.times.push_back(now);
    // Caps the deque at failureMemory_. Counts beyond it would not change HoldBack or the refusal,
    // so older entries can be dropped.
    while (events.times.size() > failureMemory_) {
        events.times.pop_front();
    }
}

LoginDesk::RecentEvents& LoginDesk::ClientFailuresLocked(std::string_view client,
                                                         Clock::time_point now) {
    // The std::less<> comparator lets a string_view be looked up without building a std::string.
    if (auto found = clientFailures_.find(client); found != clientFailures_.end()) {
        return found->second;
    }
    if (clientFailures_.size() >= kMaxClientAddresses) {
        // Addresses whose failures all left the window go first, then the one whose last
        // failure is oldest.
        for (auto it = clientFailures_.begin(); it != clientFailures_.end();) {
            it->second.Forget(now, policy_.window);
            it = it->second.times.empty() ? clientFailures_.erase(it) : std::next(it);
        }
        // Every remaining entry is non-empty after the pruning pass, so times.back() in the
        // comparator is valid.
        if (clientFailures_.size() >= kMaxClientAddresses) {
            clientFailures_.erase(std::min_element(
                clientFailures_.begin(), clientFailures_.end(), [](const auto& a, const auto& b) {
                    return a.second.times.back() < b.second.times.back();
                }));
        }
    }
    // Creates an empty entry. The only caller, NoteFailureLocked, pushes a time into it at once.
    return clientFailures_[std::string(client)];
}

LoginAnswer LoginDesk::Answer(LoginKind kind, std::string_view body, std::string_view client,
                              Clock::time_point now) {
    LoginAnswer answer;
    // Returns a copy of answer, so any userId and holdBack already set travel with the failure.
    auto fail = [&answer](const char* reason) {
        answer.reason = reason;
        answer.reply = std::string(kFailPrefix) + reason;
        return answer;
    };
    // Reading the form and decoding the passcode need none of the desk's state.
    voz::KeyValueMap form;
    voz::ParseKeyValues(body, form, false);
    // An absent key is inserted empty, decodes to "", and is then rejected as malformed.
    answer.userId = DecodeFormValue(form["userid"]);
    const std::string passcode = DecodeFormValue(form["passcode"]);
    const std::string version = DecodeFormValue(form["version"]);
    const auto id = ParseUserId(answer.userId);
    if (!id || passcode.empty() || version.empty()) {
        return fail(kReasonMalformedRequest);
    }
    const auto password = voz::DecodePasscode(voz::kPasscodeKey, passcode);

    std::lock_guard lock(mutex_);
    const std::size_t failures = FailuresLocked(*id, client, now);
    // Checked before the user lookup and password, and nothing is recorded. A client at its limit
    // therefore learns nothing and extends no window.
    if (policy_.refuseAfter > 0 && failures >= static_cast<std::size_t>(policy_.refuseAfter)) {
        // Answered at once: holding back a refusal would only tie up the service.
        return fail(kReasonTooManyLogins);
    }
    // The delay is based on failures before this attempt. It also applies to a successful reply.
    answer.holdBack = HoldBack(failures);

    const auto found = users_.find(*id);
    if (found == users_.end()) {
        if (!client.empty()) {
            // An unknown id is charged only to the client. That way, guessing ids never creates
            // userFailures_ entries for users that do not exist.
            NoteFailureLocked(ClientFailuresLocked(client, now), now);
        }
        return fail(kReasonUnknownUser);
    }
    const LobbyUser& user = found->second;
    if (!password || *password != user.password) {
        if (!client.empty()) {
            NoteFailureLocked(ClientFailuresLocked(client, now), now);
        }
        NoteFailureLocked(userFailures_[user.userId], now);
        return fail(kReasonWrongPassword);
    }
    if (loginLimit_ > 0) {
        // Counted separately per user and per login kind, so cookie and lobby logins have
        // independent limits.
        RecentEvents& recent = successes_[{user.userId, kind}];
        recent.Forget(now, loginWindow_);
        if (recent.times.size() >= static_cast<std::size_t>(loginLimit_)) {
            // Reached before the user's failures are cleared, so a login refused by the limit
            // keeps the failure count.
            return fail(kReasonTooManyLogins);
        }
        recent.times.push_back(now);
    }
    // Only the user's count is cleared. The client's count is left to expire on its own.
    userFailures_.erase(user.userId);
    answer.reply = kind == LoginKind::kCookie ? CookieReplyLocked(user) : AccountReply(user);
    return answer;
}

// Runs under the lock because random_ is shared state of the desk. Users without stored cookies
// get a fresh random session id on each login.
std::string LoginDesk::CookieReplyLocked(const LobbyUser& user) {
    std::vector<std::string> cookies = user.cookies;
    if (cookies.empty()) {
        cookies.push_back("vozsid=" + RandomHex(random_, 32) + "; path=/");
        cookies.push_back("vozuid=" + std::to_string(user.userId) + "; path=/");
    }
    std::string text;
    for (const std::string& cookie : cookies) {
        if (!text.empty()) {
            text += ' ';
        }
        text += "Set-Cookie: " + cookie;
    }
    // The whole joined text is URL-encoded as one value, so its spaces and "=" stay inside the
    // cookies field.
    return "result=succ&cookies=" + voz::UrlEncode(text.c_str());
}

}  // namespace vozlobby
