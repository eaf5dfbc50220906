// The reply splitters on arbitrary text with delimiters taken from the input.
//
// Input layout (printable for the seeds): byte 0 holds flags ('0' + bits: 1 anyOf, 2 lower-case
// keys), byte 1 and byte 2 the lengths of the pair and key separators (their low two bits),
// then the separators' bytes, then the text. Shorter inputs use "&" and "=".
//
// Properties checked besides memory safety:
// - SplitString's pieces joined with the delimiters found give the text back; with anyOf every
//   delimiter found is one byte of the delimiter set and there is one piece more than matches;
// - no piece holds a delimiter that starts on a character boundary;
// - SplitPairs gives only pairs with a non-empty key and value, and the key never holds the key
//   separator on a character boundary;
// - ParseKeyValues holds the last value of every key, and with lower-cased keys no key holds a
//   single-byte capital letter.

#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "login/KeyValues.h"
#include "platform/Text.h"

namespace {

std::size_t CharacterWidth(std::string_view text, std::size_t i) {
    return voz::IsAnsiLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

// True when a delimiter occurs in text at a character boundary (anyOf: any single-byte
// character of the set).
bool HoldsDelimiter(std::string_view text, std::string_view delimiter, bool anyOf) {
    if (delimiter.empty()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += CharacterWidth(text, i)) {
        if (anyOf) {
            if (CharacterWidth(text, i) == 1 && delimiter.find(text[i]) != std::string_view::npos) {
                return true;
            }
        } else if (text.substr(i, delimiter.size()) == delimiter) {
            return true;
        }
    }
    return false;
}

// Each piece is checked on its own: the splitter starts every piece at what it takes for a
// character boundary and ends it before a delimiter, so the piece's characters are the same
// seen alone.
void CheckSplitString(std::string_view text, std::string_view delimiter, bool anyOf) {
    voz::StringList pieces = {"stale"};
    voz::StringList matched = {"stale"};
    const std::int32_t count = voz::SplitString(text, pieces, delimiter, anyOf, &matched);
    FUZZ_CHECK(count == static_cast<std::int32_t>(pieces.size()));
    if (text.empty()) {
        FUZZ_CHECK(pieces.empty());
        FUZZ_CHECK(matched.empty());
        return;
    }
    FUZZ_CHECK(!pieces.empty());
    if (anyOf) {
        FUZZ_CHECK(matched.size() + 1 == pieces.size());
        std::string joined = pieces[0];
        for (std::size_t i = 0; i < matched.size(); ++i) {
            FUZZ_CHECK(matched[i].size() == 1);
            FUZZ_CHECK(delimiter.find(matched[i][0]) != std::string_view::npos);
            joined += matched[i];
            joined += pieces[i + 1];
        }
        FUZZ_CHECK(joined == text);
    } else {
        FUZZ_CHECK(matched.empty());
        std::string joined = pieces[0];
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            joined += delimiter;
            joined += pieces[i];
        }
        FUZZ_CHECK(joined == text);
        if (delimiter.empty()) {
            FUZZ_CHECK(pieces.size() == 1);
        }
    }
    for (const std::string& piece : pieces) {
        FUZZ_CHECK(!HoldsDelimiter(piece, delimiter, anyOf));
    }
}

void CheckPairs(std::string_view text, std::string_view pairSeparator,
                std::string_view keySeparator, bool lowerCaseKeys) {
    voz::PairList pairs = {{"stale", "stale"}};
    const std::int32_t pairCount = voz::SplitPairs(text, pairs, pairSeparator, keySeparator);
    FUZZ_CHECK(pairCount == static_cast<std::int32_t>(pairs.size()));
    for (const auto& [key, value] : pairs) {
        FUZZ_CHECK(!key.empty());
        FUZZ_CHECK(!value.empty());
        FUZZ_CHECK(!HoldsDelimiter(key, keySeparator, false));
        FUZZ_CHECK(key.size() + value.size() <= text.size());
    }

    voz::KeyValueMap map = {{"stale", "stale"}};
    const std::int32_t mapCount =
        voz::ParseKeyValues(text, map, lowerCaseKeys, pairSeparator, keySeparator);
    FUZZ_CHECK(mapCount == static_cast<std::int32_t>(map.size()));
    FUZZ_CHECK(map.size() <= pairs.size());
    // A later pair replaces an earlier one with the same key.
    voz::KeyValueMap expected;
    for (const auto& [key, value] : pairs) {
        expected[lowerCaseKeys ? voz::AnsiToLower(key) : key] = value;
    }
    FUZZ_CHECK(expected == map);
    if (lowerCaseKeys) {
        for (const auto& entry : map) {
            const std::string& key = entry.first;
            for (std::size_t i = 0; i < key.size(); i += CharacterWidth(key, i)) {
                FUZZ_CHECK(CharacterWidth(key, i) == 2 || !(key[i] >= 'A' && key[i] <= 'Z'));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    bool anyOf = false;
    bool lowerCaseKeys = true;
    std::string_view pairSeparator = "&";
    std::string_view keySeparator = "=";
    std::string_view text = input;
    if (input.size() >= 3) {
        const unsigned flags = static_cast<unsigned char>(input[0]) - '0';
        anyOf = (flags & 1) != 0;
        lowerCaseKeys = (flags & 2) != 0;
        const std::size_t pairLength = static_cast<unsigned char>(input[1]) & 3;
        const std::size_t keyLength = static_cast<unsigned char>(input[2]) & 3;
        std::string_view rest = input.substr(3);
        pairSeparator = rest.substr(0, pairLength);
        rest.remove_prefix(pairSeparator.size());
        keySeparator = rest.substr(0, keyLength);
        rest.remove_prefix(keySeparator.size());
        text = rest;
    }

    CheckSplitString(text, pairSeparator, anyOf);
    CheckSplitString(text, keySeparator, !anyOf);
    CheckPairs(text, pairSeparator, keySeparator, lowerCaseKeys);
    return 0;
}
