#pragma once

// The host's configuration: sections of key/value texts, read from an INI file.
//
// The file is UTF-8 (a leading byte-order mark is skipped). Lines are "[section]",
// "key=value", blank, or comments starting with ';' or '#'. Section and key names are compared
// without regard to ASCII letter case; blanks around names and values are dropped, and one pair
// of double quotes around a whole value is removed. A key given twice keeps its last value.
//
// Values are kept as UTF-8; the host service converts them to the component's code page when it
// hands them over. In section "basesystem":
// - "datapath" and "exepath" are directories: a relative one is taken relative to the directory
//   of the configuration file (or, for values set by a program, the base directory), and every
//   non-empty one is given a trailing '/';
// - "passwordrc6" is binary, written as hexadecimal digits (two per byte);
// - "userid" is a whole number.
// A file whose binary or numeric values of these keys are malformed is refused, with the line.
//
// A HostConfig is a plain value: not thread-safe by itself (the host service guards its copy).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vozhost {

inline constexpr const char* kBaseSystemSection = "basesystem";

class HostConfig {
public:
    HostConfig() = default;

    // Reads and parses a configuration file. On failure returns nothing and sets *error (when
    // not null) to one line naming the file and, for a parse error, the line number.
    static std::optional<HostConfig> LoadFile(const std::string& path, std::string* error);

    // Parses configuration text; relative directories are taken from baseDirectory (the current
    // directory when empty). On failure returns nothing and sets *error ("line N: ...").
    static std::optional<HostConfig> Parse(std::string_view text, std::string_view baseDirectory,
                                           std::string* error);

    // The directory relative directory values are taken from (absolute, ends with '/').
    const std::string& BaseDirectory() const { return baseDirectory_; }

    // The value of a key (UTF-8), or nothing when the key is not there.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // A value read as a whole decimal number; nothing when absent or not a number.
    std::optional<std::int64_t> GetInt64(std::string_view section, std::string_view key) const;
    // A value read as hexadecimal bytes; nothing when absent or not hexadecimal.
    std::optional<std::vector<std::uint8_t>> GetBinary(std::string_view section,
                                                       std::string_view key) const;

    // Sets a value (UTF-8). Directory keys get the same treatment as in a file.
    void Set(std::string_view section, std::string_view key, std::string_view value);
    void SetInt64(std::string_view section, std::string_view key, std::int64_t value);
    void SetBinary(std::string_view section, std::string_view key,
                   const std::vector<std::uint8_t>& bytes);
    // Removes a key; no-op when absent.
    void Remove(std::string_view section, std::string_view key);

    // Section names and the keys of one section, lower-cased, in sorted order.
    std::vector<std::string> Sections() const;
    std::vector<std::string> Keys(std::string_view section) const;

private:
    using Section = std::map<std::string, std::string>;

    void SetBaseDirectory(std::string_view directory);
    std::string Normalise(std::string_view section, std::string_view key,
                          std::string_view value) const;

    std::string baseDirectory_;
    std::map<std::string, Section> sections_;
};

// Decodes hexadecimal digits (two per byte, either letter case, nothing else allowed).
std::optional<std::vector<std::uint8_t>> DecodeHex(std::string_view text);
std::string EncodeHex(const std::vector<std::uint8_t>& bytes);

}  // namespace vozhost
