/*
 * Scheme lookup, scheme detection, splitting of URLs without authority, host checks and
 * Content-Length parsing, plus JoinUrl, which rebuilds a URL from split parts. Every function
 * reads only the constant scheme table or its arguments. LeadingScheme finds the name that
 * FindScheme maps to a table row, and JoinUrl turns a part's scheme number back into that row's
 * name and layout.
 */
#include "loading/HttpCommon.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace voz::http_detail {

namespace {

// Names are stored in lower case, so FindScheme lowers only its argument; a default port of 0
// means the scheme has none.
constexpr SchemeInfo kSchemes[] = {
    {"ftp", kSchemeFtp, 21, true},       {"gopher", kSchemeGopher, 70, true},
    {"http", kSchemeHttp, 80, true},     {"https", kSchemeHttps, 443, true},
    {"file", kSchemeFile, 0, true},      {"news", kSchemeNews, 0, false},
    {"mailto", kSchemeMailto, 0, false},
};

// More digits than any Content-Length a signed 64-bit count can hold.
constexpr std::size_t kMaxLengthDigits = 18;

}  // namespace

const SchemeInfo* FindScheme(std::string_view name) {
    for (const auto& scheme : kSchemes) {
        std::string_view known(scheme.name);
        // Only the argument is lowered, so "HTTPS" matches "https", but a table name with upper
        // case could never match.
        if (known.size() == name.size() &&
            std::equal(known.begin(), known.end(), name.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            return &scheme;
        }
    }
    return nullptr;
}

const SchemeInfo* FindScheme(int number) {
    for (const auto& scheme : kSchemes) {
        if (scheme.number == number) {
            return &scheme;
        }
    }
    return nullptr;
}

std::string_view LeadingScheme(std::string_view url) {
    std::size_t i = 0;
    while (i < url.size() && url[i] != ':') {
        unsigned char c = static_cast<unsigned char>(url[i]);
        bool ok =
            std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) {
            return {};
        }
        ++i;
    }
    // Valid characters with no colon after them, as in "localhost", are not a scheme, so the
    // result is empty.
    return i < url.size() ? url.substr(0, i) : std::string_view();
}

bool SplitOpaqueUrl(const SchemeInfo& scheme, std::string_view url, UrlParts* parts) {
    UrlParts result;
    result.scheme = scheme.number;
    result.port = scheme.defaultPort;
    // Skips the name and its colon, so "mailto:a@b" leaves "a@b"; url must begin with that name
    // and a colon.
    result.path = std::string(url.substr(std::string_view(scheme.name).size() + 1));
    if (result.path.empty() || result.path.size() > kMaxUrlPath) {
        return false;
    }
    *parts = std::move(result);
    return true;
}

bool IsUsableHost(std::string_view host) {
    for (unsigned char c : host) {
        // Bytes up to ' ' cover space and every control byte below it, and 0x7F is DEL.
        if (c == '%' || c <= ' ' || c == 0x7F) {
            return false;
        }
    }
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view TrimHeaderValue(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
        value.remove_suffix(1);
    }
    return value;
}

std::int64_t ParseContentLength(std::string_view value) {
    value = TrimHeaderValue(value);
    // At most 18 digits means n stays below 10^18, so n * 10 + digit cannot overflow int64.
    if (value.empty() || value.size() > kMaxLengthDigits) {
        return -1;
    }
    std::int64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') {
            return -1;
        }
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace voz::http_detail

namespace voz {

// An unknown scheme number gives an empty string. Port 0 is left out, so SplitUrl refuses an
// explicit port 0.
std::string JoinUrl(const UrlParts& parts) {
    const http_detail::SchemeInfo* scheme = http_detail::FindScheme(parts.scheme);
    if (scheme == nullptr) {
        return {};
    }
    std::string url = scheme->name;
    if (!scheme->hasAuthority) {
        // Opaque schemes ignore host and port, so "mailto" with path "a@b" gives "mailto:a@b".
        return url + ":" + parts.path;
    }
    url += "://";
    url += parts.host;
    if (parts.port != 0) {
        url += ':';
        url += std::to_string(parts.port);
    }
    url += parts.path;
    return url;
}

}  // namespace voz
