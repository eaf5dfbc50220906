/*
 * Loads the JSON user store into LobbyUser records and holds the rules that every user must meet.
 * LoadUserStore reads the file, and ParseUserStore parses it without exceptions. ReadUser then
 * checks each entry's field names and types and converts its texts to GBK. CheckUser applies the
 * value rules, which LoginDesk also calls, and duplicate ids are refused. The first problem stops
 * the whole load, and no partial list is returned.
 */
#include "lobby/UserStore.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/Text.h"

namespace vozlobby {
namespace {

// The cookie reply joins cookies with "Set-Cookie: ", so a cookie holding this text would read
// back as two cookies.
constexpr std::string_view kCookieSeparator = "Set-Cookie:";

bool IsBlank(std::string_view text) {
    // An empty string also counts as blank, since no character is found.
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

std::string CheckProfileText(std::string_view field, std::string_view value) {
    // "&" would split a value inside the key/value account reply.
    if (value.find('&') != std::string_view::npos) {
        return std::string(field) + " must not contain \"&\"";
    }
    if (value.find('\0') != std::string_view::npos) {
        return std::string(field) + " must not contain a zero character";
    }
    return {};
}

// A text field of a user entry, converted to GBK. A password must survive the conversion
// unchanged: one that turned into "?" could never be typed by anybody.
bool ReadText(const nlohmann::json& entry, const char* key, bool isPassword, std::string* out,
              std::string* error) {
    // at() throws on a missing key, so every caller checks contains() first.
    const auto& value = entry.at(key);
    if (!value.is_string()) {
        *error = std::string("\"") + key + "\" must be a string";
        return false;
    }
    const auto& utf8 = value.get_ref<const std::string&>();
    std::string ansi = voz::Utf8ToAnsi(utf8);
    // Only the password must survive unchanged; other texts are kept as converted.
    if (isPassword && voz::AnsiToUtf8(ansi) != utf8) {
        *error = "\"password\" holds characters that GBK cannot represent";
        return false;
    }
    *out = std::move(ansi);
    return true;
}

bool ReadFlag(const nlohmann::json& entry, const char* key, bool* out, std::string* error) {
    const auto& value = entry.at(key);
    if (!value.is_boolean()) {
        *error = std::string("\"") + key + "\" must be true or false";
        return false;
    }
    *out = value.get<bool>();
    return true;
}

bool ReadUser(const nlohmann::json& entry, LobbyUser* user, std::string* error) {
    if (!entry.is_object()) {
        *error = "not an object";
        return false;
    }
    // Any key outside this set fails the entry, so a misspelled field is reported instead of
    // silently ignored.
    static const std::set<std::string> kKnownFields = {
        "userid",     "password", "gender",   "uniqueid",    "vemtaid", "birthday",
        "enrolltime", "avatar",   "isfilled", "bnewfcmuser", "cookies"};
    for (const auto& [key, value] : entry.items()) {
        if (kKnownFields.count(key) == 0) {
            *error = "unknown field \"" + key + "\"";
            return false;
        }
    }
    if (!entry.contains("userid") || !entry.contains("password")) {
        *error = "\"userid\" and \"password\" are required";
        return false;
    }
    const auto& id = entry.at("userid");
    if (!id.is_number_integer()) {
        *error = "\"userid\" must be an integer";
        return false;
    }
    // A JSON integer above INT64_MAX is held as unsigned, for example 9223372036854775808, and
    // would not fit userId. Negative ids pass here and are rejected by CheckUser.
    if (id.is_number_unsigned() && id.get<std::uint64_t>() > INT64_MAX) {
        *error = "\"userid\" is too large";
        return false;
    }
    user->userId = id.get<std::int64_t>();
    if (!ReadText(entry, "password", true, &user->password, error)) {
        return false;
    }
    if (entry.contains("gender")) {
        const auto& gender = entry.at("gender");
        // The range is checked in int64 before get<int>, so a value such as 2147483648 is refused
        // rather than narrowed.
        if (!gender.is_number_integer() || gender.get<std::int64_t>() < INT32_MIN ||
            gender.get<std::int64_t>() > INT32_MAX) {
            *error = "\"gender\" must be an integer";
            return false;
        }
        user->gender = gender.get<int>();
    }
    const std::pair<const char*, std::string*> texts[] = {{"uniqueid", &user->uniqueId},
                                                          {"vemtaid", &user->vemtaId},
                                                          {"birthday", &user->birthday},
                                                          {"enrolltime", &user->enrollTime},
                                                          {"avatar", &user->avatar}};
    for (const auto& [key, field] : texts) {
        if (entry.contains(key) && !ReadText(entry, key, false, field, error)) {
            return false;
        }
    }
    if (entry.contains("isfilled") && !ReadFlag(entry, "isfilled", &user->isFilled, error)) {
        return false;
    }
    if (entry.contains("bnewfcmuser") &&
        !ReadFlag(entry, "bnewfcmuser", &user->newFcmUser, error)) {
        return false;
    }
    if (entry.contains("cookies")) {
        const auto& cookies = entry.at("cookies");
        if (!cookies.is_array()) {
            *error = "\"cookies\" must be a list of texts";
            return false;
        }
        for (const auto& cookie : cookies) {
            if (!cookie.is_string()) {
                *error = "\"cookies\" must be a list of texts";
                return false;
            }
            // Cookies are converted to GBK without a round-trip check; their content rules are
            // applied later by CheckUser.
            user->cookies.push_back(voz::Utf8ToAnsi(cookie.get_ref<const std::string&>()));
        }
    }
    return true;
}

}  // namespace

// Returns the first broken rule as text, or an empty string when the user passes. The checks run
// in a fixed order: id, password, profile texts, cookies.
std::string CheckUser(const LobbyUser& user) {
    if (user.userId < 1) {
        return "userid must be at least 1";
    }
    if (user.password.empty()) {
        return "password is empty";
    }
    if (user.password.size() > kMaxLoginPasswordLength) {
        return "password is longer than " + std::to_string(kMaxLoginPasswordLength) +
               " bytes in GBK, the most a login can send";
    }
    if (user.password.find('\0') != std::string::npos) {
        return "password must not contain a zero character";
    }
    const std::pair<const char*, const std::string*> texts[] = {{"uniqueid", &user.uniqueId},
                                                                {"vemtaid", &user.vemtaId},
                                                                {"birthday", &user.birthday},
                                                                {"enrolltime", &user.enrollTime},
                                                                {"avatar", &user.avatar}};
    for (const auto& [name, value] : texts) {
        std::string problem = CheckProfileText(name, *value);
        if (!problem.empty()) {
            return problem;
        }
    }
    for (const std::string& cookie : user.cookies) {
        if (IsBlank(cookie)) {
            return "a cookie is blank";
        }
        if (cookie.find(kCookieSeparator) != std::string::npos) {
            return "a cookie must not contain \"Set-Cookie:\"";
        }
        if (cookie.find('\0') != std::string::npos) {
            return "a cookie must not contain a zero character";
        }
    }
    return {};
}

bool ParseUserStore(std::string_view json, std::vector<LobbyUser>* users, std::string* error) {
    std::string ignored;
    std::string& reason = error != nullptr ? *error : ignored;
    // With exceptions turned off, invalid JSON gives a discarded value instead of throwing.
    nlohmann::json document = nlohmann::json::parse(json, nullptr, false);
    if (document.is_discarded()) {
        reason = "user store is not valid JSON";
        return false;
    }
    // The contains() check runs first, so document["users"] reads an existing member and inserts
    // nothing.
    if (!document.is_object() || !document.contains("users") || !document["users"].is_array()) {
        reason = "user store must be an object with a \"users\" list";
        return false;
    }
    std::vector<LobbyUser> parsed;
    std::set<std::int64_t> seen;
    std::size_t index = 0;
    for (const auto& entry : document["users"]) {
        LobbyUser user;
        std::string problem;
        if (!ReadUser(entry, &user, &problem)) {
            // ReadUser failures are numbered from 1 by position, since the entry's id may not have
            // been read.
            reason = "user entry " + std::to_string(index + 1) + ": " + problem;
            return false;
        }
        problem = CheckUser(user);
        if (!problem.empty()) {
            reason = "user " + std::to_string(user.userId) + ": " + problem;
            return false;
        }
        // insert returns false as .second when the id is already in the set.
        if (!seen.insert(user.userId).second) {
            reason = "user " + std::to_string(user.userId) + " appears twice";
            return false;
        }
        parsed.push_back(std::move(user));
        ++index;
    }
    *users = std::move(parsed);
    return true;
}

bool LoadUserStore(const std::string& path, std::vector<LobbyUser>* users, std::string* error) {
    // Binary mode passes the file's bytes unchanged to the JSON parser.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (error != nullptr) {
            *error = "cannot read the user store " + path;
        }
        return false;
    }
    std::ostringstream content;
    content << file.rdbuf();
    std::string reason;
    if (!ParseUserStore(content.str(), users, &reason)) {
        if (error != nullptr) {
            *error = path + ": " + reason;
        }
        return false;
    }
    return true;
}

}  // namespace vozlobby
