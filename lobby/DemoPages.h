#pragma once

// The web pages of the game list's entries and games, as the stand-in service serves them: every
// entry ("Item") and every game of the list being served gets a small UTF-8 HTML page at the path
// of its address (the entry's "weblink", the game's "WebURL"), titled with the entry's name and
// saying what it is, so that a host's web pane opens a real page for each entry of the demo.
//
// The demo catalogue names these pages on the service itself, under kDemoPagesPath. The shipped
// catalogue writes them at lobbyd's default address (kDemoPagesShippedOrigin); a host that runs
// the service on another port moves them there with WithDemoPagesAt. Addresses elsewhere are not
// the service's and are never touched.
//
// Free functions without state: thread-safe. They throw only std::bad_alloc.

#include <optional>
#include <string>
#include <string_view>

namespace vozlobby {

// The path under which the service answers with the pages.
inline constexpr char kDemoPagesPath[] = "/pages/";
// Where the shipped demo catalogue says the pages are: lobbyd on its default port.
inline constexpr char kDemoPagesShippedOrigin[] = "http://127.0.0.1:8780";

inline constexpr char kDemoPageType[] = "text/html; charset=utf-8";

struct DemoPage {
    int status = 404;  // 200 for an entry's or a game's page, 404 otherwise
    std::string html;  // always a whole page (UTF-8), also for 404
};

// The page that path (a request path such as "/pages/top10/101.html", without query) names in
// the game list gameList (its bytes as served, in the encoding it declares; GB2312 is read as
// GBK): the first entry, then the first game, whose address is an http or https address with
// exactly that path. A list that is missing or does not parse, or a path no entry names, gives a
// 404 page that says so.
DemoPage RenderDemoPage(const std::optional<std::string>& gameList, std::string_view path);

// The game list with its page addresses moved to baseUrl ("http://127.0.0.1:PORT", no trailing
// slash): every attribute value that starts with "http://127.0.0.1:" followed by a port (1 to 5
// digits) and kDemoPagesPath has that start replaced by baseUrl + kDemoPagesPath. Other values
// stay byte for byte as they were, and so does the rest of the list (its encoding included:
// only ASCII text right after a quote is matched, which no GBK trail byte can fake).
std::string WithDemoPagesAt(std::string_view gameList, std::string_view baseUrl);

}  // namespace vozlobby
