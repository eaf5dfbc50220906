#pragma once

// Text from outside (catalogue labels, addresses, message-box texts, trace fields) made safe to
// write to a terminal or a line-based report. Such text may hold line breaks, carriage returns
// and escape sequences that would forge lines of a report or move a terminal's cursor, and bytes
// that are not UTF-8 at all; every host face that prints it goes through PrintableText.
//
// Plain functions of their arguments: callable from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace vozhost {

// What NextCharacter gives for a byte that does not start a valid UTF-8 sequence.
inline constexpr char32_t kInvalidCharacter = 0xFFFFFFFF;

// Decodes the UTF-8 character at text[*at] (*at < text.size()) and moves *at past it. An
// invalid, overlong, surrogate or cut-off sequence gives kInvalidCharacter and moves one byte.
char32_t NextCharacter(std::string_view text, std::size_t* at);

// C0 controls, DEL and C1 controls: the characters that move a cursor, end a line or start a
// terminal escape sequence.
bool IsControlCharacter(char32_t c);

// The text with every control character and every byte that does not start a valid UTF-8
// sequence replaced by '?'; everything else is kept as it is, so the result takes the same
// columns on a terminal as the text would if it were shown character by character.
std::string PrintableText(std::string_view utf8);

}  // namespace vozhost
