#pragma once

// The host's service object handed to the component (IHostService): configuration reads in the
// component's code page, and host commands, which this host records instead of acting on.
//
// Thread-safe: the component reads configuration from its worker threads while the UI thread
// may call SendHostCommand and a test may change a value; every operation takes the object's
// lock for its own duration only.

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <vozudevuz/HostInterfaces.h>
#include "host/HostConfig.h"

namespace vozhost {

// A host command as received; texts converted to UTF-8.
struct HostCommandRecord {
    std::string target;
    std::string command;
    std::string argument;  // the zero-terminated text the 64-bit argument points to ("" for 0)
};

class HostService final : public IHostService {
public:
    explicit HostService(HostConfig config);
    ~HostService() override = default;
    HostService(const HostService&) = delete;
    HostService& operator=(const HostService&) = delete;

    // IHostService. Records the command; returns 1. The argument, when not 0, is the address of
    // a zero-terminated GBK text that is read during the call.
    std::int32_t SendHostCommand(const char* target, const char* command, std::int64_t argument,
                                 std::uint32_t reserved1, std::uint32_t reserved2,
                                 std::uint32_t reserved3) override;
    // The value converted to GBK; false (value unchanged) for a key that is not there.
    bool GetString(const char* section, const char* key, std::string& value) override;
    // False (value unchanged) for a key that is not there or not a whole number.
    bool GetInt64(const char* section, const char* key, std::int64_t* value) override;
    // Fills state with a new[] array holding the bytes (none for an empty value); false (state
    // unchanged) for a key that is not there or not hexadecimal.
    bool GetBinary(const char* section, const char* key, STRU_BUFF_STATE* state) override;

    // A copy of the configuration as it is now.
    HostConfig Config() const;
    // Changes the configuration the component reads from now on (UTF-8 values).
    void Set(const std::string& section, const std::string& key, const std::string& value);
    void SetInt64(const std::string& section, const std::string& key, std::int64_t value);
    void SetBinary(const std::string& section, const std::string& key,
                   const std::vector<std::uint8_t>& bytes);
    void Remove(const std::string& section, const std::string& key);

    // The commands received so far, oldest first.
    std::vector<HostCommandRecord> Commands() const;
    void ClearCommands();

private:
    mutable std::shared_mutex configLock_;
    HostConfig config_;
    mutable std::mutex commandsLock_;
    std::vector<HostCommandRecord> commands_;
};

}  // namespace vozhost
