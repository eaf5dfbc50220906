/*
 * Cuts reply texts into pieces, pairs and maps in three layers: SplitString walks the text with
 * FindDelimiter, SplitPairs splits each of its pieces once more at the first key separator, and
 * ParseKeyValues folds those pairs into a map. FindDelimiter steps one character at a time using
 * CharacterWidth, so a match can only begin where a character begins.
 */
#include "login/KeyValues.h"

#include "platform/Text.h"

namespace voz {

namespace {

// The byte count of the character starting at text[i]: 2 for a lead byte with a byte after it.
std::size_t CharacterWidth(std::string_view text, std::size_t i) {
    // A lead byte that is the last byte of text counts as width 1, so the walk never steps past
    // the end.
    return voz::IsAnsiLeadByte(static_cast<unsigned char>(text[i])) && i + 1 < text.size() ? 2 : 1;
}

struct Match {
    std::size_t position;  // text.size() when there is none
    std::size_t width;
};

// The first delimiter at or after from that starts on a character boundary. from is always a
// character boundary itself.
Match FindDelimiter(std::string_view text, std::size_t from, std::string_view delimiter,
                    bool anyOf) {
    if (!delimiter.empty()) {
        for (std::size_t i = from; i < text.size(); i += CharacterWidth(text, i)) {
            if (anyOf) {
                // In anyOf mode a two-byte character never matches, even when one of its bytes
                // equals a delimiter byte.
                const bool singleByte = CharacterWidth(text, i) == 1;
                if (singleByte && delimiter.find(text[i]) != std::string_view::npos) {
                    return {i, 1};
                }
            } else if (text.substr(i, delimiter.size()) == delimiter) {
                return {i, delimiter.size()};
            }
        }
    }
    // No match gives position text.size() and width 0; the callers test for this to end the walk
    // or to drop a piece.
    return {text.size(), 0};
}

}  // namespace

std::int32_t SplitString(std::string_view text, StringList& out, std::string_view delimiter,
                         bool anyOf, StringList* matched) {
    out.clear();
    if (matched != nullptr) {
        matched->clear();
    }
    if (text.empty()) {
        return 0;
    }
    std::size_t start = 0;
    for (;;) {
        const Match match = FindDelimiter(text, start, delimiter, anyOf);
        out.emplace_back(text.substr(start, match.position - start));
        // The last piece is taken before this break, so "a&" ends with an empty piece: the match
        // at 1 gives "a", start becomes 2, then no match gives substr(2, 0), which is empty.
        if (match.position == text.size()) {
            break;
        }
        if (anyOf && matched != nullptr) {
            matched->emplace_back(1, text[match.position]);
        }
        start = match.position + match.width;
    }
    return static_cast<std::int32_t>(out.size());
}

std::int32_t SplitPairs(std::string_view text, PairList& out, std::string_view pairSeparator,
                        std::string_view keySeparator) {
    out.clear();
    StringList pieces;
    SplitString(text, pieces, pairSeparator, false);
    for (const std::string& piece : pieces) {
        const Match match = FindDelimiter(piece, 0, keySeparator, false);
        if (match.position == piece.size()) {
            continue;
        }
        std::string key = piece.substr(0, match.position);
        std::string value = piece.substr(match.position + match.width);
        if (!key.empty() && !value.empty()) {
            out.emplace_back(std::move(key), std::move(value));
        }
    }
    return static_cast<std::int32_t>(out.size());
}

std::int32_t ParseKeyValues(std::string_view text, KeyValueMap& out, bool lowerCaseKeys,
                            std::string_view pairSeparator, std::string_view keySeparator) {
    out.clear();
    PairList pairs;
    SplitPairs(text, pairs, pairSeparator, keySeparator);
    for (auto& [key, value] : pairs) {
        out[lowerCaseKeys ? voz::AnsiToLower(key) : key] = std::move(value);
    }
    return static_cast<std::int32_t>(out.size());
}

}  // namespace voz
