// The document cursor over the system's MSXML: encodings, cursor walks, refusals, the stop flag,
// atomic saves and the creation failure path.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <vozudevuz/VozWin.h>
#include "catalogue/GameXml.h"
#include "xml/MarkupMSXML.h"

namespace {

namespace fs = std::filesystem;

// The conversions are done here with the system's functions directly, so that the expected
// bytes do not come from the code under test.
std::wstring FromCodePage(UINT codePage, std::string_view bytes) {
    // One wide unit per input byte is always enough, because a byte sequence in GBK or UTF-8 never
    // decodes to more UTF-16 units than it has bytes. A failed conversion returns 0, which leaves
    // the result empty.
    std::wstring wide(bytes.size(), L'\0');
    const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()),
                                      wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(n));
    return wide;
}

std::string ToCodePage(UINT codePage, std::wstring_view wide) {
    // Four bytes per UTF-16 unit leaves room for the code pages used here, since GBK needs at most
    // two bytes and UTF-8 at most three per unit. WideCharToMultiByte returns the count it
    // actually wrote, so the resize below trims the spare room.
    std::string bytes(wide.size() * 4, '\0');
    const int n =
        WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(),
                            static_cast<int>(bytes.size()), nullptr, nullptr);
    // On failure n is 0, so the result is an empty string and the test comparing it fails visibly.
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

// Windows code page 936 is GBK. ASSERT_ANSI_IS_GBK compares GetACP() with it before any test whose
// expected bytes are GBK.
constexpr UINT kGbk = 936;

// The component's ANSI text is the process's code page, which must be GBK for the GBK bytes
// expected below (wine takes it from the locale: LANG=zh_CN.UTF-8).
#define ASSERT_ANSI_IS_GBK() \
    ASSERT_EQ(GetACP(), kGbk) << "the ANSI code page must be GBK (under wine: LANG=zh_CN.UTF-8)"

// UTF-8 source text as GBK bytes (the component's ANSI text).
std::string Gbk(std::string_view utf8) {
    // The conversion goes through UTF-16 because the system functions convert only between a code
    // page and wide text. For example, 类别 becomes two GBK characters of two bytes each.
    return ToCodePage(kGbk, FromCodePage(CP_UTF8, utf8));
}

// The file is read in binary so that \r\n pairs and byte-order marks come back unchanged. A file
// that cannot be opened gives an empty string.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// trunc makes a shorter write replace all of an older file. Binary mode keeps the bytes exactly as
// given, with no newline translation.
void WriteBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The ANSI form of a path, as the cursor takes it.
std::string Ansi(const fs::path& path) {
    // CP_ACP is the process's ANSI code page. The tests check that this is GBK before they depend
    // on it.
    return ToCodePage(CP_ACP, path.wstring());
}

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDirectory {
public:
    TempDirectory() {
        // The counter is shared by every instance and is atomic, so concurrent constructions get
        // distinct numbers. Together with the process id it keeps names apart: the third directory
        // made by process 4242 is xmlwin-4242-2.
        static std::atomic<unsigned> counter{0};
        path_ = fs::temp_directory_path() / ("xmlwin-" + std::to_string(GetCurrentProcessId()) +
                                             "-" + std::to_string(counter++));
        fs::create_directories(path_);
    }
    ~TempDirectory() {
        // The error_code overload means a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Copying is deleted so that two objects can never remove the same directory.
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    fs::path Path() const { return path_; }
    fs::path File(std::string_view name) const { return path_ / fs::path(name); }
    std::string AnsiFile(std::string_view name) const { return Ansi(File(name)); }

    // The names in the directory, sorted, each followed by ';'.
    std::string Listing() const {
        // Only the entries directly in the directory are listed, not those in subdirectories.
        // Sorting makes the text independent of iteration order, for example "full;plain;sub;".
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        std::string text;
        for (const auto& n : names) {
            text += n + ";";
        }
        return text;
    }

private:
    fs::path path_;
};

// A document loaded from the given bytes.
class Loaded {
public:
    // dir_ is declared before doc_, so the directory exists when this body writes doc.xml. On
    // destruction doc_ goes first and the directory is removed last. A failed load does not throw
    // here; it only leaves ok_ false.
    explicit Loaded(std::string_view bytes) {
        WriteBytes(dir_.File("doc.xml"), bytes);
        ok_ = doc_.Load(dir_.AnsiFile("doc.xml"));
    }
    CMarkupMSXML& Doc() { return doc_; }
    bool Ok() const { return ok_; }

private:
    TempDirectory dir_;
    CMarkupMSXML doc_;
    bool ok_ = false;
};

// A document in one of the encodings game lists come in. body is UTF-8 source text; "none"
// means no declaration at all, "" a declaration without an encoding.
std::string Encode(std::string_view declaration, std::string_view utf8Body) {
    // Only a declaration of at least two characters that starts with g or G, such as "gb2312",
    // "GBK" or "gbk", gets a GBK body. "UTF-8", "UTF-16", "" and "none" keep the UTF-8 bytes.
    const bool gb = declaration.size() >= 2 && (declaration[0] == 'g' || declaration[0] == 'G');
    const std::string body = gb ? Gbk(utf8Body) : std::string(utf8Body);
    // For example, Encode("", "<r/>") gives a version-only declaration line followed by <r/>,
    // while Encode("none", "<r/>") gives just <r/>.
    if (declaration == "none") {
        return body;
    }
    if (declaration.empty()) {
        return "<?xml version=\"1.0\"?>\n" + body;
    }
    return "<?xml version=\"1.0\" encoding=\"" + std::string(declaration) + "\"?>\n" + body;
}

TEST(XmlWinText, EveryDeclaredEncodingGivesTheSameGbkBytes) {
    ASSERT_ANSI_IS_GBK();
    // 遊 and 戲 exist in GBK but not in GB2312; a GB2312 declaration must still load them.
    const std::string body = "<catalogue><类别 名称='网络遊戲 TOP' x='ü'/></catalogue>";
    // The same document is written eight ways: with and without a GB or UTF-8 declaration, with a
    // declaration that lacks an encoding, and with none at all. Each must read back with identical
    // GBK names and values.
    for (const char* declaration :
         {"gb2312", "GB2312", "gbk", "GBK", "UTF-8", "utf-8", "", "none"}) {
        SCOPED_TRACE(declaration);
        Loaded x(Encode(declaration, body));
        ASSERT_TRUE(x.Ok());
        CMarkupMSXML& d = x.Doc();
        ASSERT_TRUE(d.FindElement("catalogue"));
        ASSERT_TRUE(d.EnterElement());
        // Element and attribute names are passed in the same ANSI (GBK) text that GetElementName
        // returns.
        ASSERT_TRUE(d.FindElement(Gbk("类别")));
        EXPECT_EQ(d.GetElementName(), Gbk("类别"));
        EXPECT_EQ(d.GetAttribute(Gbk("名称")), "\xCD\xF8\xC2\xE7\xDF[\x91\xF2 TOP");
        // A character GBK cannot hold comes out as '?'; ü is in GBK (A8 B9).
        EXPECT_EQ(d.GetAttribute("x"), "\xA8\xB9");
    }
    // Byte-order marks decide over the declaration.
    const std::wstring wide = FromCodePage(CP_UTF8, Encode("UTF-16", body));
    // wchar_t is two little-endian bytes on Windows, so FF FE followed by the raw bytes of wide is
    // UTF-16LE. The body itself stays UTF-8 in Encode until FromCodePage widens it.
    const std::string utf16 =
        "\xFF\xFE" + std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    // The first document puts EF BB BF in front of an explicit UTF-8 declaration. The second is
    // the UTF-16 text built above.
    for (const std::string& marked : {"\xEF\xBB\xBF" + Encode("UTF-8", body), utf16}) {
        // The trace label is chosen from the first two bytes, which tell the two documents apart.
        SCOPED_TRACE(marked.substr(0, 2) == "\xFF\xFE" ? "UTF-16" : "UTF-8 with a mark");
        Loaded x(marked);
        ASSERT_TRUE(x.Ok());
        ASSERT_TRUE(x.Doc().FindElement("catalogue"));
        ASSERT_TRUE(x.Doc().EnterElement());
        // With no name, FindElement takes the first child element, which is 类别.
        ASSERT_TRUE(x.Doc().FindElement());
        EXPECT_EQ(x.Doc().GetAttribute(Gbk("名称")), "\xCD\xF8\xC2\xE7\xDF[\x91\xF2 TOP");
    }
}

TEST(XmlWinText, CharactersGbkCannotHoldBecomeQuestionMarks) {
    // 😀 lies outside the Basic Multilingual Plane and has no GBK form. The checks demand x first
    // and y last, with only '?' between them, but do not fix how many '?' there are.
    Loaded x(Encode("UTF-8", "<r a='x😀y'/>"));
    ASSERT_TRUE(x.Ok());
    ASSERT_TRUE(x.Doc().FindElement());
    const std::string value = x.Doc().GetAttribute("a");
    ASSERT_GE(value.size(), 3u);
    EXPECT_EQ(value.front(), 'x');
    EXPECT_EQ(value.back(), 'y');
    EXPECT_EQ(value.find_first_not_of("x?y"), std::string::npos) << value;
}

TEST(XmlWinCursor, EmptyNameFindsEveryElementAndSkipsOtherNodes) {
    // The comments, processing instructions, text and the CDATA section are not elements. The <z/>
    // inside the CDATA is only text, so a and b are the only elements found.
    Loaded x(
        "<?xml version=\"1.0\"?>\n<!-- top --><?pi before?>\n"
        "<r>text<!--c--><?pi x?><a/>more<![CDATA[<z/>]]><b/>\n</r>");
    ASSERT_TRUE(x.Ok());
    CMarkupMSXML& d = x.Doc();
    ASSERT_TRUE(d.FindElement());
    EXPECT_EQ(d.GetElementName(), "r");
    ASSERT_TRUE(d.EnterElement());
    // "", nullptr and no argument all mean any element name.
    ASSERT_TRUE(d.FindElement(""));
    EXPECT_EQ(d.GetElementName(), "a");
    ASSERT_TRUE(d.FindElement(nullptr));
    EXPECT_EQ(d.GetElementName(), "b");
    // A failed search leaves the current element where it was.
    EXPECT_FALSE(d.FindElement());
    EXPECT_EQ(d.GetElementName(), "b");
}

TEST(XmlWinCursor, NamedSearchMatchesExactlyAndStaysOnTheLastMatch) {
    Loaded x("<r><x n='1'/><y/><x n='2'/><X n='3'/><xx n='4'/></r>");
    ASSERT_TRUE(x.Ok());
    CMarkupMSXML& d = x.Doc();
    ASSERT_TRUE(d.FindElement("r"));
    ASSERT_TRUE(d.EnterElement());
    ASSERT_TRUE(d.FindElement("x"));
    EXPECT_EQ(d.GetAttribute("n"), "1");
    ASSERT_TRUE(d.FindElement(std::string("x")));
    EXPECT_EQ(d.GetAttribute("n"), "2");
    // The failed search keeps the cursor on the x with n='2', so the next search starts after it.
    EXPECT_FALSE(d.FindElement("x"));
    EXPECT_EQ(d.GetAttribute("n"), "2");
    // Case counts, and the search goes on after the current element only.
    ASSERT_TRUE(d.FindElement("X"));
    EXPECT_EQ(d.GetAttribute("n"), "3");
    // y comes before the current element X, so it is not found even though it is a child of r.
    EXPECT_FALSE(d.FindElement("y"));
    ASSERT_TRUE(d.FindElement("xx"));
    EXPECT_EQ(d.GetAttribute("n"), "4");
}

TEST(XmlWinCursor, EnterAndLeaveAtTheTopChangeNothing) {
    Loaded x("<r><a/></r>");
    ASSERT_TRUE(x.Ok());
    CMarkupMSXML& d = x.Doc();
    EXPECT_FALSE(d.EnterElement());  // no current element right after a load
    EXPECT_FALSE(d.LeaveElement());  // the parent position is the document node
    EXPECT_EQ(d.GetElementName(), "");
    EXPECT_EQ(d.GetAttribute("a"), "");
    ASSERT_TRUE(d.FindElement("r"));
    // At the top level Leave fails and leaves r current, so the following Enter still works.
    EXPECT_FALSE(d.LeaveElement());
    EXPECT_EQ(d.GetElementName(), "r");
    ASSERT_TRUE(d.EnterElement());
    ASSERT_TRUE(d.FindElement("a"));
}

TEST(XmlWinCursor, LeaveContinuesAfterTheElementAndEnterReturnsToTheChildPosition) {
    Loaded x("<r><a><b1/><b2/><b3/></a><c/></r>");
    ASSERT_TRUE(x.Ok());
    CMarkupMSXML& d = x.Doc();
    ASSERT_TRUE(d.FindElement("r"));
    ASSERT_TRUE(d.EnterElement());
    ASSERT_TRUE(d.FindElement("a"));
    ASSERT_TRUE(d.EnterElement());
    ASSERT_TRUE(d.FindElement());
    ASSERT_TRUE(d.FindElement());
    EXPECT_EQ(d.GetElementName(), "b2");

    // Leave makes a current again and remembers b2 as the position inside it.
    ASSERT_TRUE(d.LeaveElement());
    EXPECT_EQ(d.GetElementName(), "a");
    // Entering a again restores b2 as current, so the next FindElement continues with b3.
    ASSERT_TRUE(d.EnterElement());
    EXPECT_EQ(d.GetElementName(), "b2");
    ASSERT_TRUE(d.FindElement());
    EXPECT_EQ(d.GetElementName(), "b3");

    ASSERT_TRUE(d.LeaveElement());
    // After leaving a, the search goes on among r's children after a and finds c.
    ASSERT_TRUE(d.FindElement());
    EXPECT_EQ(d.GetElementName(), "c");
    // A search drops the child position: entering the new element starts at its top.
    ASSERT_TRUE(d.EnterElement());
    // c has no children, so nothing is current inside it: the name is empty and FindElement fails.
    EXPECT_EQ(d.GetElementName(), "");
    EXPECT_FALSE(d.FindElement());
    ASSERT_TRUE(d.LeaveElement());
    EXPECT_EQ(d.GetElementName(), "c");
    ASSERT_TRUE(d.LeaveElement());
    EXPECT_EQ(d.GetElementName(), "r");
    // Leaving r fails because its parent is the document node, just as at the start.
    EXPECT_FALSE(d.LeaveElement());
}

TEST(XmlWinCursor, AttributesAreExactAndAbsentOnesAreEmpty) {
    Loaded x("<r xmlns:p='urn:x'><e NO='1' v='a &amp; b &#x41;' empty='' p:q='pq'/><p:f/></r>");
    ASSERT_TRUE(x.Ok());
    CMarkupMSXML& d = x.Doc();
    ASSERT_TRUE(d.FindElement("r"));
    ASSERT_TRUE(d.EnterElement());
    ASSERT_TRUE(d.FindElement("e"));
    EXPECT_EQ(d.GetAttribute("NO"), "1");
    // Attribute names compare case-sensitively, so NO and no are different attributes.
    EXPECT_EQ(d.GetAttribute("no"), "");
    EXPECT_EQ(d.GetAttribute("missing"), "");
    // A present but empty attribute and a missing one both give "", so a caller cannot tell them
    // apart.
    EXPECT_EQ(d.GetAttribute("empty"), "");
    EXPECT_EQ(d.GetAttribute(""), "");
    // Entity and character references are decoded: &amp; becomes & and &#x41; becomes A.
    EXPECT_EQ(d.GetAttribute("v"), "a & b A");
    // A prefixed attribute matches by its full qualified name; the local name q alone finds
    // nothing.
    EXPECT_EQ(d.GetAttribute("p:q"), "pq");
    EXPECT_EQ(d.GetAttribute("q"), "");
    ASSERT_TRUE(d.FindElement("p:f"));
    EXPECT_EQ(d.GetElementName(), "p:f");
}

TEST(XmlWinLoad, UnreadableAndMalformedDocumentsAreFalseWithoutRaising) {
    TempDirectory dir;
    struct Case {
        const char* name;
        std::string content;  // "-": the file is not written
    } cases[] = {
        {"missing", "-"},
        {"empty file", ""},
        {"not closed", "<r><a></r>"},
        {"text only", "just text"},
        {"two roots", "<a/><b/>"},
        {"bad bytes for UTF-8", "<?xml version='1.0' encoding='UTF-8'?><r a='\xFF\xFE'/>"},
        {"bad bytes for GBK", "<?xml version='1.0' encoding='gbk'?><r a='\x81\x7F\x80'/>"},
        {"a zero character", std::string("<r/>\0<x", 7)},
        {"declaration not closed", "<?xml version='1.0' encoding='gbk'<r/>"},
        {"encoding without a value", "<?xml version='1.0' encoding?><r/>"},
        {"unknown encoding", "<?xml version='1.0' encoding='x-unheard-of'?><r/>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file name in the shared directory. The "-" marker leaves the
        // "missing" case without any file.
        const fs::path path = dir.File(std::string(c.name) + ".xml");
        if (c.content != "-") {
            WriteBytes(path, c.content);
        }
        CMarkupMSXML d;
        bool loaded = true;
        // loaded starts true, so if Load throws, EXPECT_FALSE(loaded) fails as well as
        // EXPECT_NO_THROW. The "a zero character" content is built with an explicit length of 7 so
        // that the embedded NUL is kept.
        EXPECT_NO_THROW(loaded = d.Load(Ansi(path)));
        EXPECT_FALSE(loaded);
        // After a failed load nothing can be found, and Save refuses.
        EXPECT_FALSE(d.FindElement());
        EXPECT_FALSE(d.Save(dir.AnsiFile("out.xml")));
    }
    CMarkupMSXML d;
    EXPECT_FALSE(d.Load(Ansi(dir.Path())));  // a directory
    // None of the refused Save calls in the loop created out.xml.
    EXPECT_FALSE(fs::exists(dir.File("out.xml")));
}

TEST(XmlWinLoad, ALoadReplacesTheEarlierDocument) {
    TempDirectory dir;
    WriteBytes(dir.File("one.xml"), "<one><a/></one>");
    WriteBytes(dir.File("two.xml"), "<two><b/></two>");
    CMarkupMSXML d;
    ASSERT_TRUE(d.Load(dir.AnsiFile("one.xml")));
    ASSERT_TRUE(d.FindElement("one"));
    ASSERT_TRUE(d.EnterElement());
    ASSERT_TRUE(d.Load(dir.AnsiFile("two.xml")));
    // The second load resets the cursor to the top, even though the first document had been
    // entered.
    EXPECT_EQ(d.GetElementName(), "");
    EXPECT_FALSE(d.FindElement("one"));
    ASSERT_TRUE(d.FindElement("two"));
    ASSERT_TRUE(d.EnterElement());
    ASSERT_TRUE(d.FindElement());
    EXPECT_EQ(d.GetElementName(), "b");
    ASSERT_TRUE(d.Save(dir.AnsiFile("out.xml")));
    // The saved bytes are exactly those of two.xml, so nothing of one.xml survives.
    EXPECT_EQ(ReadBytes(dir.File("out.xml")), "<two><b/></two>");
}

TEST(XmlWinLoad, AFailedLoadEmptiesTheDocument) {
    Loaded x("<r><a/></r>");
    ASSERT_TRUE(x.Ok());
    ASSERT_TRUE(x.Doc().FindElement("r"));
    ASSERT_TRUE(x.Doc().EnterElement());
    TempDirectory dir;
    WriteBytes(dir.File("bad.xml"), "<r><a></r>");
    EXPECT_FALSE(x.Doc().Load(dir.AnsiFile("bad.xml")));
    // The failed load also discards the earlier good document: there is no current element, no
    // level to leave, no r to find and nothing to save.
    EXPECT_EQ(x.Doc().GetElementName(), "");
    EXPECT_FALSE(x.Doc().LeaveElement());
    EXPECT_FALSE(x.Doc().FindElement("r"));
    EXPECT_FALSE(x.Doc().Save(dir.AnsiFile("out.xml")));
}

TEST(XmlWinLoad, EntityDeclarationsAreRefused) {
    // a holds 64 characters, and each later entity repeats the one before it 16 times. So f would
    // expand to 64 × 16^5 = 67,108,864 characters.
    const std::string bomb =
        "<?xml version='1.0'?>\n<!DOCTYPE r [\n"
        " <!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">\n"
        " <!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">\n"
        " <!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">\n"
        " <!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">\n"
        " <!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">\n"
        " <!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">\n"
        "]>\n";
    TempDirectory dir;
    WriteBytes(dir.File("secret.xml"), "<secret/>");
    const std::string secret = dir.File("secret.xml").generic_string();
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"bomb in content", bomb + "<r>&f;</r>"},
        {"bomb in an attribute", bomb + "<r a='&f;'/>"},
        {"bomb declared, never used", bomb + "<r/>"},
        {"external entity in content",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///" + secret + "\">]><r>&x;</r>"},
        {"external entity in an attribute",
         "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r a='&x;'/>"},
        {"external parameter entity",
         "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + secret + "\"> %p;]><r/>"},
        {"declared in GBK", Encode("gbk", "<!DOCTYPE r [<!ENTITY 名 \"遊戲\">]><r>&名;</r>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded x(c.bytes);
        // Every case must fail to load, including one that only declares entities and one in a GBK
        // document.
        EXPECT_FALSE(x.Ok());
        EXPECT_FALSE(x.Doc().FindElement());
    }
}

TEST(XmlWinLoad, ADoctypeWithoutEntitiesLoadsOrFailsWithoutRaising) {
    // An external DTD is named but never fetched. Where the parser refuses every document type
    // (MSXML with ProhibitDTD) the load is an ordinary false; otherwise the cursor walks past it.
    for (const char* text : {"<!DOCTYPE r SYSTEM \"no-such.dtd\"><r a='1'><!-- c --></r>",
                             "<!DOCTYPE r [<!ELEMENT r ANY>]><r a='1'/>"}) {
        SCOPED_TRACE(text);
        TempDirectory dir;
        WriteBytes(dir.File("doc.xml"), text);
        CMarkupMSXML d;
        bool loaded = false;
        // Either outcome is accepted as long as Load does not raise.
        ASSERT_NO_THROW(loaded = d.Load(dir.AnsiFile("doc.xml")));
        if (loaded) {
            ASSERT_TRUE(d.FindElement("r"));
            EXPECT_EQ(d.GetAttribute("a"), "1");
            // The comment inside r is skipped, and r has no child element, so the search fails.
            EXPECT_FALSE(d.FindElement());
        } else {
            EXPECT_FALSE(d.FindElement());
        }
    }
}

// A document of about 9 MB: a whole load takes a good fraction of a second.
std::string LargeDocument() {
    std::string text = "<?xml version=\"1.0\" encoding=\"gbk\"?>\n<r>\n";
    constexpr int kElements = 200000;
    // Each line is 31 bytes plus the digits of i (36 bytes for i = 12345). Reserving 46 per
    // element keeps the appends from reallocating.
    text.reserve(static_cast<size_t>(kElements) * 46);
    for (int i = 0; i < kElements; ++i) {
        text += "  <e a=\"" + std::to_string(i) + "\" b=\"abcdefghijklmn\"/>\n";
    }
    text += "</r>\n";
    return text;
}

TEST(XmlWinLoad, AStopFlagAlreadySetFailsTheLoadAndIsNotRemembered) {
    TempDirectory dir;
    WriteBytes(dir.File("doc.xml"), "<r a='1'><b/></r>");
    const std::string path = dir.AnsiFile("doc.xml");
    CMarkupMSXML d;
    // The same path loads normally first, so the failure that follows comes from the flag alone.
    ASSERT_TRUE(d.Load(path));
    std::atomic<bool> stop{true};
    // A flag that is already set makes Load return false and leaves an empty document, with no
    // element and nothing to save.
    EXPECT_FALSE(d.Load(path, &stop));
    EXPECT_FALSE(d.FindElement());
    EXPECT_FALSE(d.Save(dir.AnsiFile("out.xml")));

    stop = false;
    // The same object, given the cleared flag, loads normally, so a stop does not carry over into
    // later loads.
    ASSERT_TRUE(d.Load(path, &stop));
    ASSERT_TRUE(d.FindElement("r"));
    EXPECT_EQ(d.GetAttribute("a"), "1");
}

// True once another handle with read access is open on path (the load has started reading
// it): an open that denies reading to others then fails with a sharing violation.
bool OpenForReading(const fs::path& path) {
    // The share mode leaves out FILE_SHARE_READ. If another handle already has read access, the
    // open fails with ERROR_SHARING_VIOLATION and the function returns true. Any other failure,
    // such as a missing file, returns false. A successful open means no one is reading yet, so
    // that handle is closed at once.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    CloseHandle(h);
    return false;
}

// Waits until the file is open for reading, giving up when finished becomes true or the time
// allowed has passed. The probe's own open, while it lasts, keeps the loader out; the pause
// between probes leaves it room.
bool WaitUntilOpenForReading(const fs::path& path, const std::atomic<bool>& finished,
                             std::chrono::milliseconds allowed) {
    const auto until = std::chrono::steady_clock::now() + allowed;
    // Checking finished ends the wait as soon as the load returns, even if the probe never caught
    // the file open.
    while (!finished && std::chrono::steady_clock::now() < until) {
        if (OpenForReading(path)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(XmlWinLoad, AStopWhileTheFileIsReadEndsTheLoadPromptly) {
    TempDirectory dir;
    WriteBytes(dir.File("large.xml"), LargeDocument());
    const std::string path = dir.AnsiFile("large.xml");
    // An unstopped load of the same file gives the time scale against which a prompt stop is
    // judged.
    std::chrono::steady_clock::duration whole{};
    {
        // The block destroys this document before the attempts begin.
        CMarkupMSXML d;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(d.Load(path));
        whole = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(d.FindElement("r"));
    }
    // The stop is set as soon as the load has the file open. The parse itself cannot be
    // interrupted, so on a busy machine a stop that is held up until the parse proves nothing,
    // and neither does a load that failed before the stop (the probe's own open can keep the
    // loader out for a moment); the attempt is then repeated.
    constexpr int kAttempts = 10;
    bool stoppedEarly = false;
    for (int attempt = 0; attempt < kAttempts && !stoppedEarly; ++attempt) {
        SCOPED_TRACE(attempt);
        std::atomic<bool> stop{false};
        std::atomic<bool> finished{false};
        bool loaded = true;
        std::chrono::steady_clock::time_point returned;
        // The lambda captures by reference, and the join inside the same iteration keeps stop,
        // finished, loaded and returned alive for as long as the thread uses them.
        std::thread loader([&] {
            // Created, used and destroyed on this thread, as a worker does.
            CMarkupMSXML d;
            loaded = d.Load(path, &stop);
            returned = std::chrono::steady_clock::now();
            // finished is set only after returned is recorded. It also ends
            // WaitUntilOpenForReading if the load returns first.
            finished = true;
            if (!loaded) {
                EXPECT_FALSE(d.FindElement());
            }
        });
        const bool opened =
            WaitUntilOpenForReading(dir.File("large.xml"), finished, std::chrono::seconds(10));
        // The stop is set even when the wait gave up, so the loader always ends before the join.
        stop = true;
        const auto stoppedAt = std::chrono::steady_clock::now();
        loader.join();
        // An attempt counts only if the probe saw the file open, the load failed, and it returned
        // after the stop was set.
        if (!opened || loaded || returned < stoppedAt) {
            continue;
        }
        // For example, if a whole load takes 800 ms, a return within 200 ms of the stop counts.
        // The first such attempt ends the loop.
        stoppedEarly = returned - stoppedAt < whole / 4;
    }
    EXPECT_TRUE(stoppedEarly)
        << "a whole load takes "
        << std::chrono::duration_cast<std::chrono::milliseconds>(whole).count() << " ms";
}

TEST(XmlWinSave, WritesTheLoadedDocumentInItsDeclaredEncodingByteForByte) {
    ASSERT_ANSI_IS_GBK();
    // The \r\n, the tab and the comment are there to show that the layout is written back exactly
    // as loaded.
    const std::string body = "<r name='网络遊戲'>\r\n\t<a v='1'/><!-- kept -->\n</r>\n";
    for (const char* declaration : {"gb2312", "GBK", "UTF-8", "", "none"}) {
        SCOPED_TRACE(declaration);
        const std::string original = Encode(declaration, body);
        Loaded x(original);
        ASSERT_TRUE(x.Ok());
        TempDirectory dir;
        const std::string target = dir.AnsiFile("saved.xml");
        ASSERT_TRUE(x.Doc().Save(target));
        // Only saved.xml is in the directory, so the save left no other file beside the target.
        EXPECT_EQ(dir.Listing(), "saved.xml;");
        EXPECT_EQ(ReadBytes(dir.File("saved.xml")), original);

        CMarkupMSXML again;
        ASSERT_TRUE(again.Load(target));
        ASSERT_TRUE(again.FindElement("r"));
        // Reloading the saved file gives the same GBK attribute value as the first load.
        EXPECT_EQ(again.GetAttribute("name"), Gbk("网络遊戲"));
    }
}

TEST(XmlWinSave, AUtf16DocumentIsWrittenInUtf16WithItsMark) {
    const std::wstring wide = FromCodePage(CP_UTF8, Encode("UTF-16", "<r name='网络遊戲'/>\r\n"));
    const std::string original =
        "\xFF\xFE" + std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
    Loaded x(original);
    ASSERT_TRUE(x.Ok());
    TempDirectory dir;
    ASSERT_TRUE(x.Doc().Save(dir.AnsiFile("saved.xml")));
    EXPECT_EQ(ReadBytes(dir.File("saved.xml")), original);
}

TEST(XmlWinSave, ReplacesAnExistingFileIncludingTheOneLoaded) {
    TempDirectory dir;
    const fs::path target = dir.File("Zivaruved.xml");
    WriteBytes(target, "old");
    Loaded x("<r a='new'/>");
    ASSERT_TRUE(x.Ok());
    // The save replaces the existing content "old".
    ASSERT_TRUE(x.Doc().Save(Ansi(target)));
    EXPECT_EQ(ReadBytes(target), "<r a='new'/>");

    CMarkupMSXML d;
    ASSERT_TRUE(d.Load(Ansi(target)));
    // The document saves over the very file it was loaded from, twice in a row. Afterwards the
    // bytes are unchanged and it is the only file in the directory.
    ASSERT_TRUE(d.Save(Ansi(target)));
    ASSERT_TRUE(d.Save(Ansi(target)));
    EXPECT_EQ(ReadBytes(target), "<r a='new'/>");
    EXPECT_EQ(dir.Listing(), "Zivaruved.xml;");
}

TEST(XmlWinSave, FailuresReturnFalseAndLeaveTheTargetAlone) {
    Loaded x("<r a='new'>" + std::string(4096, 'x') + "</r>");
    ASSERT_TRUE(x.Ok());
    TempDirectory dir;

    // The parent "directory" is a regular file.
    WriteBytes(dir.File("plain"), "plain");
    // The path goes through a regular file, so the save fails and plain keeps its content.
    EXPECT_FALSE(x.Doc().Save(dir.AnsiFile("plain") + "\\out.xml"));
    EXPECT_EQ(ReadBytes(dir.File("plain")), "plain");

    // The parent directory does not exist.
    EXPECT_FALSE(x.Doc().Save(dir.AnsiFile("absent") + "\\out.xml"));

    // The target is a directory, empty or not.
    fs::create_directory(dir.File("sub"));
    fs::create_directory(dir.File("full"));
    WriteBytes(dir.File("full") / "inside.xml", "inside");
    // Both an empty and a non-empty directory are refused as targets, and each survives with its
    // contents.
    EXPECT_FALSE(x.Doc().Save(dir.AnsiFile("sub")));
    EXPECT_FALSE(x.Doc().Save(dir.AnsiFile("full")));
    EXPECT_TRUE(fs::is_directory(dir.File("sub")));
    EXPECT_EQ(ReadBytes(dir.File("full") / "inside.xml"), "inside");

    // No temporary file is left behind by any of them.
    EXPECT_EQ(dir.Listing(), "full;plain;sub;");
}

TEST(XmlWinSave, PathsAreAnsiText) {
    ASSERT_ANSI_IS_GBK();
    TempDirectory dir;
    // The source file is created from its wide name, so it exists under its Unicode name without
    // any help from the code under test.
    const fs::path source = dir.Path() / fs::path(FromCodePage(CP_UTF8, "遊戲列表.xml"));
    WriteBytes(source, "<r a='1'/>");
    CMarkupMSXML d;
    // Load and Save receive the names as GBK bytes, and the file written must then appear under
    // its Unicode name.
    ASSERT_TRUE(d.Load(Ansi(dir.Path()) + "\\" + Gbk("遊戲列表.xml")));
    ASSERT_TRUE(d.Save(Ansi(dir.Path()) + "\\" + Gbk("備份.xml")));
    EXPECT_TRUE(fs::exists(dir.Path() / fs::path(FromCodePage(CP_UTF8, "備份.xml"))));
    EXPECT_EQ(ReadBytes(dir.Path() / fs::path(FromCodePage(CP_UTF8, "備份.xml"))), "<r a='1'/>");
}

struct CapturedMessages {
    std::vector<std::string> texts;
    // context is the CapturedMessages object registered along with the sink. The third argument is
    // ignored.
    static void Sink(void* context, const char* text, const char*) {
        static_cast<CapturedMessages*>(context)->texts.push_back(text);
    }
};

TEST(XmlWinCreation, AFailedCreationShowsItsMessageAndEveryCallFails) {
    struct Case {
        std::uint32_t failure;
        const char* message;
    } cases[] = {
        {kResultClassNotRegistered, "MSXML not registered"},
        {kResultOutOfMemory, "Unable to create MSXML instance"},
        {kResultFail, "Unable to create MSXML instance"},
    };
    TempDirectory dir;
    WriteBytes(dir.File("doc.xml"), "<r/>");
    const std::string path = dir.AnsiFile("doc.xml");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        CapturedMessages shown;
        // Both the sink and the forced failure are set before d is constructed and reset right
        // after it. Only d's construction is affected, and no later object shows a message or
        // fails.
        vozwin::SetMessageBoxSink(&CapturedMessages::Sink, &shown);
        CMarkupMSXML::FailDocumentCreationForTesting(c.failure);
        CMarkupMSXML d;
        CMarkupMSXML::FailDocumentCreationForTesting(0);
        vozwin::SetMessageBoxSink(nullptr, nullptr);
        // The failing construction shows exactly one message, and its text depends on the failure
        // code.
        EXPECT_EQ(shown.texts, std::vector<std::string>{c.message});

        try {
            // Load raises a CComError carrying kResultPointer instead of returning false.
            d.Load(path);
            ADD_FAILURE() << "Load did not raise";
        } catch (const CComError& e) {
            EXPECT_EQ(e.Error(), kResultPointer);
        }
        // FindElement and LeaveElement raise as well, while EnterElement, GetElementName,
        // GetAttribute and Save give false or empty results.
        EXPECT_THROW(d.FindElement("r"), CComError);
        EXPECT_THROW(d.LeaveElement(), CComError);
        EXPECT_FALSE(d.EnterElement());
        EXPECT_EQ(d.GetElementName(), "");
        EXPECT_EQ(d.GetAttribute("a"), "");
        EXPECT_FALSE(d.Save(dir.AnsiFile("never.xml")));
    }
    // None of the failed objects' Save calls wrote never.xml.
    EXPECT_FALSE(fs::exists(dir.File("never.xml")));
    CapturedMessages shown;
    vozwin::SetMessageBoxSink(&CapturedMessages::Sink, &shown);
    // A construction after the reset shows no message and loads the same file, so the forced
    // failure has been cleared.
    CMarkupMSXML healthy;
    vozwin::SetMessageBoxSink(nullptr, nullptr);
    EXPECT_TRUE(shown.texts.empty());
    EXPECT_TRUE(healthy.Load(path));
}

// Counts the elements of each name in the subtree under the cursor's parent position.
void CountElements(CMarkupMSXML& d, std::map<std::string, int>& counts) {
    // The walk is depth-first: each element found is counted, entered, has its subtree counted by
    // the recursive call, and is then left so that the next FindElement continues after it. A
    // failed ASSERT here returns only from this function.
    while (d.FindElement()) {
        ++counts[d.GetElementName()];
        ASSERT_TRUE(d.EnterElement());
        CountElements(d, counts);
        ASSERT_TRUE(d.LeaveElement());
    }
}

size_t Occurrences(std::string_view text, std::string_view what) {
    size_t n = 0;
    // Searching again one past each match counts every occurrence, overlapping ones included.
    for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(XmlWinDemo, TheDemoCatalogueLoadsAndWalks) {
    ASSERT_ANSI_IS_GBK();
#ifdef VOZ_DEMO_CATALOGUE
    const fs::path path = VOZ_DEMO_CATALOGUE;
#else
    const fs::path path;
#endif
    // The test is skipped when VOZ_DEMO_CATALOGUE is not defined or names no existing file.
    if (path.empty() || !fs::exists(path)) {
        GTEST_SKIP() << "no demo catalogue at " << path;
    }
    const std::string bytes = ReadBytes(path);
    CMarkupMSXML d;
    ASSERT_TRUE(d.Load(Ansi(path)));
    std::map<std::string, int> counts;
    CountElements(d, counts);
    EXPECT_EQ(counts["organization"], 1);
    // The file's bytes, counted without a parser.
    EXPECT_EQ(static_cast<size_t>(counts["category"]), Occurrences(bytes, "<category "));
    EXPECT_EQ(static_cast<size_t>(counts["Item"]), Occurrences(bytes, "<Item "));
    EXPECT_GT(counts["category"], 0);

    // The TOP 10 category and a category named with GBK-only characters.
    ASSERT_TRUE(d.Load(Ansi(path)));
    ASSERT_TRUE(d.FindElement("organization"));
    ASSERT_TRUE(d.EnterElement());
    bool top10 = false;
    bool gbkOnlyName = false;
    while (d.FindElement("category")) {
        const std::string name = d.GetAttribute("name");
        gbkOnlyName = gbkOnlyName || name.find(Gbk("遊戲")) != std::string::npos;
        if (name == "TOP 10") {
            top10 = true;
            ASSERT_TRUE(d.EnterElement());
            int items = 0;
            while (d.FindElement("Item")) {
                ++items;
                // rfind at position 0 is a starts-with test, so every item link must begin with
                // the expected prefix.
                EXPECT_EQ(d.GetAttribute("weblink").rfind("http://127.0.0.1:8780/pages/", 0), 0u);
            }
            EXPECT_GE(items, 9);
            // Leaving returns to the category, so the next FindElement("category") continues after
            // it.
            ASSERT_TRUE(d.LeaveElement());
        }
    }
    EXPECT_TRUE(top10);
    EXPECT_TRUE(gbkOnlyName);

    // Saved again, the catalogue is the same bytes.
    TempDirectory dir;
    ASSERT_TRUE(d.Save(dir.AnsiFile("copy.xml")));
    // Saving a copy of the catalogue reproduces the original file's bytes.
    EXPECT_EQ(ReadBytes(dir.File("copy.xml")), bytes);
}

// The catalogue reader over this cursor: what the Linux build's tests expect of the demo
// catalogue, with the counts of categories and items taken from the file's bytes.
TEST(XmlWinDemo, TheCatalogueReaderParsesTheDemoCatalogue) {
    ASSERT_ANSI_IS_GBK();
#ifdef VOZ_DEMO_CATALOGUE
    const fs::path path = VOZ_DEMO_CATALOGUE;
#else
    const fs::path path;
#endif
    if (path.empty() || !fs::exists(path)) {
        GTEST_SKIP() << "no demo catalogue at " << path;
    }
    const std::string bytes = ReadBytes(path);
    CGameXml doc;
    // The reader takes the path as ANSI text and reads it only when ParseGameList runs.
    doc.SetPath(Ansi(path));
    ASSERT_EQ(doc.ParseGameList(), kParseOk);
    const CVemta& root = doc.Root();
    EXPECT_EQ(root.timestamp.time, "2026-12-01 08:00:00");
    EXPECT_GT(root.pingServers.GetCount(), 0);
    EXPECT_GT(root.downServers.GetCount(), 0);
    EXPECT_FALSE(root.avatar.PatchURL.empty());
    EXPECT_FALSE(root.hashString.value.empty());

    // The reader's category count must equal the raw count of "<category " in the file.
    EXPECT_EQ(static_cast<size_t>(root.gameList.categories.GetCount()),
              Occurrences(bytes, "<category "));
    size_t items = 0;
    bool top10 = false;
    bool gbkOnlyName = false;
    bool gameWithServers = false;
    for (int i = 0; i < root.gameList.categories.GetCount(); ++i) {
        CCategory c;
        // The loop keeps i below GetCount(), and GetAt must succeed for every such index.
        ASSERT_TRUE(root.gameList.categories.GetAt(i, c));
        items += static_cast<size_t>(c.items.GetCount());
        if (c.name == "TOP 10") {
            top10 = true;
            EXPECT_GE(c.items.GetCount(), 9);
        }
        gbkOnlyName = gbkOnlyName || c.name.find(Gbk("遊戲")) != std::string::npos;
        for (int j = 0; j < c.games.GetCount(); ++j) {
            CGame g;
            ASSERT_TRUE(c.games.GetAt(j, g));
            // At least one game must have both servers and a non-empty registentry URL.
            gameWithServers =
                gameWithServers || (g.servers.GetCount() > 0 && !g.registentry.url.empty());
        }
        for (int j = 0; j < c.items.GetCount(); ++j) {
            CWebLink w;
            ASSERT_TRUE(c.items.GetAt(j, w));
            EXPECT_EQ(w.weblink.rfind("http://127.0.0.1:8780/pages/", 0), 0u) << w.weblink;
        }
    }
    // The items summed over all categories must equal the raw count of "<Item " in the file.
    EXPECT_EQ(items, Occurrences(bytes, "<Item "));
    EXPECT_TRUE(top10);
    EXPECT_TRUE(gbkOnlyName);
    EXPECT_TRUE(gameWithServers);
}

}  // namespace
