#include "lobby/DemoPages.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "lobby/LobbyService.h"
#include "lobby/LobbyTestSupport.h"

namespace {

using vozlobby::DemoPage;
using vozlobby::RenderDemoPage;
using vozlobby::WithDemoPagesAt;

// A small list in the demo's form: declared GB2312, holding GBK-only characters (麻將 has 將,
// which GB2312 lacks), an entry and a game per category, and a name that needs escaping.
const std::string kList =
    "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n"
    "<organization>\n"
    "  <category unid=\"1\" name=\"TOP 10\">\n"
    "    <Item unid=\"103\" name=\"\xC2\xE9\x8C\xA2\" "
    "weblink=\"http://127.0.0.1:8780/pages/top10/103.html\"/>\n"
    "    <Item unid=\"104\" name=\"A &amp; &lt;B&gt;\" "
    "weblink=\"https://127.0.0.1:8780/pages/top10/104.html?x=1#y\"/>\n"
    "  </category>\n"
    "  <category unid=\"3\" name=\"\xC6\xE5\xC5\xC6\">\n"
    "    <game unid=\"301\" Gamelist=\"\x87\xFA\xC6\xE5\" GameEName=\"weiqi\" "
    "GameVersion=\"1.0.21\" "
    "WebURL=\"http://127.0.0.1:8780/pages/games/weiqi/\" UserNum=\"777\">\n"
    "      <server unid=\"1\"/><server unid=\"2\"/>\n"
    "    </game>\n"
    "    <Item unid=\"302\" name=\"Elsewhere\" "
    "weblink=\"http://www.example.com/pages/top10/elsewhere.html\"/>\n"
    "  </category>\n"
    "  <timestamp time=\"2026-12-01 08:00:00\"/>\n"
    "</organization>\n";

std::string Title(const DemoPage& page) {
    const std::size_t start = page.html.find("<title>");
    const std::size_t end = page.html.find("</title>");
    if (start == std::string::npos || end == std::string::npos) {
        return "(no title)";
    }
    return page.html.substr(start + 7, end - start - 7);
}

TEST(DemoPages, AnEntryOrGameAddressGivesItsPageTitledWithItsNameInUtf8) {
    struct Case {
        const char* path;
        const char* title;
        const char* says;
    } cases[] = {
        {"/pages/top10/103.html", "\xE9\xBA\xBB\xE5\xB0\x87", "category \u201cTOP 10\u201d"},
        // The address's query and fragment are not part of its path; https counts as well.
        {"/pages/top10/104.html", "A &amp; &lt;B&gt;", "entry 104"},
        {"/pages/games/weiqi/", "\xE5\x9C\x8D\xE6\xA3\x8B", "777 players online on 2 servers"},
        // Only the path is compared: the request reached this service whatever host it named.
        {"/pages/top10/elsewhere.html", "Elsewhere",
         "category \u201c\xE6\xA3\x8B\xE7\x89\x8C\u201d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const DemoPage page = RenderDemoPage(kList, c.path);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(Title(page), c.title);
        EXPECT_NE(page.html.find(c.says), std::string::npos) << page.html;
        EXPECT_NE(page.html.find("<meta charset=\"utf-8\">"), std::string::npos);
    }
}

TEST(DemoPages, WhatNoEntryNamesIsAReadableNotFoundPage) {
    struct Case {
        const char* what;
        std::optional<std::string> list;
        std::string path;
    } cases[] = {
        {"unknown path", kList, "/pages/top10/999.html"},
        {"a prefix of an address", kList, "/pages/top10/"},
        {"markup in the path is escaped", kList, "/pages/<script>"},
        {"no list", std::nullopt, "/pages/top10/103.html"},
        {"a list that does not parse", std::string("<organization><category>"), "/pages/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DemoPage page = RenderDemoPage(c.list, c.path);
        EXPECT_EQ(page.status, 404);
        EXPECT_EQ(Title(page), "Page not found");
        EXPECT_EQ(page.html.find("<script>"), std::string::npos);
    }
}

TEST(DemoPages, MovesOnlyTheServicesOwnPageAddressesToTheGivenBase) {
    const std::string base = "http://127.0.0.1:45678";
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {R"(<i weblink="http://127.0.0.1:8780/pages/a.html"/>)",
         R"(<i weblink="http://127.0.0.1:45678/pages/a.html"/>)"},
        // Any port of an earlier run, single quotes, several in one list.
        {R"(<i a='http://127.0.0.1:1/pages/' b="http://127.0.0.1:65535/pages/x/"/>)",
         R"(<i a='http://127.0.0.1:45678/pages/' b="http://127.0.0.1:45678/pages/x/"/>)"},
        // Not the service's pages: another host, scheme or path, no port, a port too long, or
        // not at the start of the value.
        {R"(<i w="http://www.example.com/pages/a.html"/>)", ""},
        {R"(<i w="https://127.0.0.1:8780/pages/a.html"/>)", ""},
        {R"(<i w="http://127.0.0.1:8780/gamelist.xml"/>)", ""},
        {R"(<i w="http://127.0.0.1:8780/pagesx/"/>)", ""},
        {R"(<i w="http://127.0.0.1/pages/a.html"/>)", ""},
        {R"(<i w="http://127.0.0.1:123456/pages/a.html"/>)", ""},
        {R"(<i w="see http://127.0.0.1:8780/pages/a.html"/>)", ""},
        {R"(<i>http://127.0.0.1:8780/pages/a.html</i>)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(WithDemoPagesAt(c.in, base), c.out.empty() ? c.in : c.out);
    }
    // The GBK bytes of the demo's names pass untouched.
    EXPECT_EQ(WithDemoPagesAt(kList, "http://127.0.0.1:8780"), kList);
}

TEST(DemoPages, TheServiceServesThePagesOfTheListItServes) {
    lobbytest::ScratchDirectory dir;
    dir.Replace("list.xml", kList);
    vozlobby::LobbyOptions options;
    options.gameListFile = dir.File("list.xml");
    vozlobby::LobbyService service(options);
    std::string error;
    ASSERT_TRUE(service.Start("127.0.0.1", 0, &error)) << error;
    httplib::Client client(service.BaseUrl());
    client.set_connection_timeout(5);
    client.set_read_timeout(5);

    httplib::Result page = client.Get("/pages/top10/103.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Content-Type"), vozlobby::kDemoPageType);
    EXPECT_NE(page->body.find("<title>\xE9\xBA\xBB\xE5\xB0\x87</title>"), std::string::npos);

    httplib::Result missing = client.Get("/pages/none.html");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_NE(missing->body.find("Page not found"), std::string::npos);

    // A published edition reshuffles entries but keeps their pages.
    ASSERT_TRUE(service.PublishGameList(&error)) << error;
    httplib::Result again = client.Get("/pages/games/weiqi/");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    // The game list itself is still served as before.
    httplib::Result list = client.Get(vozlobby::kDefaultGameListPath);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
}

}  // namespace
