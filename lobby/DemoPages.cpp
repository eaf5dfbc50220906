/*
 * Serves a small HTML page for each entry or game of a game list and moves the list's page
 * addresses to another port. RenderDemoPage parses the list with libxml2 in FindSubject, comparing
 * the path of each Item's weblink and each game's WebURL with the request path, then builds
 * escaped HTML through SubjectPage and Page. WithDemoPagesAt never parses: it scans the raw bytes
 * for quoted values and splices baseUrl in, copying everything else unchanged. The parser is
 * initialised once per process, before the first parse.
 */
#include "lobby/DemoPages.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <mutex>
#include <vector>

namespace vozlobby {
namespace {

// Network access off, and parse errors are results rather than output. Entity substitution and
// DTD loading stay off (not asked for).
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Matched only at the byte right after a quote character, so it must stay plain ASCII.
constexpr std::string_view kLoopbackStart = "http://127.0.0.1:";
// A run of six or more digits leaves the whole value untouched.
constexpr std::size_t kMaxPortDigits = 5;

// call_once makes threads that arrive together wait until xmlInitParser has finished, and later
// calls skip it.
void InitialiseParserOnce() {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
}

// Frees the parsed document on every return path of FindSubject, including the early returns from
// inside the loops.
struct DocumentDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Document = std::unique_ptr<xmlDoc, DocumentDeleter>;

// Lowers ASCII letters only; every other byte, GBK bytes included, passes through unchanged, so
// non-ASCII text compares byte for byte.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The encoding named by the XML declaration; empty when there is none.
std::string DeclaredEncoding(std::string_view list) {
    // A declaration counts only at the very first byte; after a byte-order mark or leading space
    // the result is empty, and libxml2 decides the encoding itself.
    if (list.substr(0, 5) != "<?xml") {
        return "";
    }
    // Without "?>", end is npos and the rest of the text is searched as the declaration.
    const std::size_t end = list.find("?>");
    const std::string_view declaration = list.substr(0, end);
    const std::size_t key = declaration.find("encoding");
    if (key == std::string_view::npos) {
        return "";
    }
    const std::size_t quote = declaration.find_first_of("\"'", key);
    if (quote == std::string_view::npos) {
        return "";
    }
    // The closing quote must be the same kind as the opening one: encoding='GB2312' gives GB2312.
    const std::size_t close = declaration.find(declaration[quote], quote + 1);
    if (close == std::string_view::npos) {
        return "";
    }
    return std::string(declaration.substr(quote + 1, close - quote - 1));
}

// The path of an http or https address ("/" when it has none), without query or fragment;
// nothing for any other address.
std::optional<std::string_view> AddressPath(std::string_view address) {
    // after is the length of the scheme prefix, where the search for the path begins.
    std::size_t after = 0;
    if (StartsWithIgnoringCase(address, "http://")) {
        after = 7;
    } else if (StartsWithIgnoringCase(address, "https://")) {
        after = 8;
    } else {
        return std::nullopt;
    }
    const std::size_t start = address.find_first_of("/?#", after);
    if (start == std::string_view::npos || address[start] != '/') {
        return std::string_view("/");
    }
    const std::size_t stop = address.find_first_of("?#", start);
    // Passing npos as the count takes the rest of the address.
    return address.substr(start, stop == std::string_view::npos ? stop : stop - start);
}

std::string Attribute(xmlNode* node, const char* name) {
    // A missing attribute and an empty one both give "", which AddressPath rejects, so neither can
    // match a path.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) {
        return "";
    }
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// The type check skips text and comment nodes between elements.
bool Named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// What a page says about the entry or game it stands for; texts in UTF-8.
struct PageSubject {
    std::string name;
    std::string category;
    std::string address;
    std::string unid;
    bool game = false;
    std::string gameCode;  // GameEName
    std::string version;
    std::string players;
    int servers = 0;
};

std::optional<PageSubject> FindSubject(const std::string& list, std::string_view path) {
    // xmlReadMemory takes an int length, so longer lists are refused rather than truncated.
    if (list.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    InitialiseParserOnce();
    // Game lists declared GB2312 carry GBK-only characters, which the strict GB2312 decoder
    // refuses; GBK is its superset.
    const std::string declared = DeclaredEncoding(list);
    // A null encoding lets libxml2 follow the declaration or its own detection.
    const char* encoding = EqualsIgnoringCase(declared, "gb2312") ? "GBK" : nullptr;
    Document doc(xmlReadMemory(list.data(), static_cast<int>(list.size()), "gamelist.xml", encoding,
                               kParseOptions));
    // With errors and warnings silenced, a list that fails to parse only yields a null document,
    // and so no page.
    xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr) {
        return std::nullopt;
    }
    // A matching game is only remembered; the scan goes on, so a matching Item anywhere later in
    // the list still wins over it.
    std::optional<PageSubject> game;
    for (xmlNode* category = root->children; category != nullptr; category = category->next) {
        if (!Named(category, "category")) {
            continue;
        }
        const std::string categoryName = Attribute(category, "name");
        for (xmlNode* child = category->children; child != nullptr; child = child->next) {
            if (Named(child, "Item")) {
                const std::string address = Attribute(child, "weblink");
                // A non-http address gives nullopt, which never equals any path.
                if (AddressPath(address) == path) {
                    PageSubject entry;
                    entry.name = Attribute(child, "name");
                    entry.category = categoryName;
                    entry.address = address;
                    entry.unid = Attribute(child, "unid");
                    return entry;
                }
            } else if (Named(child, "game") && !game) {
                const std::string address = Attribute(child, "WebURL");
                if (AddressPath(address) != path) {
                    continue;
                }
                PageSubject subject;
                subject.name = Attribute(child, "Gamelist");
                subject.category = categoryName;
                subject.address = address;
                subject.unid = Attribute(child, "unid");
                subject.game = true;
                subject.gameCode = Attribute(child, "GameEName");
                subject.version = Attribute(child, "GameVersion");
                subject.players = Attribute(child, "UserNum");
                // Only direct children named "server" count; nested or differently named elements
                // do not.
                for (xmlNode* server = child->children; server != nullptr; server = server->next) {
                    subject.servers += Named(server, "server") ? 1 : 0;
                }
                game = std::move(subject);
            }
        }
    }
    return game;
}

// Both quote kinds are escaped, so the result can go into element text or any attribute. All other
// bytes, UTF-8 sequences included, are copied as they are.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Page(std::string_view title, const std::string& bodyHtml) {
    return "<!DOCTYPE html>\n<html lang=\"zh-Hant\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           Escape(title) +
           "</title>\n<style>\n"
           "body { font-family: sans-serif; margin: 2em 2.5em; color: #222; line-height: 1.5; }\n"
           "h1 { font-size: 1.8em; margin: 0 0 0.6em; color: #8b1a1a; }\n"
           ".note { color: #666; font-size: 0.9em; margin-top: 2em; }\n"
           "code { background: #f2f2f2; padding: 0 0.3em; }\n"
           "</style>\n</head>\n<body>\n<h1>" +
           Escape(title) + "</h1>\n" + bodyHtml + "</body>\n</html>\n";
}

std::string SubjectPage(const PageSubject& s) {
    std::string body;
    // A game with no UserNum shows "0" players, and exactly one server is written in the singular.
    if (s.game) {
        body += "<p>" + Escape(s.name) + " (<code>" + Escape(s.gameCode) + "</code>, version " +
                Escape(s.version) + ") is a game of the category \u201c" + Escape(s.category) +
                "\u201d: " + Escape(s.players.empty() ? "0" : s.players) + " players online on " +
                std::to_string(s.servers) + (s.servers == 1 ? " server" : " servers") + ".</p>\n";
    } else {
        body += "<p>An entry of the category \u201c" + Escape(s.category) +
                "\u201d in the game list (entry " + Escape(s.unid) + ").</p>\n";
    }
    body += "<p class=\"note\">The stand-in lobby service serves this page at <code>" +
            Escape(s.address) + "</code> in place of the site's own.</p>\n";
    return Page(s.name, body);
}

}  // namespace

DemoPage RenderDemoPage(const std::optional<std::string>& gameList, std::string_view path) {
    DemoPage page;
    // The status keeps its default 404 for this page and for the not-found page below.
    if (!gameList) {
        page.html =
            Page("Page not found", "<p>The service has no game list to make pages from.</p>\n");
        return page;
    }
    if (std::optional<PageSubject> subject = FindSubject(*gameList, path)) {
        page.status = 200;
        page.html = SubjectPage(*subject);
        return page;
    }
    page.html = Page("Page not found",
                     "<p>No entry or game of the game list being served has "
                     "the address path <code>" +
                         Escape(path) + "</code>.</p>\n");
    return page;
}

std::string WithDemoPagesAt(std::string_view gameList, std::string_view baseUrl) {
    std::string out;
    out.reserve(gameList.size());
    std::size_t copied = 0;
    // Every quote character starts a candidate value; ++at moves past it whether or not it
    // matched.
    for (std::size_t at = 0; (at = gameList.find_first_of("\"'", at)) != std::string_view::npos;
         ++at) {
        const std::size_t start = at + 1;
        // start is at most the size here, so compare never throws; at the very end it compares an
        // empty text and fails.
        if (gameList.compare(start, kLoopbackStart.size(), kLoopbackStart) != 0) {
            continue;
        }
        std::size_t digitsEnd = start + kLoopbackStart.size();
        while (digitsEnd < gameList.size() && gameList[digitsEnd] >= '0' &&
               gameList[digitsEnd] <= '9') {
            ++digitsEnd;
        }
        const std::size_t digits = digitsEnd - (start + kLoopbackStart.size());
        const std::string_view pagesPath = kDemoPagesPath;
        if (digits == 0 || digits > kMaxPortDigits ||
            gameList.compare(digitsEnd, pagesPath.size(), pagesPath) != 0) {
            continue;
        }
        // Copies everything from the end of the last replacement up to and including the opening
        // quote.
        out.append(gameList.substr(copied, start - copied));
        out.append(baseUrl);
        out.append(pagesPath);
        copied = digitsEnd + pagesPath.size();
        // After ++at the scan resumes right after the replaced prefix, so the rest of the value is
        // copied later unchanged.
        at = copied - 1;
    }
    // Appends the text after the last replacement, or the whole list when nothing matched.
    out.append(gameList.substr(copied));
    return out;
}

}  // namespace vozlobby
