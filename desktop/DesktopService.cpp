/*
 * Records each of the component's host commands and configuration reads through the host kit's
 * recorder, and passes the web-pane command on to the installed navigator. A command is recorded
 * before it is checked, so the recorder also holds navigations that no navigator acted on.
 */
#include "desktop/DesktopService.h"

#include <strings.h>

#include "platform/Text.h"

namespace vozdesk {

DesktopService::DesktopService(vozhost::HostConfig config) : recorder_(std::move(config)) {}

std::int32_t DesktopService::SendHostCommand(const char* target, const char* command,
                                             std::int64_t argument, std::uint32_t reserved1,
                                             std::uint32_t reserved2, std::uint32_t reserved3) {
    recorder_.SendHostCommand(target, command, argument, reserved1, reserved2, reserved3);
    const bool navigate = target != nullptr && command != nullptr &&
                          ::strcasecmp(target, "webctrl") == 0 &&
                          ::strcasecmp(command, "Navigate") == 0 && argument != 0;
    if (navigate && navigator_) {
        // The argument carries the address of an ANSI text. It is narrowed through uintptr_t to
        // pointer width before the cast, and the text is then converted to UTF-8 for the
        // navigator.
        const char* address = reinterpret_cast<const char*>(
            static_cast<std::uintptr_t>(static_cast<std::uint64_t>(argument)));
        navigator_(voz::AnsiToUtf8(address));
    }
    return 1;
}

bool DesktopService::GetString(const char* section, const char* key, std::string& value) {
    return recorder_.GetString(section, key, value);
}

bool DesktopService::GetInt64(const char* section, const char* key, std::int64_t* value) {
    return recorder_.GetInt64(section, key, value);
}

bool DesktopService::GetBinary(const char* section, const char* key, STRU_BUFF_STATE* state) {
    return recorder_.GetBinary(section, key, state);
}

}  // namespace vozdesk
