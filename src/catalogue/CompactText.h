#pragma once

// CCompactText: the text type of the catalogue records' attributes.
//
// A catalogue holds a few texts per entry for hundreds of thousands of entries, most of them
// empty or a few characters long (codes, colours, positions, flags), the rest addresses and
// labels. A std::string spends 32 bytes on every one of them before any heap block; this type
// spends one pointer's width: a text of up to kInlineCapacity bytes (6 on 64-bit machines) is
// kept in those bytes, a longer one in a single heap block of exactly its length plus a length
// prefix and the terminating zero. A record with twenty texts is so about 480 bytes smaller.
//
// It offers the subset of std::string that the records' callers use: size, empty, data, c_str
// (always zero-terminated), comparison with any text, assignment from any text, and implicit
// conversion to std::string_view and to std::string (a copy). Texts are bytes (GBK), may hold
// zero bytes and are compared bytewise.
//
// Threads: a value like std::string; no lock. Failures: assignment and copying throw
// std::bad_alloc when the heap block cannot be had, and std::length_error for a text of 4 GiB or
// more; the target then keeps its old text.

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

class CCompactText {
public:
    static constexpr std::size_t npos = std::string_view::npos;
    // The longest text kept without a heap block.
    static constexpr std::size_t kInlineCapacity = sizeof(void*) - 2;

    CCompactText() noexcept { SetEmpty(); }
    explicit CCompactText(std::string_view text) {
        SetEmpty();
        Assign(text);
    }
    explicit CCompactText(const std::string& text) : CCompactText(std::string_view(text)) {}
    explicit CCompactText(const char* text) : CCompactText(std::string_view(text)) {}
    CCompactText(const CCompactText& other) : CCompactText(other.view()) {}
    CCompactText(CCompactText&& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        other.SetEmpty();
    }
    ~CCompactText() { Release(); }

    CCompactText& operator=(const CCompactText& other) {
        if (this != &other) {
            Assign(other.view());
        }
        return *this;
    }
    CCompactText& operator=(CCompactText&& other) noexcept {
        if (this != &other) {
            Release();
            std::memcpy(raw_, other.raw_, sizeof raw_);
            other.SetEmpty();
        }
        return *this;
    }
    CCompactText& operator=(std::string_view text) {
        Assign(text);
        return *this;
    }
    CCompactText& operator=(const std::string& text) { return *this = std::string_view(text); }
    CCompactText& operator=(const char* text) { return *this = std::string_view(text); }

    std::size_t size() const noexcept {
        if (IsInline()) {
            return raw_[kTagIndex] >> 1;
        }
        std::uint32_t length;
        std::memcpy(&length, Block(), sizeof length);
        return length;
    }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const char* data() const noexcept {
        return IsInline() ? reinterpret_cast<const char*>(raw_ + kFirstCharIndex)
                          : Block() + kLengthPrefix;
    }
    const char* c_str() const noexcept { return data(); }
    void clear() noexcept {
        Release();
        SetEmpty();
    }

    std::size_t find(std::string_view part, std::size_t from = 0) const noexcept {
        return view().find(part, from);
    }
    std::size_t rfind(std::string_view part, std::size_t from = npos) const noexcept {
        return view().rfind(part, from);
    }
    bool starts_with(std::string_view part) const noexcept { return view().starts_with(part); }
    bool ends_with(std::string_view part) const noexcept { return view().ends_with(part); }

    std::string_view view() const noexcept { return {data(), size()}; }
    std::string str() const { return std::string(view()); }
    operator std::string_view() const noexcept { return view(); }
    operator std::string() const { return str(); }

    friend bool operator==(const CCompactText& a, const CCompactText& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const CCompactText& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend std::strong_ordering operator<=>(const CCompactText& a, const CCompactText& b) noexcept {
        return a.view() <=> b.view();
    }
    friend std::strong_ordering operator<=>(const CCompactText& a, std::string_view b) noexcept {
        return a.view() <=> b;
    }
    friend std::string operator+(const CCompactText& a, std::string_view b) {
        std::string joined(a.view());
        joined += b;
        return joined;
    }
    friend std::string operator+(std::string_view a, const CCompactText& b) {
        std::string joined(a);
        joined += b.view();
        return joined;
    }

private:
    // The byte of the storage that holds the lowest bits of a stored pointer: its lowest bit is
    // 0 for a heap block (blocks are at least 2-byte aligned) and 1 for an inline text, whose
    // length sits in the bits above it. The inline characters and their terminating zero fill the
    // other bytes.
    static_assert(std::endian::native == std::endian::little ||
                      std::endian::native == std::endian::big,
                  "the tag byte needs a byte order");
    static constexpr std::size_t kTagIndex =
        std::endian::native == std::endian::little ? 0 : sizeof(void*) - 1;
    static constexpr std::size_t kFirstCharIndex = kTagIndex == 0 ? 1 : 0;
    static constexpr std::size_t kLengthPrefix = sizeof(std::uint32_t);
    static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= 2);

    bool IsInline() const noexcept { return (raw_[kTagIndex] & 1U) != 0; }
    const char* Block() const noexcept {
        const char* block;
        std::memcpy(&block, raw_, sizeof block);
        return block;
    }
    void SetEmpty() noexcept {
        std::memset(raw_, 0, sizeof raw_);
        raw_[kTagIndex] = 1;
    }
    void Release() noexcept {
        if (!IsInline()) {
            ::operator delete(const_cast<char*>(Block()));
        }
    }
    // The new text is built completely before the old one goes, so text may point into it.
    void Assign(std::string_view text) {
        if (text.size() <= kInlineCapacity) {
            unsigned char fresh[sizeof(void*)] = {};
            fresh[kTagIndex] = static_cast<unsigned char>((text.size() << 1) | 1U);
            if (!text.empty()) {
                std::memcpy(fresh + kFirstCharIndex, text.data(), text.size());
            }
            Release();
            std::memcpy(raw_, fresh, sizeof raw_);
            return;
        }
        if (text.size() >= UINT32_MAX) {
            throw std::length_error("CCompactText: text of 4 GiB or more");
        }
        char* block = static_cast<char*>(::operator new(kLengthPrefix + text.size() + 1));
        const auto length = static_cast<std::uint32_t>(text.size());
        std::memcpy(block, &length, sizeof length);
        std::memcpy(block + kLengthPrefix, text.data(), text.size());
        block[kLengthPrefix + text.size()] = '\0';
        Release();
        std::memcpy(raw_, &block, sizeof block);
    }

    alignas(void*) unsigned char raw_[sizeof(void*)];
};

// Writes the text's bytes, as for a std::string.
inline std::ostream& operator<<(std::ostream& out, const CCompactText& text) {
    return out << text.view();
}
