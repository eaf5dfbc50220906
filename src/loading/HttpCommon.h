#pragma once

// What both HTTP transports (libcurl on Linux, WinINet on Windows) share and what needs no
// client library: the scheme table, the parts of URL splitting done by hand, and the reading of
// reply header lines. Internal to the loading folder; users include HttpTransport.h.
//
// Thread safety: every function here is pure and thread-safe.

#include <cstdint>
#include <string_view>

#include "loading/HttpTransport.h"

namespace voz::http_detail {

struct SchemeInfo {
    const char* name;
    int number;
    std::uint16_t defaultPort;
    bool hasAuthority;  // "scheme://host..." rather than "scheme:rest"
};

// The scheme of that name (compared without case) or number; null for one not in the table.
const SchemeInfo* FindScheme(std::string_view name);
const SchemeInfo* FindScheme(int number);

// The scheme name at the start of a URL (RFC 3986: a letter, then letters, digits, "+-."),
// empty when there is none.
std::string_view LeadingScheme(std::string_view url);

// Splits a URL of a scheme without authority ("news:group", "mailto:address"): no host, the
// rest is the path. False (and *parts unchanged) for an empty or too long rest.
bool SplitOpaqueUrl(const SchemeInfo& scheme, std::string_view url, UrlParts* parts);

// A host kept decoded must hold no escape, blank or control byte: it would be decoded a second
// time (or refused) when the URL is put together for the transfer, so the transfer would go to
// another server than the one the split reports.
bool IsUsableHost(std::string_view host);

bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// A header value without the blanks and line end around it.
std::string_view TrimHeaderValue(std::string_view value);
// A Content-Length value: decimal digits only; -1 for anything else.
std::int64_t ParseContentLength(std::string_view value);

}  // namespace voz::http_detail
