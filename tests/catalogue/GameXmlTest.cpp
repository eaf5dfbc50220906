/*
 * Drives CGameXml::ParseGameList over catalogue files written to temporary paths. It checks the
 * records left in the CVemta returned by Root, either through the compact Outline form or through
 * the field-by-field DumpCatalogue form. The tests pin down the schema, the result codes, and that
 * a failed parse adds nothing while repeated parses append. They also check that GB2312, GBK and
 * UTF-8 files give identical records, and cover saving, the stop flag and a document whose
 * creation failed. One test has a reader copying lists while a writer re-parses the same document.
 */
#include "catalogue/GameXml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "catalogue/CatalogueDump.h"
#include "platform/Text.h"
#include <vozudevuz/VozWin.h>
#include "support/Files.h"
#include "support/TempFiles.h"

namespace {

using voztest::DumpCatalogue;
using voztest::Outline;
using voztest::TempFile;

// The result code and outline of one parse, so that a table row can state both.
struct Parsed {
    std::int32_t result;
    std::string outline;
};

// Each call uses a fresh document, so no earlier parse's records can show in the outline.
Parsed ParseText(std::string_view xml) {
    TempFile file(xml, "gamelist");
    CGameXml doc;
    doc.SetPath(file.Path());
    std::int32_t result = doc.ParseGameList();
    return {result, Outline(doc.Root())};
}

// In the outlines, a category's unid is followed by its children in brackets. Items come first as
// i plus unid, then games as g plus unid, each followed by @ and the shared order counter; a
// game's servers (s, unid, slash, NO) and registentry go in parentheses. For example, a, a skipped
// note, b, c give a@0, b@1, c@2. p and d entries are ping and download server numbers. Result 1 is
// success, -2 a wrong or nested document element, -1 a file that is not well-formed.
TEST(ParseGameList, ReadsTheSchemaAsDocumented) {
    struct Case {
        const char* name;
        const char* xml;
        std::int32_t result;
        const char* outline;
    } cases[] = {
        {"empty organization", "<organization/>", 1, ""},
        {"wrong document element", "<organisation><category unid='1'/></organisation>", -2, ""},
        {"organization below the top", "<r><organization><category unid='1'/></organization></r>",
         -2, ""},
        {"not well-formed", "<organization><category unid='1'></organization>", -1, ""},
        {"items and games share one counter; skipped elements do not count",
         "<organization><category unid='1'><Item unid='a'/><note unid='x'/><game unid='b'/>"
         "<Item unid='c'/></category></organization>",
         1, "1[ia@0 ic@2 gb@1() ]"},
        {"the counter starts again in each category",
         "<organization><category unid='1'><Item unid='a'/><game unid='b'/></category>"
         "<category unid='2'><game unid='c'/><Item unid='d'/></category></organization>",
         1, "1[ia@0 gb@1() ] 2[id@1 gc@0() ]"},
        {"game servers in order; the last registentry wins; NO is matched in capitals",
         "<organization><category unid='1'><game unid='g'><registentry unid='r1'/>"
         "<server unid='s1' NO='1'/><server unid='s2' no='2'/><registentry unid='r2'/>"
         "</game></category></organization>",
         1, "1[gg@0(ss1/1 ss2/ rr2) ]"},
        {"ping and download servers count only inside servers groups",
         "<organization><PingServer><server no='x'/><servers><server no='1'/><other no='y'/>"
         "<server no='2'/></servers><servers><server no='3'/></servers></PingServer>"
         "<DownloadServer><servers><server no='4'/><servers><server no='z'/></servers>"
         "</servers></DownloadServer></organization>",
         1, "p1 p2 p3 d4"},
        {"names are matched with their case",
         "<organization><category unid='1'><item unid='a'/><Game unid='b'/><Item unid='c'/>"
         "</category><Category unid='2'/><pingserver><servers><server no='1'/></servers>"
         "</pingserver><Timestamp time='t'/></organization>",
         1, "1[ic@0 ]"},
        {"categories and games without children are records; empty groups add nothing",
         "<organization><category unid='1'/><category unid='2'><game unid='g'/></category>"
         "<PingServer/><DownloadServer><servers/></DownloadServer></organization>",
         1, "1[] 2[gg@0() ]"},
        {"the last avatar, timestamp and hash string win",
         "<organization><avatar PatchURL='a1'/><timestamp time='t1'/><HashString value='h1'/>"
         "<avatar PatchURL='a2'/><timestamp time='t2'/><HashString value='h2'/>"
         "</organization>",
         1, "a=a2 t=t2 h=h2"},
        {"an absent attribute is empty text",
         "<organization><timestamp time='t1'/><timestamp/><category name='n'><Item/></category>"
         "</organization>",
         1, "[i@0 ]"},
        {"duplicate unids are all kept",
         "<organization><category unid='1'><Item unid='5'/><Item unid='5'/></category>"
         "<category unid='1'/></organization>",
         1, "1[i5@0 i5@1 ] 1[]"},
        {"unknown elements are skipped with their contents",
         "<organization><group><category unid='9'/></group><category unid='1'><extra>"
         "<Item unid='x'/></extra><game unid='g'><extra><server unid='s'/></extra></game>"
         "</category></organization>",
         1, "1[gg@0() ]"},
        {"top-level children in any order",
         "<organization><PingServer><servers><server no='1'/></servers></PingServer>"
         "<category unid='1'/><DownloadServer><servers><server no='2'/></servers>"
         "</DownloadServer><category unid='2'/></organization>",
         1, "1[] 2[] p1 d2"},
        {"text, comments and instructions are not read",
         "<?xml version='1.0'?><!-- c --><organization>text<?pi?><category unid='1'>text"
         "<Item unid='a'>label</Item><!-- c --></category></organization>",
         1, "1[ia@0 ]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed parsed = ParseText(c.xml);
        EXPECT_EQ(parsed.result, c.result);
        EXPECT_EQ(parsed.outline, c.outline);
    }
}

// Each attribute is set to its own field name, so an attribute routed to the wrong field shows up
// as a wrong name in the dump. Attributes that are not read, such as other and Extra1, come out
// empty. Order is not taken from the file: the item gets 0 and the game gets 1 from the shared
// counter.
TEST(ParseGameList, EachAttributeFillsItsOwnField) {
    const char* xml =
        "<organization>"
        "<category unid='c.unid' name='c.name' IsSaveState='c.IsSaveState' color='c.color' "
        "UserNum='c.UserNum' other='x'>"
        "<Item unid='i.unid' name='i.name' weblink='i.weblink' color='i.color' Order='99'/>"
        "<game unid='g.unid' Gamelist='g.Gamelist' GameEName='g.GameEName' GameCode='g.GameCode' "
        "GameVersion='g.GameVersion' DownFile='g.DownFile' PatchURL='g.PatchURL' "
        "WebURL='g.WebURL' HelpURL='g.HelpURL' ClubURL='g.ClubURL' ForumURL='g.ForumURL' "
        "BkColor='g.BkColor' color='g.color' IsExGame='g.IsExGame' LoginRegexp='g.LoginRegexp' "
        "RegErrorMsg='g.RegErrorMsg' WebIcon='g.WebIcon' StartMode='g.StartMode' "
        "IsForbidFCM='g.IsForbidFCM' UserNum='g.UserNum' Flag='TRUE'>"
        "<server unid='s.unid' NO='s.NO' GameCode='s.GameCode' ServerCode='s.ServerCode' "
        "UserNum='s.UserNum' ServerIP='s.ServerIP' ServerPort='s.ServerPort' "
        "ServerPart='s.ServerPart' ServerName='s.ServerName' MaxNum='s.MaxNum' Extra1='x'/>"
        "<registentry unid='r.unid' name='r.name' url='r.url'/>"
        "</game></category>"
        "<PingServer><servers><server unid='x' no='p.no' ip='p.ip' mask='p.mask'/></servers>"
        "</PingServer>"
        "<DownloadServer><servers><server no='d.no' name='d.name' url='d.url'/></servers>"
        "</DownloadServer>"
        "<avatar PatchURL='a.PatchURL'/><timestamp time='t.time'/><HashString value='h.value'/>"
        "</organization>";
    TempFile file(xml);
    CGameXml doc;
    doc.SetPath(file.Path());
    ASSERT_EQ(doc.ParseGameList(), kParseOk);
    EXPECT_EQ(DumpCatalogue(doc.Root()),
              "category unid=c.unid name=c.name IsSaveState=c.IsSaveState color=c.color "
              "UserNum=c.UserNum\n"
              " item unid=i.unid name=i.name weblink=i.weblink color=i.color Order=0\n"
              " game unid=g.unid Gamelist=g.Gamelist GameEName=g.GameEName GameCode=g.GameCode "
              "GameVersion=g.GameVersion DownFile=g.DownFile PatchURL=g.PatchURL WebURL=g.WebURL "
              "HelpURL=g.HelpURL ClubURL=g.ClubURL ForumURL=g.ForumURL BkColor=g.BkColor "
              "color=g.color IsExGame=g.IsExGame LoginRegexp=g.LoginRegexp "
              "RegErrorMsg=g.RegErrorMsg WebIcon=g.WebIcon StartMode=g.StartMode "
              "IsForbidFCM=g.IsForbidFCM UserNum=g.UserNum Flag=FALSE Order=1\n"
              "  registentry unid=r.unid name=r.name url=r.url\n"
              "  server unid=s.unid NO=s.NO GameCode=s.GameCode ServerCode=s.ServerCode "
              "UserNum=s.UserNum ServerIP=s.ServerIP ServerPort=s.ServerPort "
              "ServerPart=s.ServerPart ServerName=s.ServerName MaxNum=s.MaxNum Extra1= Extra2=\n"
              "ping no=p.no ip=p.ip mask=p.mask\n"
              "download no=d.no name=d.name url=d.url\n"
              "avatar=a.PatchURL time=t.time hash=h.value\n");
    // The ping server's unid attribute is not read, so its unid stays empty.
    CPingServer ping;
    ASSERT_TRUE(doc.Root().pingServers.GetAt(0, ping));
    EXPECT_EQ(ping.unid, "");
}

// A document that already holds one parse must keep its dump byte for byte after a missing file, a
// truncated file and a wrong document element. Each failure returns its own code without throwing.
TEST(ParseGameList, FailuresAddNothingToADocumentThatHoldsRecords) {
    TempFile good(
        "<organization><category unid='1'><Item unid='2'/></category>"
        "<timestamp time='t1'/></organization>");
    TempFile wrongRoot("<list><category unid='3'/><timestamp time='t2'/></list>");
    TempFile broken("<organization><category unid='4'>");
    CGameXml doc;
    doc.SetPath(good.Path());
    ASSERT_EQ(doc.ParseGameList(), kParseOk);
    const std::string before = DumpCatalogue(doc.Root());

    struct Case {
        const char* name;
        std::string path;
        std::int32_t result;
    } cases[] = {
        {"missing file", voztest::UniqueTempPath("absent") + ".xml", kParseLoadFailed},
        {"not well-formed", broken.Path(), kParseLoadFailed},
        {"wrong document element", wrongRoot.Path(), kParseNoOrganization},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        doc.SetPath(c.path);
        EXPECT_EQ(doc.GetPath(), c.path);
        std::int32_t result = 0;
        // result starts at 0 so that the comparison below is defined even if the parse throws.
        EXPECT_NO_THROW(result = doc.ParseGameList());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(DumpCatalogue(doc.Root()), before);
    }
}

// Lists grow with every parse, including a second parse of the same file. Avatar, timestamp and
// hash string are replaced only by a file that has them, so the second file brings t2 but keeps a1
// and h1.
TEST(ParseGameList, ParsingTwiceAppendsAndKeepsFieldsTheSecondFileLacks) {
    TempFile first(
        "<organization><category unid='1'/><PingServer><servers><server no='p'/></servers>"
        "</PingServer><DownloadServer><servers><server no='d'/></servers></DownloadServer>"
        "<avatar PatchURL='a1'/><timestamp time='t1'/><HashString value='h1'/></organization>");
    TempFile second("<organization><category unid='2'/><timestamp time='t2'/></organization>");
    CGameXml doc;
    doc.SetPath(first.Path());
    ASSERT_EQ(doc.ParseGameList(), kParseOk);
    ASSERT_EQ(doc.ParseGameList(), kParseOk);
    EXPECT_EQ(Outline(doc.Root()), "1[] 1[] pp pp dd dd a=a1 t=t1 h=h1");
    doc.SetPath(second.Path());
    ASSERT_EQ(doc.ParseGameList(), kParseOk);
    EXPECT_EQ(Outline(doc.Root()), "1[] 1[] 2[] pp pp dd dd a=a1 t=t2 h=h1");
    // The loader's way of re-parsing: categories emptied first.
    doc.Root().gameList.categories.RemoveAll();
    // Only categories were emptied, so the ping and download lists still hold both earlier
    // entries.
    ASSERT_EQ(doc.ParseGameList(), kParseOk);
    EXPECT_EQ(Outline(doc.Root()), "2[] pp pp dd dd a=a1 t=t2 h=h1");
}

// A small catalogue with GBK-only (traditional) characters, as UTF-8 source text.
const char* const kChineseCatalogue =
    "<organization>\n"
    " <category unid='1' name='熱門遊戲' IsSaveState='1' color='FF0000' UserNum='12'>\n"
    "  <Item unid='11' name='新聞公告' weblink='http://www.example.com/news?a=1&amp;b=2'/>\n"
    "  <game unid='12' Gamelist='鬥地主' GameEName='ddz' GameCode='3' UserNum='1024'>\n"
    "   <server unid='121' NO='1' ServerName='電信一區' ServerIP='127.0.0.1' "
    "ServerPort='5100'/>\n"
    "   <registentry unid='122' name='註冊' url='http://www.example.com/reg'/>\n"
    "  </game>\n"
    "  <Item unid='13' name='排行榜' weblink='http://www.example.com/top' color='00FF00'/>\n"
    " </category>\n"
    " <category unid='2' name='TOP 10'><Item unid='21' name='象棋'/></category>\n"
    " <PingServer><servers><server no='1' ip='127.0.0.1' mask='255.255.255.0'/></servers>"
    "</PingServer>\n"
    " <DownloadServer><servers><server no='1' name='下載一' url='http://www.example.com/d1'/>"
    "</servers></DownloadServer>\n"
    " <avatar PatchURL='http://www.example.com/avatar'/>\n"
    " <timestamp time='2026-12-01 08:00:00'/>\n"
    " <HashString value='abc123'/>\n"
    "</organization>\n";

// Builds the file bytes for a given declaration. For GB2312 or GBK, the UTF-8 source is converted
// with Utf8ToAnsi; otherwise it stays UTF-8. An empty declaration writes no XML declaration at
// all.
std::string InEncoding(const std::string& declaration) {
    const bool gbk = declaration == "GB2312" || declaration == "GBK";
    std::string body = gbk ? voz::Utf8ToAnsi(kChineseCatalogue) : kChineseCatalogue;
    if (declaration.empty()) {
        return body;
    }
    return "<?xml version=\"1.0\" encoding=\"" + declaration + "\"?>\n" + body;
}

TEST(ParseGameList, EveryEncodingGivesIdenticalRecords) {
    std::string expected;
    for (const char* declaration : {"GB2312", "GBK", "UTF-8", ""}) {
        SCOPED_TRACE(declaration);
        TempFile file(InEncoding(declaration));
        CGameXml doc;
        doc.SetPath(file.Path());
        ASSERT_EQ(doc.ParseGameList(), kParseOk);
        const std::string dump = DumpCatalogue(doc.Root());
        // The first dump becomes the reference. Its category name must equal the Utf8ToAnsi form,
        // so parsed text is held in that encoding whatever encoding the file used. The escaped
        // ampersand in the weblink must come out as a single &.
        if (expected.empty()) {
            expected = dump;
            CCategory first;
            ASSERT_TRUE(doc.Root().gameList.categories.GetAt(0, first));
            EXPECT_EQ(first.name, voz::Utf8ToAnsi("熱門遊戲"));
            CWebLink news;
            ASSERT_TRUE(first.items.GetAt(0, news));
            EXPECT_EQ(news.weblink, "http://www.example.com/news?a=1&b=2");
        }
        EXPECT_EQ(dump, expected);
    }
}

// The target file already holds a different document, so Save must replace it. The saved file must
// begin with the source's GB2312 declaration and must parse again to the same dump.
TEST(ParseGameList, ASavedCatalogueParsesToTheSameRecordsAndKeepsItsDeclaration) {
    TempFile source(InEncoding("GB2312"));
    CGameXml doc;
    doc.SetPath(source.Path());
    ASSERT_EQ(doc.ParseGameList(), kParseOk);

    voztest::TempDirectory dir;
    const std::string target = dir.File("Zivaruved.xml");
    voztest::WriteBytes(target, "<organization/>");
    ASSERT_TRUE(doc.Save(target));
    EXPECT_EQ(voztest::ReadBytes(target).rfind("<?xml version=\"1.0\" encoding=\"GB2312\"?>", 0),
              0u);

    CGameXml again;
    again.SetPath(target);
    ASSERT_EQ(again.ParseGameList(), kParseOk);
    EXPECT_EQ(DumpCatalogue(again.Root()), DumpCatalogue(doc.Root()));
}

TEST(ParseGameList, TheDemoCatalogueParses) {
    // VOZ_SOURCE_DIR from the environment takes precedence over the build-time
    // VOZ_SOURCE_DIR_FALLBACK when locating the demo file.
    const char* sourceDir = std::getenv("VOZ_SOURCE_DIR");
    const std::string path =
        std::string(sourceDir ? sourceDir : VOZ_SOURCE_DIR_FALLBACK) + "/demo/Zivaruved.xml";
    CGameXml doc;
    doc.SetPath(path);
    ASSERT_EQ(doc.ParseGameList(), kParseOk);
    const CVemta& root = doc.Root();
    EXPECT_EQ(root.timestamp.time, "2026-12-01 08:00:00");
    EXPECT_GT(root.pingServers.GetCount(), 0);
    EXPECT_GT(root.downServers.GetCount(), 0);
    EXPECT_FALSE(root.avatar.PatchURL.empty());
    EXPECT_FALSE(root.hashString.value.empty());

    // Each flag is set once any category meets its condition, and each must end true.
    bool top10 = false;
    bool gbkOnlyName = false;
    bool gameWithServers = false;
    for (int i = 0; i < root.gameList.categories.GetCount(); ++i) {
        CCategory c;
        ASSERT_TRUE(root.gameList.categories.GetAt(i, c));
        if (c.name == "TOP 10") {
            top10 = true;
            EXPECT_GE(c.items.GetCount(), 9);
        }
        // The search text is converted the same way parsed names are, so both sides are compared
        // in one encoding.
        gbkOnlyName = gbkOnlyName || c.name.find(voz::Utf8ToAnsi("遊戲")) != std::string::npos;
        for (int j = 0; j < c.games.GetCount(); ++j) {
            CGame g;
            ASSERT_TRUE(c.games.GetAt(j, g));
            gameWithServers =
                gameWithServers || (g.servers.GetCount() > 0 && !g.registentry.url.empty());
        }
        for (int j = 0; j < c.items.GetCount(); ++j) {
            CWebLink w;
            ASSERT_TRUE(c.items.GetAt(j, w));
            // Every entry names its page on the stand-in service at lobbyd's default address.
            EXPECT_EQ(w.weblink.rfind("http://127.0.0.1:8780/pages/", 0), 0u) << w.weblink;
        }
    }
    EXPECT_TRUE(top10);
    EXPECT_TRUE(gbkOnlyName);
    EXPECT_TRUE(gameWithServers);
}

// With the flag already set, the parse returns kParseStopped and takes nothing, not even the
// avatar that precedes the category. Clearing the flag on the same document lets the next parse
// take everything.
TEST(ParseGameList, AStopFlagEndsTheParseWhileTheFileIsRead) {
    TempFile file("<organization><avatar PatchURL='a'/><category unid='1'/></organization>");
    std::atomic<bool> stop{true};
    CGameXml doc;
    doc.SetPath(file.Path());
    doc.SetStopFlag(&stop);
    EXPECT_EQ(doc.ParseGameList(), kParseStopped);
    EXPECT_EQ(Outline(doc.Root()), "") << "a stop seen while reading: nothing is taken";
    stop = false;
    EXPECT_EQ(doc.ParseGameList(), kParseOk);
    EXPECT_EQ(Outline(doc.Root()), "1[] a=a");
}

// The message box sink swallows any dialog raised while the document is created. The creation
// failure is armed only around the constructor, and the sink is reset right after it, so later
// tests run normally. Parsing with that document must throw a CComError carrying kResultPointer.
TEST(ParseGameList, ADocumentThatCouldNotBeCreatedRaises) {
    TempFile file("<organization/>");
    vozwin::SetMessageBoxSink([](void*, const char*, const char*) {}, nullptr);
    CMarkupMSXML::FailDocumentCreationForTesting(kResultFail);
    CGameXml doc;
    CMarkupMSXML::FailDocumentCreationForTesting(0);
    vozwin::SetMessageBoxSink(nullptr, nullptr);
    doc.SetPath(file.Path());
    try {
        doc.ParseGameList();
        ADD_FAILURE() << "no exception";
    } catch (const CComError& e) {
        EXPECT_EQ(e.Error(), kResultPointer);
    }
}

// A reader copies the live category list while a writer re-parses into the same document, as
// the panel and the catalogue updater do. Each category must be seen whole or not at all.
TEST(ParseGameListConcurrency, ReadersSeeWholeCategoriesWhileAWriterParses) {
    // Every category has 4 items and one game with 2 servers; this is exactly what the reader
    // counts as a whole category.
    constexpr int kCategories = 60;
    std::string xml = "<organization>";
    for (int i = 0; i < kCategories; ++i) {
        xml += "<category unid='" + std::to_string(i) + "' name='c'>";
        for (int j = 0; j < 4; ++j) {
            xml += "<Item unid='" + std::to_string(j) + "' name='item' weblink='http://x'/>";
        }
        xml += "<game unid='g'><server unid='s'/><server unid='t'/></game></category>";
    }
    xml += "<PingServer><servers><server no='1'/></servers></PingServer></organization>";
    TempFile file(xml);

    CGameXml doc;
    doc.SetPath(file.Path());
    std::atomic<bool> done{false};
    std::atomic<int> snapshots{0};
    std::atomic<int> broken{0};
    // Besides copying categories, the reader runs FindNode on the live root, deleting any found
    // copy, and copies the ping list. Those paths therefore also run alongside the writer.
    std::thread reader([&] {
        const CVemta& live = doc.Root();
        while (!done.load()) {
            CGameList copy(live.gameList);
            for (int i = 0; i < copy.categories.GetCount(); ++i) {
                CCategory c;
                copy.categories.GetAt(i, c);
                CGame g;
                const bool whole = c.items.GetCount() == 4 && c.games.GetCount() == 1 &&
                                   c.games.GetAt(0, g) && g.servers.GetCount() == 2;
                broken += whole ? 0 : 1;
            }
            CComXmlNode* found = nullptr;
            if (live.FindNode(3, &found, 0) == 1) {
                delete found;
            }
            CXmlNodeList<CPingServer> pings;
            pings = live.pingServers;
            snapshots++;
        }
    });
    // Each pass empties the categories before parsing, so they end at 60. Ping servers are never
    // emptied and gain one per pass, so they end at 20.
    for (int pass = 0; pass < 20; ++pass) {
        doc.Root().gameList.categories.RemoveAll();
        EXPECT_EQ(doc.ParseGameList(), kParseOk);
    }
    // Let the reader see the finished list at least once.
    const int seen = snapshots.load();
    // Two more snapshots are needed, not one, because the snapshot already in flight may have
    // begun before the last parse ended.
    while (snapshots.load() < seen + 2) {
        std::this_thread::yield();
    }
    done = true;
    reader.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(doc.Root().gameList.categories.GetCount(), kCategories);
    EXPECT_EQ(doc.Root().pingServers.GetCount(), 20);
}

}  // namespace
