#pragma once

// Splitting of the lobby service's replies. Both logins receive key/value text such as
// "result=succ&cookies=..." and read it with ParseKeyValues; SplitString also cuts the cookie
// text and the avatar list.
//
// Texts are 8-bit in the ANSI code page (GBK). A delimiter is only ever matched where a
// character starts, never at the second byte of a two-byte character (which may look like "|"
// or a letter). Free functions without state: thread-safe; they throw only std::bad_alloc.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace voz {

using StringList = std::vector<std::string>;
using PairList = std::vector<std::pair<std::string, std::string>>;

// Ordered by plain byte-wise comparison. Replies are read with operator[], so that an absent
// field reads as the empty string.
using KeyValueMap = std::map<std::string, std::string>;

// Cuts text into the pieces between delimiters and returns their number. With anyOf, every
// single-byte character of delimiter is a delimiter of width 1 and, when matched is given, each
// delimiter found is appended to it as a one-character string; otherwise the whole delimiter
// text is the delimiter. Empty pieces are kept: "a&&b" gives "a", "", "b"; "a&" gives "a", "".
// Empty text gives no pieces; text without a delimiter (an empty delimiter included) gives one
// piece, the whole text. out and matched are emptied first.
std::int32_t SplitString(std::string_view text, StringList& out, std::string_view delimiter,
                         bool anyOf, StringList* matched = nullptr);

// Cuts text on pairSeparator (the whole text) and each piece at its first keySeparator into a
// key and a value (further key separators stay in the value). Pieces without a key separator,
// or with an empty key or an empty value, are dropped. Returns the number of pairs; out is
// emptied first.
std::int32_t SplitPairs(std::string_view text, PairList& out, std::string_view pairSeparator = "&",
                        std::string_view keySeparator = "=");

// SplitPairs into a map, keys lower-cased when lowerCaseKeys is set (single-byte letters only);
// a later pair replaces an earlier one with the same key. Returns the map's size; out is
// emptied first.
std::int32_t ParseKeyValues(std::string_view text, KeyValueMap& out, bool lowerCaseKeys,
                            std::string_view pairSeparator = "&",
                            std::string_view keySeparator = "=");

}  // namespace voz
