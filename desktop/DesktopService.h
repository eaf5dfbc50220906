#pragma once

// The desktop host's service object handed to the component (IHostService): the configuration
// reads and the record of host commands are the host kit's (host/HostService.h); the web-pane
// command ("webctrl", "Navigate", address of a URL text) is also acted on, by the navigator the
// host installs.
//
// Threads: the configuration reads are thread-safe (the component's workers read concurrently);
// SendHostCommand, SetNavigator and the navigator run on the UI thread only.

#include <functional>
#include <string>
#include <vector>

#include <vozudevuz/HostInterfaces.h>
#include "host/HostConfig.h"
#include "host/HostService.h"

namespace vozdesk {

class DesktopService final : public IHostService {
public:
    explicit DesktopService(vozhost::HostConfig config);
    ~DesktopService() override = default;
    DesktopService(const DesktopService&) = delete;
    DesktopService& operator=(const DesktopService&) = delete;

    // Records the command; the web-pane command ("webctrl"/"Navigate", letter case aside) with a
    // non-zero argument also goes to the navigator with the address in UTF-8. Returns 1.
    std::int32_t SendHostCommand(const char* target, const char* command, std::int64_t argument,
                                 std::uint32_t reserved1, std::uint32_t reserved2,
                                 std::uint32_t reserved3) override;
    bool GetString(const char* section, const char* key, std::string& value) override;
    bool GetInt64(const char* section, const char* key, std::int64_t* value) override;
    bool GetBinary(const char* section, const char* key, STRU_BUFF_STATE* state) override;

    void SetNavigator(std::function<void(const std::string& utf8Address)> navigator) {
        navigator_ = std::move(navigator);
    }
    std::vector<vozhost::HostCommandRecord> Commands() const { return recorder_.Commands(); }
    vozhost::HostConfig Config() const { return recorder_.Config(); }

private:
    vozhost::HostService recorder_;
    std::function<void(const std::string&)> navigator_;
};

}  // namespace vozdesk
