/*
 * Serves the component's configuration reads and host commands, keeping the configuration in UTF-8
 * while the component speaks its code page. Each read converts the section and key to UTF-8, looks
 * them up under a shared lock and converts the result back, so worker threads can read
 * concurrently; setters take the lock exclusively. Commands are only recorded, under a separate
 * mutex, so recording a command never waits on configuration access.
 */
#include "host/HostService.h"

#include <cstring>

#include "platform/Text.h"

namespace vozhost {
namespace {

std::string Utf8(const char* ansi) {
    return ansi != nullptr ? voz::AnsiToUtf8(ansi) : std::string();
}

}  // namespace

HostService::HostService(HostConfig config) : config_(std::move(config)) {}

// The three reserved values are ignored.
std::int32_t HostService::SendHostCommand(const char* target, const char* command,
                                          std::int64_t argument, std::uint32_t, std::uint32_t,
                                          std::uint32_t) {
    HostCommandRecord record;
    record.target = Utf8(target);
    record.command = Utf8(command);
    // The 64-bit argument is turned back into a pointer: 0 becomes null and records "", otherwise
    // the text is copied now, so the record stays valid after the caller frees it.
    const char* text = reinterpret_cast<const char*>(
        static_cast<std::uintptr_t>(static_cast<std::uint64_t>(argument)));
    record.argument = Utf8(text);
    std::lock_guard lock(commandsLock_);
    commands_.push_back(std::move(record));
    return 1;
}

bool HostService::GetString(const char* section, const char* key, std::string& value) {
    if (section == nullptr || key == nullptr) {
        return false;
    }
    std::optional<std::string> text;
    {
        std::shared_lock lock(configLock_);
        text = config_.Get(voz::AnsiToUtf8(section), voz::AnsiToUtf8(key));
    }
    // On absence the out value is left as it was.
    if (!text) {
        return false;
    }
    value = voz::Utf8ToAnsi(*text);
    return true;
}

bool HostService::GetInt64(const char* section, const char* key, std::int64_t* value) {
    if (section == nullptr || key == nullptr || value == nullptr) {
        return false;
    }
    std::optional<std::int64_t> number;
    {
        std::shared_lock lock(configLock_);
        number = config_.GetInt64(voz::AnsiToUtf8(section), voz::AnsiToUtf8(key));
    }
    if (!number) {
        return false;
    }
    *value = *number;
    return true;
}

bool HostService::GetBinary(const char* section, const char* key, STRU_BUFF_STATE* state) {
    if (section == nullptr || key == nullptr || state == nullptr) {
        return false;
    }
    std::optional<std::vector<std::uint8_t>> bytes;
    {
        std::shared_lock lock(configLock_);
        bytes = config_.GetBinary(voz::AnsiToUtf8(section), voz::AnsiToUtf8(key));
    }
    if (!bytes) {
        return false;
    }
    delete[] state->data;  // the caller passes it empty; never leak what might be there
    state->data = nullptr;
    state->length = 0;
    // An empty hexadecimal value yields zero bytes: data stays null, length 0, and the call still
    // succeeds.
    if (!bytes->empty()) {
        state->data = new std::uint8_t[bytes->size()];
        std::memcpy(state->data, bytes->data(), bytes->size());
        state->length = static_cast<std::uint32_t>(bytes->size());
    }
    return true;
}

HostConfig HostService::Config() const {
    // The copy is taken under the shared lock, so the caller gets a consistent snapshot that later
    // Set calls do not change.
    std::shared_lock lock(configLock_);
    return config_;
}

void HostService::Set(const std::string& section, const std::string& key,
                      const std::string& value) {
    // The exclusive lock keeps readers from seeing the configuration mid-change.
    std::unique_lock lock(configLock_);
    config_.Set(section, key, value);
}

void HostService::SetInt64(const std::string& section, const std::string& key, std::int64_t value) {
    std::unique_lock lock(configLock_);
    config_.SetInt64(section, key, value);
}

void HostService::SetBinary(const std::string& section, const std::string& key,
                            const std::vector<std::uint8_t>& bytes) {
    std::unique_lock lock(configLock_);
    config_.SetBinary(section, key, bytes);
}

void HostService::Remove(const std::string& section, const std::string& key) {
    std::unique_lock lock(configLock_);
    config_.Remove(section, key);
}

std::vector<HostCommandRecord> HostService::Commands() const {
    std::lock_guard lock(commandsLock_);
    return commands_;
}

void HostService::ClearCommands() {
    std::lock_guard lock(commandsLock_);
    commands_.clear();
}

}  // namespace vozhost
