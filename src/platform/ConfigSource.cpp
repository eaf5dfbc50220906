/*
 * Reads each configuration value through the host service loaded afresh at every call, so a
 * service set or replaced later is used; with no service, each read returns an empty string, 0 or
 * an empty vector.
 */
#include "platform/ConfigSource.h"

namespace voz {

std::string CHostServiceConfig::ReadString(const char* key) const {
    std::string value;
    if (IHostService* service = service_.load()) {
        service->GetString(kConfigSection, key, value);
    }
    return value;
}

std::int64_t CHostServiceConfig::ReadInt64(const char* key) const {
    std::int64_t value = 0;
    if (IHostService* service = service_.load()) {
        service->GetInt64(kConfigSection, key, &value);
    }
    return value;
}

std::vector<std::uint8_t> CHostServiceConfig::ReadBinary(const char* key) const {
    IHostService* service = service_.load();
    if (service == nullptr) {
        return {};
    }
    STRU_BUFF_STATE stored;
    service->GetBinary(kConfigSection, key, &stored);
    // A host that reports a length without data has given nothing.
    if (stored.data == nullptr) {
        return {};
    }
    // Copies stored.length bytes into a vector the caller owns, keeping nothing of the host's
    // buffer.
    return std::vector<std::uint8_t>(stored.data, stored.data + stored.length);
}

}  // namespace voz
