/*
 * Shared helpers for the loading tests. Before any test runs, a static initialiser removes the
 * proxy environment variables. CScratchDirectory creates a unique directory with mkdtemp and
 * removes it recursively on destruction. ReadWholeFile returns nullopt when the file cannot be
 * opened. PatternBody gives pseudo-random bytes that repeat exactly for the same seed.
 */
#include "loading/LoadingTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace voztest {

namespace {

// Loopback test servers must be reached directly, whatever proxy the environment names.
[[maybe_unused]] const bool kProxiesCleared = [] {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
    return true;
}();

}  // namespace

CScratchDirectory::CScratchDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "voz-loading-test-XXXXXX").string();
    // If mkdtemp fails, path_ stays empty and the destructor deletes nothing.
    if (::mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern;
    }
}

CScratchDirectory::~CScratchDirectory() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

std::string CScratchDirectory::Path(const std::string& name) const {
    return path_ + "/" + name;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PatternBody(std::size_t size, unsigned seed) {
    // Each byte takes the low eight bits of an mt19937 draw, so a given size and seed always give
    // the same body.
    std::mt19937 random(seed);
    std::string body(size, '\0');
    for (char& c : body) {
        c = static_cast<char>(random() & 0xFF);
    }
    return body;
}

}  // namespace voztest
