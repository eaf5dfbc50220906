#pragma once

// The exception raised by the XML document layer when a parser call fails. It carries the
// 32-bit result code of the failure, in the same numbering as the platform's COM result codes,
// so that callers can tell "no document object" from "out of memory" from a parser failure.

#include <cstdint>
#include <stdexcept>

// Result codes raised or reported by the XML layer.
inline constexpr std::uint32_t kResultOk = 0x00000000;                  // full success
inline constexpr std::uint32_t kResultPointer = 0x80004003;             // no document object
inline constexpr std::uint32_t kResultFail = 0x80004005;                // unspecified failure
inline constexpr std::uint32_t kResultOutOfMemory = 0x8007000E;         // allocation failed
inline constexpr std::uint32_t kResultClassNotRegistered = 0x80040154;  // parser not available

class CComError : public std::runtime_error {
public:
    explicit CComError(std::uint32_t resultCode);

    // The result code of the failed call (always one with the high bit set).
    std::uint32_t Error() const noexcept { return resultCode_; }

private:
    std::uint32_t resultCode_;
};
