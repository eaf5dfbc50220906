/*
 * Reads an extended binary dialog template into a DialogTemplate: the header, an optional font
 * block, then one item per count in the header, each starting on a 4-byte boundary. All reads go
 * through Cursor, which bounds every access by the size and latches the first failure with its
 * offset. ParseDialogTemplate reads a whole block, checks the cursor once at its end, and reports
 * the block (the header or item i) together with the cursor's message. UTF-16 text from the
 * template is turned into UTF-8 as it is read.
 */
#include "host/DialogTemplate.h"

#include <algorithm>
#include <string_view>

namespace vozhost {
namespace {

constexpr std::uint16_t kExtendedVersion = 1;
constexpr std::uint16_t kExtendedSignature = 0xFFFF;

// Encodes one code point as 1 to 4 UTF-8 bytes; for example U+00E9 gives 0xC0|(0xE9>>6) = 0xC3,
// then 0x80|(0xE9&0x3F) = 0xA9. Callers pass surrogates only once they have been paired or
// replaced by U+FFFD.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// A forward-only cursor over the template bytes. Each read checks the bytes left; after the first
// failed read every later read fails too, so a parse can check once at the end of a block.
class Cursor {
public:
    Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Ok() const { return ok_; }
    std::size_t Offset() const { return offset_; }
    const std::string& Error() const { return error_; }

    std::uint8_t Byte() {
        if (!Need(1, "byte")) {
            return 0;
        }
        return data_[offset_++];
    }
    std::uint16_t Word() {
        if (!Need(2, "word")) {
            return 0;
        }
        // Little-endian: the bytes 0x34 0x12 give 0x1234.
        std::uint16_t v = static_cast<std::uint16_t>(data_[offset_] | data_[offset_ + 1] << 8);
        offset_ += 2;
        return v;
    }
    std::uint32_t Dword() {
        std::uint32_t low = Word();
        std::uint32_t high = Word();
        // Two little-endian words, low first; on a short read the failed word contributes 0 and
        // the cursor stays failed.
        return low | high << 16;
    }
    std::int16_t Short() { return static_cast<std::int16_t>(Word()); }

    // A zero-terminated UTF-16 string, returned as UTF-8. Unpaired surrogates become U+FFFD.
    std::string String() {
        std::string out;
        while (ok_) {
            char32_t c = Word();
            if (!ok_ || c == 0) {
                break;
            }
            // A high surrogate is combined with a following low one; for example D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            if (c >= 0xD800 && c <= 0xDBFF) {
                std::size_t save = offset_;
                char32_t low = Word();
                if (ok_ && low >= 0xDC00 && low <= 0xDFFF) {
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                } else {
                    // The peeked word is not part of a pair, so the cursor rewinds to read it
                    // again as the next character. Clearing the failure is sound only because ok_
                    // was true before this read (the loop condition). If the high surrogate was
                    // the last word, the re-read fails again and the string still ends with a
                    // truncation error.
                    offset_ = save;
                    ok_ = true;
                    error_.clear();
                    c = 0xFFFD;
                }
            } else if (c >= 0xDC00 && c <= 0xDFFF) {
                c = 0xFFFD;
            }
            AppendUtf8(out, c);
        }
        return out;
    }

    // A name-or-ordinal field: 0x0000 (absent), 0xFFFF followed by an ordinal, or a string.
    NameOrOrdinal NameOrOrd() {
        NameOrOrdinal field;
        if (!Need(2, "name or ordinal")) {
            return field;
        }
        // Peeks without consuming, so that in the string case String() reads this first word again
        // as the first character.
        std::uint16_t first = static_cast<std::uint16_t>(data_[offset_] | data_[offset_ + 1] << 8);
        if (first == 0) {
            offset_ += 2;
        } else if (first == 0xFFFF) {
            offset_ += 2;
            field.ordinal = Word();
            // An ordinal of 0 would read back as an absent field, because IsOrdinal() tests for
            // non-zero, so it is refused.
            if (ok_ && field.ordinal == 0) {
                Fail("ordinal 0");
            }
        } else {
            field.name = String();
        }
        return field;
    }

    void Bytes(std::size_t count, std::vector<std::uint8_t>* out) {
        if (!Need(count, "creation data")) {
            return;
        }
        out->assign(data_ + offset_, data_ + offset_ + count);
        offset_ += count;
    }

    // Skips to the next multiple of 4 from the start of the template. Padding at the very end is
    // optional, so running out here is not an error.
    void AlignToDword() { offset_ = std::min(size_, (offset_ + 3) & ~std::size_t{3}); }

    // Only the first failure is kept, so the message names the offset where parsing actually went
    // wrong.
    void Fail(std::string_view what) {
        if (ok_) {
            ok_ = false;
            error_ = std::string(what) + " at offset " + std::to_string(offset_);
        }
    }

private:
    bool Need(std::size_t count, std::string_view what) {
        if (!ok_) {
            return false;
        }
        // offset_ never exceeds size_, so this subtraction cannot wrap.
        if (size_ - offset_ < count) {
            Fail("template ends inside a " + std::string(what));
            return false;
        }
        return true;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t offset_ = 0;
    bool ok_ = true;
    std::string error_;
};

}  // namespace

std::string DialogItemTemplate::ClassName() const {
    if (!windowClass.IsOrdinal()) {
        return windowClass.name;
    }
    // Ordinals 0x0080 to 0x0085 are mapped to their class names; any other ordinal becomes "#" and
    // its decimal value, for example 0x0090 gives "#144".
    switch (windowClass.ordinal) {
        case 0x0080:
            return "Button";
        case 0x0081:
            return "Edit";
        case 0x0082:
            return "Static";
        case 0x0083:
            return "ListBox";
        case 0x0084:
            return "ScrollBar";
        case 0x0085:
            return "ComboBox";
        default:
            return std::string("#").append(std::to_string(windowClass.ordinal));
    }
}

bool ParseDialogTemplate(const std::uint8_t* data, std::size_t size, DialogTemplate* out,
                         std::string* error) {
    auto fail = [error](const std::string& message) {
        if (error != nullptr) {
            *error = message;
        }
        return false;
    };
    // A null pointer is refused up front; a zero size is not, and simply fails on the first read.
    if (data == nullptr) {
        return fail("no template data");
    }
    Cursor c(data, size);
    DialogTemplate t;
    t.version = c.Word();
    t.signature = c.Word();
    // Checked only while the cursor is still fine, so a template too short to hold these two words
    // reports the truncation instead of bogus values.
    if (c.Ok() && (t.version != kExtendedVersion || t.signature != kExtendedSignature)) {
        return fail("not an extended dialog template (version " + std::to_string(t.version) +
                    ", signature " + std::to_string(t.signature) + ")");
    }
    t.helpId = c.Dword();
    t.exStyle = c.Dword();
    t.style = c.Dword();
    std::uint16_t itemCount = c.Word();
    t.x = c.Short();
    t.y = c.Short();
    t.cx = c.Short();
    t.cy = c.Short();
    t.menu = c.NameOrOrd();
    t.windowClass = c.NameOrOrd();
    t.title = c.String();
    // The font block exists only when the style has the set-font bit; reading it otherwise would
    // shift every later field.
    t.hasFont = (t.style & kDialogStyleSetFont) != 0;
    if (t.hasFont) {
        t.pointSize = c.Word();
        t.weight = c.Word();
        t.italic = c.Byte();
        t.charset = c.Byte();
        t.typeface = c.String();
    }
    // A single check covers every header read, because a failed cursor makes all later reads fail
    // as well.
    if (!c.Ok()) {
        return fail("dialog header: " + c.Error());
    }

    for (std::uint16_t i = 0; i < itemCount; ++i) {
        // Each item begins on a 4-byte boundary counted from the start of data.
        c.AlignToDword();
        DialogItemTemplate item;
        item.helpId = c.Dword();
        item.exStyle = c.Dword();
        item.style = c.Dword();
        item.x = c.Short();
        item.y = c.Short();
        item.cx = c.Short();
        item.cy = c.Short();
        item.id = c.Dword();
        item.windowClass = c.NameOrOrd();
        item.title = c.NameOrOrd();
        // The word gives the number of creation-data bytes that follow it.
        std::uint16_t extraCount = c.Word();
        c.Bytes(extraCount, &item.extra);
        if (!c.Ok()) {
            return fail("dialog item " + std::to_string(i) + ": " + c.Error());
        }
        // An absent class field (0x0000) is refused; the title, by contrast, may be absent.
        if (item.windowClass.name.empty() && !item.windowClass.IsOrdinal()) {
            return fail("dialog item " + std::to_string(i) + " has no window class");
        }
        t.items.push_back(std::move(item));
    }
    *out = std::move(t);
    return true;
}

}  // namespace vozhost
