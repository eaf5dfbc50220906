#pragma once

// Wiping secrets (a password, a passcode, a form body carrying one) from memory once they have
// served, so that they do not linger in freed heap blocks for the life of the process.

#include <cstddef>
#include <string>

namespace voz {

// Overwrites every byte text's buffer holds (its whole capacity) with zeros in a way the
// compiler may not remove, then empties it.
void WipeString(std::string& text);

// Overwrites size bytes at data with zeros in a way the compiler may not remove.
void WipeBytes(void* data, std::size_t size);

// A string that is wiped when it goes out of scope.
class CWipedString {
public:
    CWipedString() = default;
    explicit CWipedString(std::string text) : text_(std::move(text)) {}
    ~CWipedString() { WipeString(text_); }
    CWipedString(const CWipedString&) = delete;
    CWipedString& operator=(const CWipedString&) = delete;

    std::string& Get() { return text_; }
    const std::string& Get() const { return text_; }

private:
    std::string text_;
};

}  // namespace voz
