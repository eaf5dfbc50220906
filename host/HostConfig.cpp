/*
 * Reads and edits the host configuration, an INI text of sections holding key=value pairs, with
 * section and key names lowercased on the way in and on lookup. Parse goes line by line, skips
 * comments, checks values of the hexadecimal and number keys, and stores every value through
 * Normalise. Normalise turns the directory keys into absolute paths ending in '/', resolved
 * against the base directory. LoadFile reads the whole file and passes its directory as that base;
 * Set and its typed variants store values through the same normalisation, and the getters decode
 * on the way out.
 */
#include "host/HostConfig.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Text.h"

namespace vozhost {
namespace {

// Only ASCII letters are lowercased; other bytes, including UTF-8 sequences, pass through
// unchanged.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool IsDirectoryKey(std::string_view section, std::string_view key) {
    return section == kBaseSystemSection && (key == "datapath" || key == "exepath");
}
bool IsBinaryKey(std::string_view section, std::string_view key) {
    return section == kBaseSystemSection && key == "passwordrc6";
}
bool IsNumberKey(std::string_view section, std::string_view key) {
    return section == kBaseSystemSection && key == "userid";
}

std::optional<std::int64_t> ParseInt64(std::string_view text) {
    // from_chars does not accept a leading '+', so it is dropped here; "+" alone becomes empty and
    // is refused. "-5" is accepted.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> DecodeHex(std::string_view text) {
    // Two digits per byte, so an odd length is refused; an empty text decodes to an empty vector.
    // For example "0aFF" gives {0x0A, 0xFF}.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = digit(text[i]);
        int low = digit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::string EncodeHex(const std::vector<std::uint8_t>& bytes) {
    // Lowercase digits; DecodeHex accepts both cases, so the output decodes back to the same
    // bytes.
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}

std::optional<HostConfig> HostConfig::LoadFile(const std::string& path, std::string* error) {
    // The path is UTF-8 (as the command line gives it); a char8_t path keeps it so on Windows,
    // where a plain narrow path would be read in the ANSI code page.
    const std::u8string utf8(path.begin(), path.end());
    std::ifstream file(std::filesystem::path(utf8), std::ios::binary);
    if (!file) {
        if (error != nullptr) {
            *error = "cannot read configuration " + path + ": " + std::strerror(errno);
        }
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        if (error != nullptr) {
            *error = "cannot read configuration " + path;
        }
        return std::nullopt;
    }
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // If the absolute path cannot be formed, the base stays empty and SetBaseDirectory falls back
    // to the current directory.
    std::string directory = ec ? std::string() : absolute.parent_path().string();
    std::string parseError;
    std::optional<HostConfig> config = Parse(text.str(), directory, &parseError);
    if (!config && error != nullptr) {
        *error = path + ": " + parseError;
    }
    return config;
}

std::optional<HostConfig> HostConfig::Parse(std::string_view text, std::string_view baseDirectory,
                                            std::string* error) {
    HostConfig config;
    config.SetBaseDirectory(baseDirectory);
    auto fail = [error](std::size_t line, const std::string& message) {
        if (error != nullptr) {
            *error = "line " + std::to_string(line) + ": " + message;
        }
        return std::nullopt;
    };

    // A UTF-8 byte order mark at the start is skipped so that it does not become part of the first
    // line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    std::string section;
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        // Line numbers start at 1 and count blank and comment lines, so errors point at the actual
        // line of the file.
        ++lineNumber;
        std::size_t end = text.find('\n');
        std::string_view line = voz::TrimBlanks(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // "[" alone fails here because its last character is '['; "[]" passes and names the
            // empty section, which also holds any keys written before the first header.
            if (line.back() != ']') {
                return fail(lineNumber, "section header without ']'");
            }
            section = Lower(voz::TrimBlanks(line.substr(1, line.size() - 2)));
            // Creates the section even when no key follows it, so Sections() lists it.
            config.sections_[section];
            continue;
        }
        // Only the first '=' splits, so a value may itself contain '='.
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return fail(lineNumber, "expected key=value, [section] or a comment");
        }
        std::string key = Lower(voz::TrimBlanks(line.substr(0, equals)));
        if (key.empty()) {
            return fail(lineNumber, "empty key");
        }
        std::string_view value = voz::TrimBlanks(line.substr(equals + 1));
        // The quotes are removed only when they are at both ends; a lone '"' is kept.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (IsBinaryKey(section, key) && !DecodeHex(value)) {
            return fail(lineNumber,
                        "the value of \"" + key + "\" is not hexadecimal (two digits per byte)");
        }
        if (IsNumberKey(section, key) && !ParseInt64(value)) {
            return fail(lineNumber, "the value of \"" + key + "\" is not a whole number");
        }
        // A repeated key overwrites the earlier value.
        config.sections_[section][key] = config.Normalise(section, key, value);
    }
    return config;
}

void HostConfig::SetBaseDirectory(std::string_view directory) {
    std::error_code ec;
    std::filesystem::path base =
        directory.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(directory);
    base = std::filesystem::absolute(base, ec).lexically_normal();
    baseDirectory_ = base.string();
    // Ensures a trailing '/', for example "/etc/voz" becomes "/etc/voz/", which Normalise relies
    // on when joining.
    if (baseDirectory_.empty() || baseDirectory_.back() != '/') {
        baseDirectory_.push_back('/');
    }
}

std::string HostConfig::Normalise(std::string_view section, std::string_view key,
                                  std::string_view value) const {
    // Only datapath and exepath in the basesystem section are rewritten; an empty value stays
    // empty.
    if (!IsDirectoryKey(section, key) || value.empty()) {
        return std::string(value);
    }
    std::filesystem::path path(value);
    if (path.is_relative()) {
        // A relative value is resolved against the base: with the base "/home/u/cfg/", "data"
        // gives "/home/u/cfg/data/" and "../x" gives "/home/u/x/".
        path = std::filesystem::path(baseDirectory_) / path;
    }
    std::string text = path.lexically_normal().string();
    if (text.back() != '/') {
        text.push_back('/');
    }
    return text;
}

std::optional<std::string> HostConfig::Get(std::string_view section, std::string_view key) const {
    // Lookups lowercase the names as storage did, so "BaseSystem" and "basesystem" find the same
    // entry.
    auto s = sections_.find(Lower(section));
    if (s == sections_.end()) {
        return std::nullopt;
    }
    auto k = s->second.find(Lower(key));
    if (k == s->second.end()) {
        return std::nullopt;
    }
    return k->second;
}

std::optional<std::int64_t> HostConfig::GetInt64(std::string_view section,
                                                 std::string_view key) const {
    std::optional<std::string> value = Get(section, key);
    // Missing and unparsable values both give nullopt.
    return value ? ParseInt64(*value) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> HostConfig::GetBinary(std::string_view section,
                                                               std::string_view key) const {
    std::optional<std::string> value = Get(section, key);
    return value ? DecodeHex(*value) : std::nullopt;
}

void HostConfig::Set(std::string_view section, std::string_view key, std::string_view value) {
    // A configuration that never went through Parse gets the current directory as its base before
    // any directory key is normalised.
    if (baseDirectory_.empty()) {
        SetBaseDirectory({});
    }
    std::string s = Lower(section);
    std::string k = Lower(key);
    // Set does not check the hexadecimal or number keys the way Parse does; only the directory
    // normalisation applies.
    std::string v = Normalise(s, k, value);
    sections_[s][k] = std::move(v);
}

void HostConfig::SetInt64(std::string_view section, std::string_view key, std::int64_t value) {
    Set(section, key, std::to_string(value));
}

void HostConfig::SetBinary(std::string_view section, std::string_view key,
                           const std::vector<std::uint8_t>& bytes) {
    Set(section, key, EncodeHex(bytes));
}

void HostConfig::Remove(std::string_view section, std::string_view key) {
    auto s = sections_.find(Lower(section));
    if (s != sections_.end()) {
        // A missing section or key is ignored; the section itself stays even when it becomes
        // empty.
        s->second.erase(Lower(key));
    }
}

std::vector<std::string> HostConfig::Sections() const {
    std::vector<std::string> names;
    for (const auto& [name, keys] : sections_) {
        names.push_back(name);
    }
    return names;
}

std::vector<std::string> HostConfig::Keys(std::string_view section) const {
    std::vector<std::string> names;
    auto s = sections_.find(Lower(section));
    if (s != sections_.end()) {
        for (const auto& [name, value] : s->second) {
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace vozhost
