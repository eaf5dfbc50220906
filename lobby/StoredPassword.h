#pragma once

// Making the "passwordrc6" value of a host configuration: the password RC6-encrypted the way the
// component decrypts it, written as hexadecimal digits (two per byte, upper case), which is how
// the reference host's configuration file holds binary values.
//
// Thread-safe; throws only std::bad_alloc.

#include <cstddef>
#include <string>
#include <string_view>

namespace vozlobby {

// The longest password a stored value can hold, in GBK bytes.
inline constexpr std::size_t kMaxStoredPasswordLength = 1024;

// The hexadecimal "passwordrc6" value of a password given in UTF-8. The password is converted
// to GBK first, the code page the component works in. Refused (false, with a one-line reason in
// *error; *hex unchanged) when the password is empty, holds a character GBK cannot represent
// or a zero character, or is longer than 1024 bytes in GBK.
bool MakePasswordRc6Hex(std::string_view utf8Password, std::string* hex,
                        std::string* error = nullptr);

}  // namespace vozlobby
