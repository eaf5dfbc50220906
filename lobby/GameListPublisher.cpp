/*
 * Builds the next edition of a game list as text. MarkupScanner walks the source once and lists
 * every element in document order, with the byte offsets of its tags and attribute values and the
 * index of its parent. MakeNextEdition turns the wanted changes into Edits (new timestamp values,
 * Items moved between places) and applies them to a copy of the source from the last offset to the
 * first. NextTimestamp takes the new time from the clock and the last timestamp, read through the
 * component's date parser. Reorder draws the permutation from the caller's engine, so the same
 * engine state and source always give the same edition.
 */
#include "lobby/GameListPublisher.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "platform/OleDate.h"
#include "platform/Text.h"

namespace vozlobby {
namespace {

using Seconds = std::chrono::sys_seconds;

// Compared with the attribute's raw bytes, without decoding references.
constexpr std::string_view kTopCategoryName = "TOP 10";

// Offsets index the scanned text; the value excludes both quotes, so an empty value has valueBegin
// equal to valueEnd.
struct Attribute {
    std::string_view name;
    std::size_t valueBegin = 0;  // first byte of the value, inside the quotes
    std::size_t valueEnd = 0;    // the closing quote
};

// For an empty-element tag, end is just after "/>"; otherwise EndTag sets it just after the end
// tag's ">". parent is an index into the same vector, -1 for a top-level element.
struct Element {
    std::string_view name;
    std::size_t begin = 0;    // the "<" of the start tag
    std::size_t nameEnd = 0;  // just after the name in the start tag
    std::size_t end = 0;      // just after the element's last byte
    int parent = -1;
    std::vector<Attribute> attributes;

    // With a repeated attribute name, the first occurrence wins.
    const Attribute* Find(std::string_view attributeName) const {
        for (const Attribute& attribute : attributes) {
            if (attribute.name == attributeName) {
                return &attribute;
            }
        }
        return nullptr;
    }
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Walks the markup of a document and lists its elements in document order.
class MarkupScanner {
public:
    MarkupScanner(std::string_view text, bool twoByteCode) : text_(text), twoByte_(twoByteCode) {}

    // open is the stack of indices of elements whose end tag is still due. Text between tags is
    // never looked at: the loop jumps from one "<" to the next. Comments and processing
    // instructions may come before or after the document element.
    bool Scan(std::vector<Element>* elements, std::string* error) {
        std::vector<int> open;
        bool rootSeen = false;
        while (true) {
            const std::size_t lt = text_.find('<', pos_);
            if (lt == std::string_view::npos) {
                break;
            }
            pos_ = lt;
            bool ok = true;
            // The longer openers are tried first: "<!--" and "<![CDATA[" before the generic "<!",
            // and "</" before a start tag.
            if (At("<!--")) {
                ok = SkipPast("-->", 4);
            } else if (At("<![CDATA[")) {
                ok = SkipCdata();
            } else if (At("<?")) {
                ok = SkipPast("?>", 2);
            } else if (At("<!")) {
                ok = SkipDeclaration();
            } else if (At("</")) {
                ok = EndTag(elements, open);
            } else {
                if (open.empty() && rootSeen) {
                    return Fail(error, "more than one document element");
                }
                rootSeen = true;
                ok = StartTag(elements, open);
            }
            if (!ok) {
                return Fail(error, problem_);
            }
        }
        if (!open.empty()) {
            return Fail(error, "element \"" + std::string((*elements)[open.back()].name) +
                                   "\" is not closed");
        }
        if (!rootSeen) {
            return Fail(error, "no document element");
        }
        return true;
    }

private:
    // substr stops at the end of the text, so near the end a shorter piece is compared and the
    // test is false.
    bool At(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

    bool Problem(std::string what) {
        problem_ = std::move(what) + " at byte " + std::to_string(pos_);
        return false;
    }

    static bool Fail(std::string* error, const std::string& what) {
        if (error != nullptr) {
            *error = "the game list cannot be edited: " + what;
        }
        return false;
    }

    // The search starts after the opener, so its own bytes cannot close it: in "<!-->" the search
    // for "-->" begins at the ">" and fails, and "<?>" is not closed by its own "?".
    bool SkipPast(std::string_view terminator, std::size_t opener) {
        const std::size_t found = text_.find(terminator, pos_ + opener);
        if (found == std::string_view::npos) {
            return Problem("unterminated markup");
        }
        pos_ = found + terminator.size();
        return true;
    }

    // In a GBK document the second byte of a two-byte character may be "]", so the end of a
    // CDATA section is looked for only where a character starts.
    bool SkipCdata() {
        // 9 is the length of "<![CDATA[".
        for (std::size_t i = pos_ + 9; i < text_.size();) {
            if (text_.substr(i, 3) == "]]>") {
                pos_ = i + 3;
                return true;
            }
            // A lead byte and its trail byte are stepped over together, so a trail byte "]" cannot
            // begin the "]]>" being looked for.
            i += twoByte_ && voz::IsAnsiLeadByte(static_cast<unsigned char>(text_[i])) ? 2 : 1;
        }
        return Problem("unterminated CDATA section");
    }

    // "<!DOCTYPE ...>", possibly with an internal subset in brackets holding its own quoted
    // texts and markup.
    bool SkipDeclaration() {
        // depth counts brackets of the internal subset, so a ">" that ends markup inside it does
        // not end the declaration; quoted texts are skipped whole, and an unmatched quote ends the
        // scan with a failure.
        int depth = 0;
        for (std::size_t i = pos_ + 2; i < text_.size(); ++i) {
            const char c = text_[i];
            if (c == '"' || c == '\'') {
                const std::size_t close = text_.find(c, i + 1);
                if (close == std::string_view::npos) {
                    break;
                }
                i = close;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']') {
                --depth;
            } else if (c == '>' && depth <= 0) {
                pos_ = i + 1;
                return true;
            }
        }
        return Problem("unterminated declaration");
    }

    // Stops at a blank or at "/", ">", "=" or "<", so "<a/>" gives the name "a"; it returns an
    // empty view when it stops at once, which the callers refuse.
    std::string_view Name() {
        const std::size_t begin = pos_;
        while (pos_ < text_.size() && !IsBlank(text_[pos_]) && text_[pos_] != '/' &&
               text_[pos_] != '>' && text_[pos_] != '=' && text_[pos_] != '<') {
            ++pos_;
        }
        return text_.substr(begin, pos_ - begin);
    }

    void SkipBlanks() {
        while (pos_ < text_.size() && IsBlank(text_[pos_])) {
            ++pos_;
        }
    }

    // The parent is taken before this element is pushed, and its index in open is elements->size()
    // before the push_back. An empty-element tag never enters open, and its end is set at once.
    bool StartTag(std::vector<Element>* elements, std::vector<int>& open) {
        Element element;
        element.begin = pos_;
        ++pos_;
        element.name = Name();
        element.nameEnd = pos_;
        element.parent = open.empty() ? -1 : open.back();
        if (element.name.empty()) {
            return Problem("a tag without a name");
        }
        while (true) {
            SkipBlanks();
            if (pos_ >= text_.size()) {
                return Problem("unterminated tag");
            }
            if (text_[pos_] == '>') {
                ++pos_;
                open.push_back(static_cast<int>(elements->size()));
                elements->push_back(std::move(element));
                return true;
            }
            if (At("/>")) {
                pos_ += 2;
                element.end = pos_;
                elements->push_back(std::move(element));
                return true;
            }
            Attribute attribute;
            attribute.name = Name();
            if (attribute.name.empty()) {
                return Problem("a malformed attribute");
            }
            // Blanks are allowed on both sides of "=", as in "a = 'x'".
            SkipBlanks();
            if (pos_ >= text_.size() || text_[pos_] != '=') {
                return Problem("an attribute without a value");
            }
            ++pos_;
            SkipBlanks();
            if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
                return Problem("an unquoted attribute value");
            }
            const char quote = text_[pos_];
            // The value ends at the next byte equal to the opening quote, so it may hold the other
            // kind of quote.
            const std::size_t close = text_.find(quote, pos_ + 1);
            if (close == std::string_view::npos) {
                return Problem("an unterminated attribute value");
            }
            attribute.valueBegin = pos_ + 1;
            attribute.valueEnd = close;
            pos_ = close + 1;
            element.attributes.push_back(attribute);
        }
    }

    // The name must equal the innermost open element's name byte for byte; blanks may come before
    // ">". A stray end tag with nothing open is refused.
    bool EndTag(std::vector<Element>* elements, std::vector<int>& open) {
        pos_ += 2;
        const std::string_view name = Name();
        SkipBlanks();
        if (pos_ >= text_.size() || text_[pos_] != '>') {
            return Problem("a malformed end tag");
        }
        if (open.empty() || (*elements)[open.back()].name != name) {
            return Problem("the end tag \"" + std::string(name) + "\" does not match");
        }
        ++pos_;
        (*elements)[open.back()].end = pos_;
        open.pop_back();
        return true;
    }

    std::string_view text_;
    bool twoByte_;
    std::size_t pos_ = 0;
    std::string problem_;
};

// Whether the document declares one of the GBK family of encodings.
bool DeclaresTwoByteCode(std::string_view text) {
    // Only a declaration at the very first byte counts; without one the document is scanned byte
    // by byte.
    if (text.substr(0, 5) != "<?xml") {
        return false;
    }
    const std::size_t end = text.find("?>");
    // Lowercased so that "GBK" or "GB2312" match the names below.
    const std::string declaration = voz::AnsiToLower(text.substr(0, end));
    const std::size_t key = declaration.find("encoding");
    if (key == std::string::npos) {
        return false;
    }
    const std::size_t quote = declaration.find_first_of("\"'", key);
    if (quote == std::string::npos) {
        return false;
    }
    const std::size_t close = declaration.find(declaration[quote], quote + 1);
    const std::string name = declaration.substr(quote + 1, close - quote - 1);
    return name == "gb2312" || name == "gbk" || name == "gb18030" || name == "cp936" ||
           name == "euc-cn";
}

// Counts seconds on the civil calendar from the local fields, applying no time zone; Format prints
// the same fields back, so the round trip keeps local time as written.
Seconds ToSeconds(const LocalDateTime& t) {
    using namespace std::chrono;
    const sys_days date =
        year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)};
    return date + hours{t.hour} + minutes{t.minute} + seconds{t.second};
}

// Splits the count into days and time of day; every field but the year is printed with two
// zero-padded digits.
std::string Format(Seconds t) {
    using namespace std::chrono;
    const sys_days date = floor<days>(t);
    const year_month_day ymd{date};
    const hh_mm_ss<seconds> time{t - date};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

// Replaces length bytes at offset; a length of 0 inserts.
struct Edit {
    std::size_t offset;
    std::size_t length;
    std::string replacement;
};

// A permutation of the Items that changes their sequence whenever at least two differ: a
// shuffle that happens to give the same sequence is rotated by one place, which always changes
// a sequence that is not all alike.
std::vector<std::string_view> Reorder(const std::vector<std::string_view>& items,
                                      std::mt19937_64& random) {
    // The caller must pass at least one item (MakeNextEdition passes two or more), since rotate
    // needs begin()+1. With items A, B, A a shuffle back to A, B, A is rotated to B, A, A.
    std::vector<std::string_view> order = items;
    std::shuffle(order.begin(), order.end(), random);
    if (order == items) {
        std::rotate(order.begin(), order.begin() + 1, order.end());
    }
    return order;
}

}  // namespace

LocalDateTime CurrentLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, hence the corrections.
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::string NextTimestamp(std::string_view previous, const LocalDateTime& now) {
    Seconds next = ToSeconds(now);
    double days = 0;
    // When the previous timestamp does not parse, now is used as it is.
    if (voz::ParseOleDate(previous, &days)) {
        using namespace std::chrono;
        constexpr sys_days kOleEpoch = year{1899} / December / day{30};
        // The previous value as whole seconds from the OLE epoch, rounded to the nearest second.
        // If it lies 5 seconds after now, the result is the previous value plus one second.
        const Seconds last = kOleEpoch + seconds{std::llround(voz::LinearOleDate(days) * 86400.0)};
        if (next <= last) {
            next = last + seconds{1};
        }
    }
    return Format(next);
}

bool MakeNextEdition(std::string_view source, const LocalDateTime& now, std::mt19937_64& random,
                     GameListEdition* out, std::string* error) {
    auto fail = [error](const std::string& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    };
    // Checked before scanning, since a UTF-16 file would otherwise fail later with a less telling
    // reason.
    if (source.find('\0') != std::string_view::npos) {
        return fail("the game list cannot be edited: it holds zero bytes (UTF-16?)");
    }
    std::vector<Element> elements;
    if (!MarkupScanner(source, DeclaresTwoByteCode(source)).Scan(&elements, error)) {
        return false;
    }
    int root = -1;
    // After a successful scan only one element has no parent, the first start tag, so root ends up
    // 0.
    for (std::size_t i = 0; i < elements.size() && root < 0; ++i) {
        if (elements[i].parent < 0) {
            root = static_cast<int>(i);
        }
    }
    // Raw bytes between the quotes, with no references decoded.
    auto value = [source](const Attribute& a) {
        return source.substr(a.valueBegin, a.valueEnd - a.valueBegin);
    };

    // Only direct children of the document element; timestamps nested deeper are left alone.
    std::vector<const Element*> timestamps;
    for (const Element& element : elements) {
        if (element.parent == root && element.name == "timestamp") {
            timestamps.push_back(&element);
        }
    }
    if (timestamps.empty()) {
        return fail("the game list has no timestamp element under its document element");
    }
    // The component reads the last timestamp, so that is the one the new time must pass.
    const Attribute* lastTime = timestamps.back()->Find("time");
    const std::string time = NextTimestamp(lastTime ? value(*lastTime) : "", now);

    std::vector<Edit> edits;
    // Every timestamp gets the same time, although only the last one decided it.
    for (const Element* timestamp : timestamps) {
        if (const Attribute* attribute = timestamp->Find("time")) {
            edits.push_back(
                {attribute->valueBegin, attribute->valueEnd - attribute->valueBegin, time});
        } else {
            // Inserted right after the name, so "<timestamp/>" becomes "<timestamp time="..."/>".
            edits.push_back({timestamp->nameEnd, 0, " time=\"" + time + "\""});
        }
    }

    std::size_t topItems = 0;
    // Each matching category is reordered on its own, with its own draws from random.
    for (std::size_t c = 0; c < elements.size(); ++c) {
        const Element& category = elements[c];
        const Attribute* name = category.Find("name");
        if (category.parent != root || category.name != "category" || name == nullptr ||
            value(*name) != kTopCategoryName) {
            continue;
        }
        std::vector<const Element*> items;
        std::vector<std::string_view> texts;
        for (const Element& element : elements) {
            // Only direct Item children, in document order; each text runs from its "<" to its
            // end, so anything nested inside an Item moves with it.
            if (element.parent == static_cast<int>(c) && element.name == "Item") {
                items.push_back(&element);
                texts.push_back(source.substr(element.begin, element.end - element.begin));
            }
        }
        if (items.size() < 2) {
            continue;
        }
        const std::vector<std::string_view> order = Reorder(texts, random);
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Place i keeps its own length, the text of the Item that was there, but receives the
            // text of order[i], which may be longer or shorter.
            edits.push_back({items[i]->begin, texts[i].size(), std::string(order[i])});
        }
        topItems += items.size();
    }

    // Applied from the highest offset down, so each replacement changes only bytes after the
    // offsets still to come. Every edit lies in a different element, so offsets never tie.
    std::sort(edits.begin(), edits.end(),
              [](const Edit& a, const Edit& b) { return a.offset > b.offset; });
    std::string bytes(source);
    for (const Edit& edit : edits) {
        bytes.replace(edit.offset, edit.length, edit.replacement);
    }
    // out is written only here, after every check has passed.
    out->bytes = std::move(bytes);
    out->time = time;
    out->topItems = topItems;
    return true;
}

}  // namespace vozlobby
