// The downloader's URL handling on arbitrary texts: CAutoDownload::Init (never started, so
// nothing is fetched or written) and the URL split under it.
//
// Input layout: the URL, then optionally a line feed and the local path (without one, a fixed
// path is used, so that most inputs test the URL).
//
// Properties checked besides memory safety:
// - Init returns 1 with status 1 or 0 with status 2, reports that status to the callback once on
//   the calling thread, and stays idle; it accepts exactly what its rules accept (non-empty URL
//   and path without zero bytes, a URL of at most 2083 characters that splits) and then holds
//   the split's parts; a refusal leaves no parts; a second Init gives the same answer;
// - an accepted split has a known scheme, a host and path within their limits and no fragment;
//   for the schemes that name a server it has a host that needs no escaping (no "%", no control
//   bytes or blanks) and a path starting with "/", and it is canonical: the URL joined from its
//   parts (what a transfer fetches) splits into the same scheme, port and path, and a host whose
//   spelling is stable from then on.

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

#include "FuzzCheck.h"
#include "loading/AutoDownload.h"
#include "loading/HttpTransport.h"

namespace {

constexpr std::string_view kDefaultPath = "fuzz-download.tmp";

struct Reports {
    int count = 0;
    std::int32_t status = -1;
    bool onCallingThread = true;
    std::thread::id caller;
};

std::int32_t OnReport(void* context, CAutoDownload* downloader) {
    auto* reports = static_cast<Reports*>(context);
    ++reports->count;
    reports->status = downloader->GetStatus();
    reports->onCallingThread =
        reports->onCallingThread && std::this_thread::get_id() == reports->caller;
    return 0;
}

// The parts that make the request: where it connects (scheme and port) and what it asks for.
bool SameRequest(const voz::UrlParts& a, const voz::UrlParts& b) {
    return a.scheme == b.scheme && a.path == b.path && a.port == b.port;
}

bool HasAuthority(int scheme) {
    return scheme != voz::kSchemeNews && scheme != voz::kSchemeMailto;
}

// The schemes whose URLs name a server: a transfer sends the request to the URL joined from the
// split parts, so for these the split must be canonical. "file" URLs are split but never
// transferred, and a relative "file:name" keeps a path without "/" (reported, not fatal here).
bool NamesServer(int scheme) {
    return HasAuthority(scheme) && scheme != voz::kSchemeFile;
}

// Splits url; true with parts when it is accepted. Checks what every accepted split must hold.
bool CheckSplit(std::string_view url, voz::UrlParts* parts) {
    voz::UrlParts split;
    split.host = "untouched";
    if (!voz::SplitUrl(url, &split)) {
        FUZZ_CHECK(split.host == "untouched");
        return false;
    }
    FUZZ_CHECK(split.scheme >= voz::kSchemeFtp && split.scheme <= voz::kSchemeMailto);
    FUZZ_CHECK(split.host.size() <= voz::kMaxUrlHost);
    FUZZ_CHECK(!split.path.empty() && split.path.size() <= voz::kMaxUrlPath);
    if (HasAuthority(split.scheme)) {
        FUZZ_CHECK(split.path.find('#') == std::string::npos);
        FUZZ_CHECK(split.host.find_first_of("/?#@") == std::string::npos);
    }
    if (NamesServer(split.scheme)) {
        FUZZ_CHECK(split.path[0] == '/');
        FUZZ_CHECK(!split.host.empty());
        // The host goes back into a URL as it is: a "%" there would be decoded a second time,
        // and control bytes or blanks make that URL malformed.
        for (char c : split.host) {
            FUZZ_CHECK(c != '%' && static_cast<unsigned char>(c) > 0x20 && c != 0x7F);
        }
    }
    *parts = split;
    return true;
}

void CheckSplitUrl(std::string_view url) {
    voz::UrlParts parts;
    if (!CheckSplit(url, &parts) || url.find('\0') != std::string_view::npos ||
        !NamesServer(parts.scheme)) {
        // The callers refuse a URL with a zero byte before splitting it, and only URLs that
        // name a server are fetched from their joined form.
        return;
    }
    const std::string joined = voz::JoinUrl(parts);
    FUZZ_CHECK(!joined.empty());
    voz::UrlParts again;
    FUZZ_CHECK(CheckSplit(joined, &again));
    FUZZ_CHECK(SameRequest(parts, again));
    if (again.host != parts.host) {
        // A host name may still change its spelling once (a percent-encoded "%35" is split as
        // "5", which names the address 0.0.0.5); after that it must be stable.
        voz::UrlParts third;
        FUZZ_CHECK(CheckSplit(voz::JoinUrl(again), &third));
        FUZZ_CHECK(SameRequest(again, third));
        FUZZ_CHECK(third.host == again.host);
    }
}

void CheckInit(std::string_view url, std::string_view path) {
    CAutoDownload download;
    for (int pass = 0; pass < 2; ++pass) {
        Reports reports;
        reports.caller = std::this_thread::get_id();
        const std::int32_t result = download.Init(url, path, &reports, &OnReport, 5);
        FUZZ_CHECK(result == 0 || result == 1);
        FUZZ_CHECK(download.GetStatus() == (result == 1 ? kDownloadAccepted : kDownloadRefused));
        FUZZ_CHECK(download.GetState() == kDownloadIdle);
        FUZZ_CHECK(reports.count == 1);
        FUZZ_CHECK(reports.status == download.GetStatus());
        FUZZ_CHECK(reports.onCallingThread);

        voz::UrlParts parts;
        const bool usable = !url.empty() && !path.empty() && url.size() <= kMaxDownloadUrl &&
                            url.find('\0') == std::string_view::npos &&
                            path.find('\0') == std::string_view::npos;
        const bool splits = usable && voz::SplitUrl(url, &parts);
        FUZZ_CHECK((result == 1) == splits);
        if (result == 1) {
            FUZZ_CHECK(download.GetUrl() == url);
            FUZZ_CHECK(download.GetLocalPath() == path);
            FUZZ_CHECK(download.GetScheme() == parts.scheme);
            FUZZ_CHECK(download.GetHost() == parts.host);
            FUZZ_CHECK(download.GetRequestPath() == parts.path);
            FUZZ_CHECK(download.GetPort() == parts.port);
        } else {
            FUZZ_CHECK(download.GetScheme() == voz::kSchemeUnknown);
            FUZZ_CHECK(download.GetHost().empty());
            FUZZ_CHECK(download.GetRequestPath().empty());
            FUZZ_CHECK(download.GetPort() == 80);
        }
        std::uint32_t known = 7;
        std::uint32_t length = 7;
        std::uint32_t received = 7;
        FUZZ_CHECK(download.GetProgress(&known, &length, &received) == 0);
        FUZZ_CHECK(known == 0 && length == 0 && received == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view url = input.substr(0, newline);
    const std::string_view path =
        newline == std::string_view::npos ? kDefaultPath : input.substr(newline + 1);
    CheckSplitUrl(url);
    CheckInit(url, path);
    return 0;
}
