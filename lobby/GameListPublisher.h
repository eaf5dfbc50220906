#pragma once

// Making a new edition of a game list, as the live lobby service does when it publishes: the
// timestamp moves forward and the entries of the "TOP 10" category change places. Everything
// else stays byte for byte as it was, so the edition keeps the source's encoding, declaration,
// layout and comments.
//
// The list is edited as text, not re-serialised. The scanner understands these forms:
// - an optional XML declaration, processing instructions ("<?...?>"), comments ("<!--...-->"),
//   CDATA sections and a DOCTYPE declaration (with an internal subset in brackets), all passed
//   over;
// - start tags "<name attr="value" attr2='value'>" and empty-element tags "<name .../>", with
//   blanks, tabs or line breaks between attributes and around "=";
// - end tags "</name>", which must match the open element.
// Attribute values may hold any bytes but their own quote character; since "<", ">", quotes,
// "=", "/" and blanks can never be the second byte of a GBK character, GBK text in values and
// content cannot confuse the scan. Only the end of a CDATA section ("]]>") is looked for
// character by character in a GBK document (declared encoding gb2312, gbk, gb18030, cp936 or
// euc-cn); any other declared encoding is scanned byte by byte, which is right for UTF-8.
// Anything else (an unterminated tag or comment, a mismatched end tag, a second document
// element, a zero byte as in UTF-16 files) is refused.
//
// The edits:
// - every "timestamp" element directly under the document element gets the "time" attribute
//   (replaced in place, keeping its quotes, or added after the element name when missing);
// - inside every "category" element directly under the document element whose "name"
//   attribute is exactly "TOP 10" (compared as written in the file, so an entity or
//   character reference in the name does not match), the "Item" child elements, each taken
//   whole from its "<" to the end of its empty-element tag or end tag, are permuted among the
//   places the Items occupy; text and other elements between them stay where they are.
//
// Free functions without state: thread-safe; they throw only std::bad_alloc.

#include <random>
#include <string>
#include <string_view>

namespace vozlobby {

// A local date and time as the game list writes it.
struct LocalDateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The current local time of the machine, to the second.
LocalDateTime CurrentLocalTime();

// The timestamp of the next edition, "YYYY-MM-DD HH:MM:SS": now, unless the previous timestamp
// (any form the component's date parser accepts) is not earlier than now; then one second after
// the previous one. A timestamp therefore never goes backwards nor repeats, which matters since
// the component installs only lists strictly newer than its own.
std::string NextTimestamp(std::string_view previous, const LocalDateTime& now);

struct GameListEdition {
    std::string bytes;         // the whole new list
    std::string time;          // the timestamp written into it
    std::size_t topItems = 0;  // how many "TOP 10" Items were permuted (over all such categories)
};

// Makes the next edition of source (see above): the new time from NextTimestamp with the
// current "time" of the last "timestamp" element, and a permutation of each "TOP 10"
// category's Items drawn from random that differs from their current order whenever at least
// two of them differ. On failure (source not scannable, no "timestamp" element under the
// document element) returns false with a one-line reason in *error; *out is unchanged.
bool MakeNextEdition(std::string_view source, const LocalDateTime& now, std::mt19937_64& random,
                     GameListEdition* out, std::string* error = nullptr);

}  // namespace vozlobby
