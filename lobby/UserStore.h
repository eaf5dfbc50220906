#pragma once

// The accounts the stand-in lobby service knows: who may log in, with which password, and the
// profile fields its lobby login reply carries.
//
// Texts in a LobbyUser are 8-bit GBK, the code page the component works in: the password is
// compared with what the component's passcode carries, and the profile texts go into the reply
// as they are. The user store file is UTF-8 JSON and is converted on loading.
//
// The user store file:
//
//   {"users": [
//     {"userid": 10001, "password": "demo-password", "gender": 1, "uniqueid": "U10001",
//      "vemtaid": "V10001", "birthday": "1990-05-07", "enrolltime": "2008-01-02 03:04:05",
//      "avatar": "0|0|0|0|1|1|1|1|0|1|0|0|1|0|0|0|1|0|0|0|0|0|0|0|0|0",
//      "isfilled": true, "bnewfcmuser": false,
//      "cookies": ["vozsid=abc; path=/"]}
//   ]}
//
// "userid" (an integer of at least 1) and "password" are required; every other field is
// optional (gender 0, empty texts, false flags, no avatar, default cookies). Unknown fields are
// refused, so a misspelt field name does not go unnoticed. The profile texts are meant as
// "YYYY-MM-DD" (birthday), "YYYY-MM-DD HH:MM:SS" (enrolltime) and 26 numbers joined by "|"
// (avatar), but they are sent exactly as written, so a store may also hold odd values to see
// how the component reacts.
//
// Free functions without state: thread-safe; they throw only std::bad_alloc.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vozlobby {

// The longest password the component can send: its 260-byte passcode buffer holds the passcode
// of at most 172 bytes.
inline constexpr std::size_t kMaxLoginPasswordLength = 172;

struct LobbyUser {
    std::int64_t userId = 0;
    std::string password;  // GBK; 1 to 172 bytes, no zero byte
    int gender = 0;
    std::string uniqueId;
    std::string vemtaId;
    std::string birthday;    // "YYYY-MM-DD"
    std::string enrollTime;  // "YYYY-MM-DD HH:MM:SS"
    std::string avatar;      // 26 numbers joined by "|"; empty: left out of the reply
    bool isFilled = false;
    bool newFcmUser = false;
    // Cookie texts handed out by the cookie login, in order. Empty: two fresh cookies per login,
    // "vozsid=<32 random hexadecimal digits>; path=/" and "vozuid=<userid>; path=/".
    std::vector<std::string> cookies;
};

// Checks that a user can be served: a user id of at least 1; a password of 1 to 172 bytes
// without a zero byte; profile texts without "&" (which would cut the key/value reply) or a
// zero byte; cookie texts that are not blank and hold neither "Set-Cookie:" (the separator of
// the cookie reply) nor a zero byte. Returns an empty string when the user is fine, otherwise
// a one-line reason that names the field (never the password itself).
std::string CheckUser(const LobbyUser& user);

// Parses a user store (UTF-8 JSON, the form above) into users, converting texts to GBK.
// A password that GBK cannot hold is refused rather than turned into "?". Duplicate user ids
// are refused. On failure returns false with a one-line reason in *error (when error is not
// null) and leaves *users unchanged.
bool ParseUserStore(std::string_view json, std::vector<LobbyUser>* users,
                    std::string* error = nullptr);

// Reads and parses a user store file (path in UTF-8). Failures as ParseUserStore, the reason
// naming the file.
bool LoadUserStore(const std::string& path, std::vector<LobbyUser>* users,
                   std::string* error = nullptr);

}  // namespace vozlobby
