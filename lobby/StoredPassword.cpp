/*
 * Turns a UTF-8 password into the hexadecimal "passwordrc6" configuration value. It checks the
 * password, converts it to GBK, encrypts it with EncryptStoredPassword and writes each resulting
 * byte as two upper-case hex digits. Every refusal goes through one helper that sets *error only
 * when it is given.
 */
#include "lobby/StoredPassword.h"

#include "login/Rc6Cipher.h"
#include "platform/Text.h"

namespace vozlobby {

bool MakePasswordRc6Hex(std::string_view utf8Password, std::string* hex, std::string* error) {
    auto fail = [error](std::string reason) {
        if (error != nullptr) {
            *error = std::move(reason);
        }
        return false;
    };
    if (utf8Password.empty()) {
        return fail("the password is empty");
    }
    if (utf8Password.find('\0') != std::string_view::npos) {
        return fail("the password must not contain a zero character");
    }
    const std::string ansi = voz::Utf8ToAnsi(utf8Password);
    // A GBK character that cannot be represented changes the round trip, so comparing it with the
    // input catches such passwords.
    if (voz::AnsiToUtf8(ansi) != utf8Password) {
        return fail("the password holds characters that GBK cannot represent (or is not UTF-8)");
    }
    if (ansi.size() > kMaxStoredPasswordLength) {
        return fail("the password is " + std::to_string(ansi.size()) +
                    " bytes long in GBK; a stored password holds at most " +
                    std::to_string(kMaxStoredPasswordLength));
    }
    const auto stored = voz::EncryptStoredPassword(ansi);
    if (!stored) {
        return fail("the password cannot be stored");
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(stored->size() * 2);
    // High nibble first: a byte 0x3A becomes "3A". *hex is written only after the whole text is
    // built.
    for (std::uint8_t byte : *stored) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    *hex = std::move(text);
    return true;
}

}  // namespace vozlobby
