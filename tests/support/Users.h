#pragma once

// The users the suites sign in as, defined once for the stand-in lobby service's store and for
// what the tests expect of the replies.
//
//   FirstUser()   10001, with the whole profile (gender, ids, birthday, enrol time, all 26
//                 avatar numbers, a filled-in profile) and no cookies of its own, so the
//                 service hands out a fresh session cookie and "vozuid=10001" at every login.
//   SecondUser()  10002, with cookies of its own, which the service hands out exactly.
//
// Plain values; thread-safe.

#include <cstdint>

#include "lobby/UserStore.h"

namespace voztest {

inline constexpr std::int64_t kFirstUserId = 10001;
// Its passcode ("3P80lfO_0uu-") holds both "-" and "_", so the escaping of both shows in every
// login body.
inline constexpr const char* kFirstUserPassword = "demo-zxz";
inline constexpr std::int64_t kSecondUserId = 10002;
inline constexpr const char* kSecondUserPassword = "second-password";

vozlobby::LobbyUser FirstUser();
vozlobby::LobbyUser SecondUser();

}  // namespace voztest
