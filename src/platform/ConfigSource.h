#pragma once

// Where the component's parts read the host's configuration: the values of section
// "basesystem" of the host's configuration store (IHostService).
//
// Parts that need configuration (the catalogue updater, the two logins) are given an
// IConfigSource when they are constructed, so they can be built and tested without the
// component's process-wide holder.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <vozudevuz/HostInterfaces.h>

namespace voz {

// The host configuration's section the component reads.
inline constexpr const char* kConfigSection = "basesystem";

// Thread-safe: every operation may be called from any thread at any time.
class IConfigSource {
public:
    // The text value of key (ANSI); empty when the host has no such key or no store.
    virtual std::string ReadString(const char* key) const = 0;
    // The number value of key; 0 when the host has no such key or no store.
    virtual std::int64_t ReadInt64(const char* key) const = 0;
    // The binary value of key; empty when the host has no such key, or reports a length
    // without data.
    virtual std::vector<std::uint8_t> ReadBinary(const char* key) const = 0;

protected:
    ~IConfigSource() = default;
};

// Reads through whichever host service the pointer holds at the moment of each read, so a
// service handed over later (or replaced) is seen by every reader. The pointer is borrowed and
// must outlive this object; a null service reads as "no such key".
class CHostServiceConfig final : public IConfigSource {
public:
    explicit CHostServiceConfig(const std::atomic<IHostService*>& service) : service_(service) {}

    std::string ReadString(const char* key) const override;
    std::int64_t ReadInt64(const char* key) const override;
    std::vector<std::uint8_t> ReadBinary(const char* key) const override;

private:
    const std::atomic<IHostService*>& service_;
};

}  // namespace voz
