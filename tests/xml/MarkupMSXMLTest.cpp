/*
 * Exercises the cursor-style document CMarkupMSXML from end to end. Each test writes bytes to a
 * temporary file, loads them, and walks elements with FindElement, EnterElement and LeaveElement,
 * reading names and attributes as ANSI (GBK) text. Load tests cover refused inputs, entity
 * declarations and a stop flag set from another thread. Save tests check the written encoding,
 * replacement of an existing file with its mode kept, and that a failure leaves the target and its
 * directory as they were. A creation-failure hook together with a message-box sink shows how a
 * document whose instance could not be created behaves.
 */
#include "xml/MarkupMSXML.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <vozudevuz/VozWin.h>
#include "platform/FileSystem.h"
#include "platform/Text.h"

#include "support/Files.h"
#include "support/TempFiles.h"
#include "xml/TreeReference.h"

namespace {

using voztest::ReadBytes;
using voztest::TempDirectory;
using voztest::TempFile;

// Loads text into a fresh document and checks that the load worked.
class Loaded {
public:
    // The load runs once, in the constructor, and Ok reports only that result. A failed load still
    // leaves Doc usable, as an empty document.
    explicit Loaded(std::string_view bytes) : file_(bytes) { ok_ = doc_.Load(file_.Path()); }
    CMarkupMSXML& Doc() { return doc_; }
    bool Ok() const { return ok_; }

private:
    // Declared before doc_, so the file is written before the load in the constructor body, and it
    // is destroyed only after the document.
    TempFile file_;
    CMarkupMSXML doc_;
    bool ok_ = false;
};

// A name given as nothing, "" or nullptr matches any element. Text, comments, processing
// instructions and CDATA are stepped over, and a failed search leaves the cursor where it was.
TEST(MarkupCursor, EmptyNameFindsEveryElementAndSkipsOtherNodes) {
    // The comment and PI before r sit at the top level. Inside r, "<z/>" is CDATA text, so only a
    // and b count as elements.
    Loaded x(
        "<?xml version=\"1.0\"?>\n<!-- top --><?pi before?>\n"
        "<r>text<!--c--><?pi x?><a/>more<![CDATA[<z/>]]><b/>\n</r>");
    ASSERT_TRUE(x.Ok());
    CMarkupMSXML& d = x.Doc();
    ASSERT_TRUE(d.FindElement());
    EXPECT_EQ(d.GetElementName(), "r");
    ASSERT_TRUE(d.EnterElement());
    ASSERT_TRUE(d.FindElement(""));
    EXPECT_EQ(d.GetElementName(), "a");
    ASSERT_TRUE(d.FindElement(nullptr));
    EXPECT_EQ(d.GetElementName(), "b");
    // Past the last element the search fails, and b stays current rather than the cursor being
    // cleared.
    EXPECT_FALSE(d.FindElement());
    EXPECT_EQ(d.GetElementName(), "b");
}

// A search by name starts after the current element and never wraps. A failed search keeps the
// current element, so the next search still starts from there.
TEST(MarkupCursor, NamedSearchVisitsSameNamedSiblingsThenStaysOnTheLast) {
    Loaded x("<r><x n='1'/><y/><x n='2'/><X n='3'/></r>");
    ASSERT_TRUE(x.Ok());
    CMarkupMSXML& d = x.Doc();
    ASSERT_TRUE(d.FindElement("r"));
    ASSERT_TRUE(d.EnterElement());
    ASSERT_TRUE(d.FindElement("x"));
    EXPECT_EQ(d.GetAttribute("n"), "1");
    ASSERT_TRUE(d.FindElement(std::string("x")));
    EXPECT_EQ(d.GetAttribute("n"), "2");
    // No x follows the one with n='2'. The cursor stays put, which is why the search for "X" below
    // still finds n='3'.
    EXPECT_FALSE(d.FindElement("x"));
    EXPECT_EQ(d.GetAttribute("n"), "2");
    // The case of a name counts; the search goes on after the current element.
    ASSERT_TRUE(d.FindElement("X"));
    EXPECT_EQ(d.GetAttribute("n"), "3");
    // y lies before the current element, so a forward search cannot reach it again.
    EXPECT_FALSE(d.FindElement("y"));
}

// At the top level there is no parent to leave. EnterElement needs a current element, so both
// calls fail and change nothing.
TEST(MarkupCursor, EnterAndLeaveAtTheTopChangeNothing) {
    Loaded x("<r><a/></r>");
    ASSERT_TRUE(x.Ok());
    CMarkupMSXML& d = x.Doc();
    EXPECT_FALSE(d.EnterElement());  // no current element right after a load
    EXPECT_FALSE(d.LeaveElement());  // the parent position is the document node
    EXPECT_EQ(d.GetElementName(), "");
    ASSERT_TRUE(d.FindElement("r"));
    // Leaving from the document element fails and keeps r current, so entering afterwards still
    // works.
    EXPECT_FALSE(d.LeaveElement());
    EXPECT_EQ(d.GetElementName(), "r");
    ASSERT_TRUE(d.EnterElement());
    ASSERT_TRUE(d.FindElement("a"));
}

TEST(MarkupCursor, LeaveContinuesAfterTheElementAndEnterReturnsIntoIt) {
    Loaded x("<r><a><b1/><b2/><b3/></a><c/></r>");
    ASSERT_TRUE(x.Ok());
    CMarkupMSXML& d = x.Doc();
    ASSERT_TRUE(d.FindElement("r"));
    ASSERT_TRUE(d.EnterElement());
    ASSERT_TRUE(d.FindElement("a"));
    ASSERT_TRUE(d.EnterElement());
    // Two anonymous searches step through b1 and then b2.
    ASSERT_TRUE(d.FindElement());
    ASSERT_TRUE(d.FindElement());
    EXPECT_EQ(d.GetElementName(), "b2");

    // Leaving makes the parent a current again, while the position inside it is remembered.
    ASSERT_TRUE(d.LeaveElement());
    EXPECT_EQ(d.GetElementName(), "a");
    // Entering right after leaving goes back to where the cursor was inside.
    ASSERT_TRUE(d.EnterElement());
    EXPECT_EQ(d.GetElementName(), "b2");
    ASSERT_TRUE(d.FindElement());
    EXPECT_EQ(d.GetElementName(), "b3");

    ASSERT_TRUE(d.LeaveElement());
    // After leaving a, the search goes on among a's siblings and reaches c.
    ASSERT_TRUE(d.FindElement());
    EXPECT_EQ(d.GetElementName(), "c");
    // Entering an element with no children leaves no current element inside it.
    ASSERT_TRUE(d.EnterElement());
    EXPECT_EQ(d.GetElementName(), "");
    EXPECT_FALSE(d.FindElement());
    // Leaving an element with no children still restores that element as current.
    ASSERT_TRUE(d.LeaveElement());
    EXPECT_EQ(d.GetElementName(), "c");
}

// Attribute names are matched exactly, including case and prefix. References in values are
// decoded, and an absent attribute reads the same as an empty one.
TEST(MarkupCursor, AttributesAreExactAndAbsentOnesAreEmpty) {
    Loaded x("<r xmlns:p='urn:x'><e NO='1' v='a &amp; b &#x41;' empty='' p:q='pq'/><p:f/></r>");
    ASSERT_TRUE(x.Ok());
    CMarkupMSXML& d = x.Doc();
    EXPECT_EQ(d.GetAttribute("NO"), "");  // no current element
    ASSERT_TRUE(d.FindElement("r"));
    ASSERT_TRUE(d.EnterElement());
    ASSERT_TRUE(d.FindElement("e"));
    EXPECT_EQ(d.GetAttribute("NO"), "1");
    EXPECT_EQ(d.GetAttribute("no"), "");
    EXPECT_EQ(d.GetAttribute("missing"), "");
    EXPECT_EQ(d.GetAttribute("empty"), "");
    // "&amp;" becomes '&' and "&#x41;" becomes 'A', each decoded exactly once.
    EXPECT_EQ(d.GetAttribute("v"), "a & b A");
    EXPECT_EQ(d.GetAttribute("p:q"), "pq");
    // The local part q alone does not match the prefixed name p:q.
    EXPECT_EQ(d.GetAttribute("q"), "");
    ASSERT_TRUE(d.FindElement("p:f"));
    EXPECT_EQ(d.GetElementName(), "p:f");
}

// The same document in the encodings game lists come in. Body is UTF-8 source text.
std::string Encode(const std::string& declaration, std::string_view utf8Body) {
    // rfind("gb", 0) == 0 is a prefix test on the lowered declaration. "GB2312", "gb2312" and
    // "GBK" get ANSI bytes, while "UTF-8", "" and "none" keep the UTF-8 source.
    std::string body = voz::AnsiToLower(declaration).rfind("gb", 0) == 0 ? voz::Utf8ToAnsi(utf8Body)
                                                                         : std::string(utf8Body);
    // "none" gives the body with no XML declaration, so the parser falls back to its UTF-8
    // default. An empty declaration writes one without an encoding attribute.
    if (declaration == "none") {
        return body;
    }
    if (declaration.empty()) {
        return "<?xml version=\"1.0\"?>\n" + body;
    }
    return "<?xml version=\"1.0\" encoding=\"" + declaration + "\"?>\n" + body;
}

TEST(MarkupText, EveryDeclaredEncodingGivesTheSameAnsiText) {
    // 遊 and 戲 exist in GBK but not in GB2312.
    const std::string body = "<r><类别 名称='网络遊戲 TOP' x='ü'/></r>";
    // The test expects the GB2312 forms to load and to read 遊戲 as well. So the load must accept
    // GBK-only bytes under a GB2312 declaration.
    for (const char* declaration : {"GB2312", "gb2312", "GBK", "UTF-8", "", "none"}) {
        SCOPED_TRACE(declaration);
        Loaded x(Encode(declaration, body));
        ASSERT_TRUE(x.Ok());
        CMarkupMSXML& d = x.Doc();
        ASSERT_TRUE(d.FindElement("r"));
        ASSERT_TRUE(d.EnterElement());
        ASSERT_TRUE(d.FindElement(voz::Utf8ToAnsi("类别")));
        EXPECT_EQ(d.GetElementName(), voz::Utf8ToAnsi("类别"));
        EXPECT_EQ(d.GetAttribute(voz::Utf8ToAnsi("名称")), voz::Utf8ToAnsi("网络遊戲 TOP"));
        // The same value as fixed bytes, so the check does not rest only on Utf8ToAnsi agreeing
        // with itself.
        EXPECT_EQ(d.GetAttribute(voz::Utf8ToAnsi("名称")), "\xCD\xF8\xC2\xE7\xDF[\x91\xF2 TOP");
    }
}

TEST(MarkupText, CharactersGbkCannotHoldBecomeQuestionMarks) {
    Loaded x(Encode("UTF-8", "<r a='x😀y'/>"));
    ASSERT_TRUE(x.Ok());
    ASSERT_TRUE(x.Doc().FindElement());
    // The one character outside GBK becomes exactly one '?', and the neighbouring letters are
    // kept.
    EXPECT_EQ(x.Doc().GetAttribute("a"), "x?y");
}

// Every kind of unusable path or content must return false without throwing. It must also leave an
// empty document on which Save also fails.
TEST(MarkupLoad, MissingMalformedAndNonFilePathsAreFalseWithoutRaising) {
    TempDirectory dir;
    struct Case {
        const char* name;
        std::string path;
        std::string content;
    } cases[] = {
        {"missing", dir.File("absent.xml"), ""},
        {"empty file", dir.File("empty.xml"), "-"},
        {"not closed", dir.File("open.xml"), "<r><a></r>"},
        {"text only", dir.File("text.xml"), "just text"},
        {"two roots", dir.File("two.xml"), "<a/><b/>"},
        {"bad bytes for the declaration", dir.File("bytes.xml"),
         "<?xml version='1.0' encoding='UTF-8'?><r a='\xFF\xFE'/>"},
        {"directory", dir.Path(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "-" stands for a zero-byte file. Empty content means nothing is written, which leaves
        // the absent path absent and the directory as it is.
        if (!c.content.empty()) {
            voztest::WriteBytes(c.path, c.content == "-" ? "" : c.content);
        }
        CMarkupMSXML d;
        bool loaded = true;
        // loaded starts true, so if Load threw, the value stays true and the EXPECT_FALSE below
        // fails as well.
        EXPECT_NO_THROW(loaded = d.Load(c.path));
        EXPECT_FALSE(loaded);
        // The cursor is at the top of an empty document.
        EXPECT_FALSE(d.FindElement());
        EXPECT_FALSE(d.Save(dir.File("out.xml")));
    }
    // None of the seven failed saves created the output file.
    EXPECT_FALSE(voz::PathExists(dir.File("out.xml")));
}

TEST(MarkupLoad, AFailedLoadReplacesAnEarlierDocument) {
    Loaded x("<r/>");
    ASSERT_TRUE(x.Ok());
    ASSERT_TRUE(x.Doc().FindElement("r"));
    // A failed load throws away the tree it replaces, rather than keeping the earlier document
    // current.
    EXPECT_FALSE(x.Doc().Load(voztest::UniqueTempPath("absent")));
    EXPECT_EQ(x.Doc().GetElementName(), "");
    EXPECT_FALSE(x.Doc().FindElement("r"));
}

TEST(MarkupLoad, EntityDeclarationsAreRefused) {
    // Each level repeats the previous one 16 times, starting from 64 bytes. b is 1,024 bytes and c
    // is 16,384, so h would expand to 64×16^7, about 17 GB. That is why mere declarations must be
    // refused.
    const std::string bomb =
        "<?xml version='1.0'?>\n<!DOCTYPE r [\n"
        " <!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
        " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
        " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
        " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
        " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
        " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
        " <!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">\n"
        " <!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">\n"
        "]>\n";
    // A real, readable file, so refusing the external entities cannot come merely from a target
    // that does not exist.
    TempFile secret("<secret/>", "secret");
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"bomb in content", bomb + "<r>&h;</r>"},
        {"bomb in an attribute", bomb + "<r a='&h;'/>"},
        {"bomb declared, never used", bomb + "<r/>"},
        {"external entity in content",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret.Path() + "\">]><r>&x;</r>"},
        {"external entity in an attribute",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret.Path() + "\">]><r a='&x;'/>"},
        {"external parameter entity",
         "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + secret.Path() + "\"> %p;]><r/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded x(c.bytes);
        EXPECT_FALSE(x.Ok());
        // A refused load leaves no element to find.
        EXPECT_FALSE(x.Doc().FindElement());
    }
}

TEST(MarkupLoad, ADoctypeWithoutEntitiesStillLoads) {
    // An external DTD is named but never fetched.
    Loaded x("<!DOCTYPE r SYSTEM \"no-such.dtd\"><r a='1'><!-- c --></r>");
    // The named DTD file does not exist, so this load succeeding also shows that its absence is
    // not an error.
    ASSERT_TRUE(x.Ok());
    ASSERT_TRUE(x.Doc().FindElement("r"));
    EXPECT_EQ(x.Doc().GetAttribute("a"), "1");
}

// Save writes the declared encoding name verbatim, or no encoding attribute when none was
// declared. Text is stored in that encoding, and a reload reads back the same ANSI value.
TEST(MarkupSave, KeepsTheDeclaredEncodingAndReloadsTheSameText) {
    const std::string body = "<r name='网络遊戲'><a v='1'/><!-- kept --></r>";
    for (const char* declaration : {"GB2312", "GBK", "UTF-8", ""}) {
        SCOPED_TRACE(declaration);
        TempDirectory dir;
        Loaded x(Encode(declaration, body));
        ASSERT_TRUE(x.Ok());
        const std::string target = dir.File("saved.xml");
        ASSERT_TRUE(x.Doc().Save(target));
        // Only the target is listed, so no side file is left after a successful save.
        EXPECT_EQ(dir.Listing(), "saved.xml;");

        const std::string bytes = ReadBytes(target);
        // *declaration != '\0' singles out the empty declaration string.
        if (*declaration != '\0') {
            EXPECT_NE(bytes.find(std::string("encoding=\"") + declaration + "\""),
                      std::string::npos)
                << bytes;
        } else {
            EXPECT_EQ(bytes.find("encoding="), std::string::npos) << bytes;
        }
        // Without a declaration non-ASCII characters are written as character references.
        const std::string name = *declaration == '\0'  ? "&#x7F51;&#x7EDC;&#x904A;&#x6232;"
                                 : *declaration == 'G' ? voz::Utf8ToAnsi("网络遊戲")
                                                       : "网络遊戲";
        EXPECT_NE(bytes.find(name), std::string::npos);
        EXPECT_NE(bytes.find("<!-- kept -->"), std::string::npos);

        // A fresh object reloads the saved bytes, so the round trip does not reuse any state from
        // x.
        CMarkupMSXML again;
        ASSERT_TRUE(again.Load(target));
        ASSERT_TRUE(again.FindElement("r"));
        EXPECT_EQ(again.GetAttribute("name"), voz::Utf8ToAnsi("网络遊戲"));
    }
}

// Load and Save take paths as ANSI (GBK) text.
TEST(MarkupSave, PathsAreAnsiText) {
    TempDirectory dir;
    // The file system holds UTF-8 names; the component passes GBK.
    voztest::WriteBytes(dir.File("遊戲列表.xml"), "<r a='1'/>");
    CMarkupMSXML d;
    ASSERT_TRUE(d.Load(voz::Utf8ToAnsi(dir.File("遊戲列表.xml"))));
    ASSERT_TRUE(d.Save(voz::Utf8ToAnsi(dir.File("備份.xml"))));
    // Both names appear in UTF-8 form. That means the GBK path given to Save was converted, not
    // used as raw bytes.
    EXPECT_EQ(dir.Listing(), "備份.xml;遊戲列表.xml;");
}

// Saving over an existing file replaces its content but keeps its 0640 mode. No extra file is left
// in the directory.
TEST(MarkupSave, ReplacesAnExistingFileAndKeepsItsPermissions) {
    TempDirectory dir;
    const std::string target = dir.File("Zivaruved.xml");
    voztest::WriteBytes(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    Loaded x("<r a='new'/>");
    ASSERT_TRUE(x.Ok());
    ASSERT_TRUE(x.Doc().Save(target));
    EXPECT_NE(ReadBytes(target).find("a=\"new\""), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // Masking with 07777 keeps the permission and special bits and drops the file-type bits from
    // st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(dir.Listing(), "Zivaruved.xml;");
}

TEST(MarkupSave, FailuresReturnFalseAndLeaveTheTargetAlone) {
    // The 4096 bytes of text make the saved document larger than the 1024-byte file size limit
    // used below.
    Loaded x("<r a='new'>" + std::string(4096, 'x') + "</r>");
    ASSERT_TRUE(x.Ok());
    TempDirectory dir;

    // The parent "directory" is a regular file.
    voztest::WriteBytes(dir.File("plain"), "plain");
    // A path under a regular file cannot be created, and the file in the way must be left intact.
    EXPECT_FALSE(x.Doc().Save(dir.File("plain/out.xml")));
    EXPECT_EQ(ReadBytes(dir.File("plain")), "plain");

    // The target is a directory.
    std::filesystem::create_directory(dir.File("sub"));
    EXPECT_FALSE(x.Doc().Save(dir.File("sub")));
    EXPECT_TRUE(voz::IsDirectory(dir.File("sub")));

    // The disk fills up while writing: here, a file size limit below the document's size.
    const std::string target = dir.File("target.xml");
    voztest::WriteBytes(target, "old content");
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit is lowered to 1024 bytes. The hard limit is kept, so the restoring
    // setrlimit call is allowed.
    small.rlim_cur = 1024;
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process. The old handler is put back afterwards.
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = x.Doc().Save(target);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved);
    // The old bytes survive a save that failed partway through writing.
    EXPECT_EQ(ReadBytes(target), "old content");

    // No temporary file is left behind by any of them.
    EXPECT_EQ(dir.Listing(), "plain;sub;target.xml;");
}

TEST(MarkupSave, UnwritableDirectoryReturnsFalse) {
    // Permission bits do not bind the superuser, so the failure this test expects could not happen
    // under it.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser";
    }
    TempDirectory dir;
    const std::string target = dir.File("target.xml");
    voztest::WriteBytes(target, "old content");
    // Only the directory becomes read-and-search (0500), while the target keeps its own mode. Save
    // is still expected to fail and the old content to remain.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0500), 0);
    Loaded x("<r/>");
    ASSERT_TRUE(x.Ok());
    EXPECT_FALSE(x.Doc().Save(target));
    EXPECT_EQ(ReadBytes(target), "old content");
}

struct CapturedMessages {
    std::vector<std::string> texts;
    // Matches the callback that SetMessageBoxSink takes. context is the CapturedMessages passed
    // with it, and the third argument is ignored.
    static void Sink(void* context, const char* text, const char*) {
        static_cast<CapturedMessages*>(context)->texts.push_back(text);
    }
};

// FailDocumentCreationForTesting makes the next construction fail with the given code, and 0 turns
// this off again. The message shown depends on the code: one text for an unregistered class,
// another for the rest.
TEST(MarkupCreation, AFailedCreationShowsItsMessageAndEveryCallFails) {
    struct Case {
        std::uint32_t failure;
        const char* message;
    } cases[] = {
        {kResultClassNotRegistered, "MSXML not registered"},
        {kResultOutOfMemory, "Unable to create MSXML instance"},
        {kResultFail, "Unable to create MSXML instance"},
    };
    TempFile file("<r/>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        CapturedMessages shown;
        vozwin::SetMessageBoxSink(&CapturedMessages::Sink, &shown);
        CMarkupMSXML::FailDocumentCreationForTesting(c.failure);
        CMarkupMSXML d;
        // The hook and the sink are reset before any assertion, so a failure here cannot leak into
        // later constructions.
        CMarkupMSXML::FailDocumentCreationForTesting(0);
        vozwin::SetMessageBoxSink(nullptr, nullptr);
        EXPECT_EQ(shown.texts, std::vector<std::string>{c.message});

        // Without an instance, Load, FindElement and LeaveElement throw CComError carrying
        // kResultPointer. EnterElement, the getters and Save return false or empty instead.
        try {
            d.Load(file.Path());
            ADD_FAILURE() << "Load did not raise";
        } catch (const CComError& e) {
            EXPECT_EQ(e.Error(), kResultPointer);
        }
        EXPECT_THROW(d.FindElement("r"), CComError);
        EXPECT_THROW(d.LeaveElement(), CComError);
        EXPECT_FALSE(d.EnterElement());
        EXPECT_EQ(d.GetElementName(), "");
        EXPECT_EQ(d.GetAttribute("a"), "");
        EXPECT_FALSE(d.Save(voztest::UniqueTempPath("never")));
    }
    // With the hook off, construction shows no message and loads normally.
    CapturedMessages shown;
    vozwin::SetMessageBoxSink(&CapturedMessages::Sink, &shown);
    CMarkupMSXML healthy;
    vozwin::SetMessageBoxSink(nullptr, nullptr);
    EXPECT_TRUE(shown.texts.empty());
    EXPECT_TRUE(healthy.Load(file.Path()));
}

// A document of about 24 MB: a whole load takes a good fraction of a second even in an
// optimised build.
std::string LargeDocument() {
    std::string text = "<?xml version=\"1.0\"?>\n<r>\n";
    constexpr int kElements = 600000;
    // Each line is 31 bytes plus the digits of i, at most 6, so 37. That makes 42 per element
    // enough to avoid regrowth.
    text.reserve(static_cast<size_t>(kElements) * 42);
    for (int i = 0; i < kElements; ++i) {
        text += "  <e a=\"" + std::to_string(i) + "\" b=\"abcdefghijklmn\"/>\n";
    }
    text += "</r>\n";
    return text;
}

// True once this process has the file at path open (a load has started reading it); false
// when that has not happened within the time allowed.
bool WaitUntilOpened(const std::string& path, std::chrono::milliseconds allowed) {
    // canonical resolves symlinks so the path matches what the /proc/self/fd links show, and it
    // throws if the file does not exist. Polling every 200 µs is Linux-specific.
    const std::filesystem::path target = std::filesystem::canonical(path);
    const auto until = std::chrono::steady_clock::now() + allowed;
    while (std::chrono::steady_clock::now() < until) {
        // Errors are ignored. A descriptor closed between listing and reading simply does not
        // match, and an unreadable /proc leaves the loop empty until time runs out.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            std::error_code readError;
            if (std::filesystem::read_symlink(entry.path(), readError) == target) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// A stop flag that is already set fails the load and empties the document. Later loads with false
// or nullptr succeed, so the flag is read per call and not kept.
TEST(MarkupLoad, AStopFlagAlreadySetFailsTheLoadAndIsNotRemembered) {
    TempFile file("<r a='1'><b/></r>");
    CMarkupMSXML d;
    ASSERT_TRUE(d.Load(file.Path()));
    std::atomic<bool> stop{true};
    EXPECT_FALSE(d.Load(file.Path(), &stop));
    EXPECT_FALSE(d.FindElement());
    EXPECT_EQ(d.GetElementName(), "");

    stop = false;
    ASSERT_TRUE(d.Load(file.Path(), &stop));
    ASSERT_TRUE(d.FindElement("r"));
    EXPECT_EQ(d.GetAttribute("a"), "1");
    ASSERT_TRUE(d.Load(file.Path(), nullptr));
    EXPECT_TRUE(d.FindElement("r"));
}

TEST(MarkupLoad, AStopDuringTheParseEndsItPromptlyWithAnEmptyDocument) {
    TempFile file(LargeDocument());
    std::chrono::steady_clock::duration whole{};
    {
        // A full, unstopped load is timed first as the yardstick for what counts as prompt.
        CMarkupMSXML d;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(d.Load(file.Path()));
        whole = std::chrono::steady_clock::now() - start;
    }
    // The stop is set as soon as the load has the file open. On a busy machine the stopping
    // thread may be held up past the end of the load; then the attempt proves nothing and is
    // repeated.
    constexpr int kAttempts = 5;
    bool stoppedEarly = false;
    for (int attempt = 0; attempt < kAttempts && !stoppedEarly; ++attempt) {
        SCOPED_TRACE(attempt);
        CMarkupMSXML d;
        std::atomic<bool> stop{false};
        bool loaded = true;
        std::chrono::steady_clock::time_point returned;
        // loaded and returned are written by the loader thread and read only after join, so there
        // is no data race.
        std::thread loader([&] {
            loaded = d.Load(file.Path(), &stop);
            returned = std::chrono::steady_clock::now();
        });
        const bool opened = WaitUntilOpened(file.Path(), std::chrono::seconds(10));
        stop = true;
        const auto stoppedAt = std::chrono::steady_clock::now();
        loader.join();
        // The check comes after join. An ASSERT returning while the thread is still joinable would
        // end the process through std::terminate.
        ASSERT_TRUE(opened);
        // If the load succeeded, the stop arrived after the parse finished. This attempt shows
        // nothing and is repeated.
        if (loaded) {
            continue;  // the whole file was parsed before the stop came
        }
        EXPECT_FALSE(d.FindElement());
        // A few milliseconds are expected; a quarter of a whole load leaves room for a busy
        // machine while still telling a prompt stop from a parse that ran on.
        stoppedEarly = returned - stoppedAt < whole / 4;
    }
    EXPECT_TRUE(stoppedEarly)
        << "a whole load takes "
        << std::chrono::duration_cast<std::chrono::milliseconds>(whole).count() << " ms";
}

// Save must write byte for byte what ReferenceSave writes for the same source file. That covers a
// DTD default, PIs, namespaces, references, CDATA and a comment after the root, in each encoding
// form.
TEST(MarkupSave, WritesWhatATreeOfTheLoadedFileWrites) {
    const std::string body =
        "<!DOCTYPE r [<!ATTLIST r d CDATA 'default'><!-- in the subset -->]>\n"
        "<?pi data?><r xmlns:p='urn:p' a='x&amp;y&#10;z' p:b='\t'>text &lt; <![CDATA[<raw>]]>"
        "<e/><!-- c --><p:f>網絡遊戲</p:f>\n</r>\n<!-- after -->";
    for (const char* declaration : {"GB2312", "UTF-8", "", "none"}) {
        SCOPED_TRACE(declaration);
        TempFile source(Encode(declaration, body));
        // An empty result would mean the reference could not read the source, which makes the
        // comparison meaningless.
        const auto expected = voztest::ReferenceSave(source.Path());
        ASSERT_TRUE(expected.has_value());
        CMarkupMSXML d;
        ASSERT_TRUE(d.Load(source.Path()));
        TempDirectory dir;
        ASSERT_TRUE(d.Save(dir.File("saved.xml")));
        EXPECT_EQ(ReadBytes(dir.File("saved.xml")), *expected);
    }
}

// Save writes the tree taken at load time. Replacing the source by a rename or deleting it does
// not change the output.
TEST(MarkupSave, WorksAfterTheLoadedFileIsReplacedOrDeleted) {
    TempDirectory dir;
    const std::string source = dir.File("source.xml");
    voztest::WriteBytes(source, "<r a='loaded'/>");
    CMarkupMSXML d;
    ASSERT_TRUE(d.Load(source));

    // Replaced by a rename, as a saved catalogue is.
    voztest::WriteBytes(dir.File("other.xml"), "<r a='other'/>");
    std::filesystem::rename(dir.File("other.xml"), source);
    ASSERT_TRUE(d.Save(dir.File("first.xml")));
    EXPECT_NE(ReadBytes(dir.File("first.xml")).find("a=\"loaded\""), std::string::npos);

    std::filesystem::remove(source);
    ASSERT_TRUE(d.Save(dir.File("second.xml")));
    EXPECT_EQ(ReadBytes(dir.File("second.xml")), ReadBytes(dir.File("first.xml")));

    // Over the file it came from, twice.
    ASSERT_TRUE(d.Load(dir.File("first.xml")));
    // Saving over the very file that was just loaded must work, and must work twice in a row with
    // the same result.
    ASSERT_TRUE(d.Save(dir.File("first.xml")));
    ASSERT_TRUE(d.Save(dir.File("first.xml")));
    EXPECT_EQ(ReadBytes(dir.File("first.xml")), ReadBytes(dir.File("second.xml")));
    // Neither save left a side file behind.
    EXPECT_EQ(dir.Listing(), "first.xml;second.xml;");
}

// When the loaded file's bytes are changed in place in any of three ways, Save refuses. The target
// and the directory listing stay as they were.
TEST(MarkupSave, RefusesWhenTheLoadedFileWasChangedInPlace) {
    const std::string original = "<r a='1111'><e/></r>";
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"one byte changed", "<r a='1112'><e/></r>"},
        {"cut short", "<r a='1111'><e/>"},
        {"grown", "<r a='1111'><e/><f/></r>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory dir;
        const std::string source = dir.File("source.xml");
        voztest::WriteBytes(source, original);
        CMarkupMSXML d;
        ASSERT_TRUE(d.Load(source));
        {
            // Rewritten through the same file, not replaced.
            std::fstream same(source, std::ios::in | std::ios::out | std::ios::binary);
            same.write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
        }
        // "cut short" is 16 bytes against 20. Without resize_file, the old last 4 bytes "</r>"
        // would remain and the file would match the loaded content again.
        if (c.content.size() < original.size()) {
            std::filesystem::resize_file(source, c.content.size());
        }
        const std::string target = dir.File("target.xml");
        voztest::WriteBytes(target, "old content");
        EXPECT_FALSE(d.Save(target));
        EXPECT_EQ(ReadBytes(target), "old content");
        // A refused save leaves no side file next to the source or the target.
        EXPECT_EQ(dir.Listing(), "source.xml;target.xml;");
    }
}

}  // namespace
