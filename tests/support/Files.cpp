/*
 * Whole-file helpers for tests. Reads and writes use binary streams, ReplaceBytes writes a sibling
 * file and renames it over the target, ListDirectory gives a sorted ';'-joined listing, and
 * PatternBody gives seeded pseudo-random bytes.
 */
#include "support/Files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace voztest {

std::string ReadBytes(const std::string& path) {
    return ReadWholeFile(path).value_or(std::string());
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // Binary mode and istreambuf_iterator keep every byte, including zeros and carriage returns.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the stream is tested also counts a failed flush. A file that cannot be opened
    // leaves the stream failed, which gives false.
    out.close();
    return static_cast<bool>(out);
}

bool ReplaceBytes(const std::string& path, std::string_view bytes) {
    // The sibling stays in path's directory so that the rename replaces path. It is removed after
    // a failed write, but a failed rename leaves it in place.
    const std::string temporary = path + ".new";
    if (!WriteBytes(temporary, bytes)) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    return !ec;
}

std::string ListDirectory(const std::string& directory, const std::vector<std::string>& except) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(directory, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (std::find(except.begin(), except.end(), name) == except.end()) {
            names.push_back(std::move(name));
        }
    }
    if (ec) {
        // Never the empty listing a test may expect.
        return "(cannot list " + directory + ": " + ec.message() + ")";
    }
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const auto& name : names) {
        listing += name + ";";
    }
    return listing;
}

std::string PatternBody(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string body(size, '\0');
    for (char& c : body) {
        // Each output of the seeded generator contributes its low byte, so one seed always yields
        // one body.
        c = static_cast<char>(random() & 0xFF);
    }
    return body;
}

}  // namespace voztest
