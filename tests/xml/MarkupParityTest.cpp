// The compact document against libxml2's own tree of the same bytes (TreeReference.h): the same
// documents are refused, and the accepted ones read the same elements, names and values. The
// cases are the places where the compact document had to do what the tree builder does: value
// references decoded a second time, attributes defaulted from the DTD, the text length limit
// that only the tree builder enforces, names with prefixes, the encodings.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Text.h"
#include "xml/MarkupMSXML.h"
#include "support/Files.h"
#include "support/TempFiles.h"
#include "xml/TreeReference.h"

namespace {

using voztest::TempFile;

enum class Expect { kAccepted, kRefused };

struct ParityCase {
    const char* name;
    std::string bytes;
    Expect expect;
};

// Loads bytes through the cursor and through the reference and checks that both accept or both
// refuse (as expected), and that an accepted document reads the same.
void CheckParity(const ParityCase& c) {
    SCOPED_TRACE(c.name);
    TempFile file(c.bytes);
    const auto reference = voztest::ReadReference(file.Path());
    EXPECT_EQ(reference.has_value(), c.expect == Expect::kAccepted) << "the reference disagrees";
    CMarkupMSXML doc;
    const bool loaded = doc.Load(file.Path());
    ASSERT_EQ(loaded, reference.has_value());
    if (!loaded) {
        EXPECT_FALSE(doc.FindElement());
        return;
    }
    EXPECT_EQ(voztest::CompareWithReference(doc, *reference), "");
}

std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += "<a>";
    }
    for (int i = 0; i < depth; ++i) {
        text += "</a>";
    }
    return text;
}

TEST(MarkupParity, AttributeValuesReadAsTheTreeReadsThem) {
    const ParityCase cases[] = {
        // '&' reaches the builder as "&#38;" inside a rewritten value and is decoded once more:
        // once, not twice.
        {"references",
         "<r a='x&amp;y' b='&#38;#38;' c='&amp;lt;' d='&#60;&#x3E;' e='&lt;&gt;&quot;&apos;'"
         " f='&amp;amp;&#38;' g='line1&#10;line2' h='tab\tand\nnewline'/>",
         Expect::kAccepted},
        {"character references beyond GBK become one question mark each",
         "<r a='x&#x1F600;y&#x4E2D;' b='\xF0\x9F\x98\x80' c='&#128;'/>", Expect::kAccepted},
        {"normalised by an attribute list declaration",
         "<!DOCTYPE r [<!ATTLIST r t NMTOKENS #IMPLIED u CDATA #IMPLIED>]>"
         "<r t='  a   b  ' u='  a   b  '/>",
         Expect::kAccepted},
        {"defaults from the DTD are left out",
         "<!DOCTYPE r [<!ATTLIST e d CDATA 'def' f CDATA #FIXED 'fx' p:q CDATA 'pq'>]>"
         "<r xmlns:p='urn:p'><e/><e d='own'/><e p:q='mine'/></r>",
         Expect::kAccepted},
        {"a namespace declared by default",
         "<!DOCTYPE r [<!ATTLIST r xmlns:p CDATA 'urn:p'>]><r><p:e p:a='1' b='2'/></r>",
         Expect::kAccepted},
        {"prefixes declared, undeclared and default",
         "<r xmlns='urn:d' xmlns:p='urn:p'><p:a p:x='1' y='2' xml:lang='zh'/><q:b q:z='3'/>"
         "<c xmlns:p='urn:other' p:x='4'/></r>",
         Expect::kAccepted},
        {"one name through two prefixes", "<r xmlns:p='u' xmlns:q='u'><e p:a='1' q:a='2'/></r>",
         Expect::kAccepted},
        {"repeated IDs are only invalid",
         "<!DOCTYPE r [<!ATTLIST e id ID #IMPLIED>]><r><e id='x'/><e id='x' xml:id='1'/></r>",
         Expect::kAccepted},
        {"an undeclared entity with an external subset is only a warning",
         "<!DOCTYPE r SYSTEM 'none.dtd'><r a='x&u;y'>t&u;t<e b='&u;'/></r>", Expect::kAccepted},
        {"an undeclared entity without a DTD", "<r a='&u;'/>", Expect::kRefused},
        {"a raw '<' in a value", "<r a='x<y'/>", Expect::kRefused},
        {"a repeated attribute", "<r a='1' a='2'/>", Expect::kRefused},
    };
    for (const auto& c : cases) {
        CheckParity(c);
    }
}

TEST(MarkupParity, DocumentStructureAndLimitsAsTheTree) {
    const std::string longName(50001, 'n');
    const ParityCase cases[] = {
        {"other nodes everywhere",
         "<?xml version='1.0'?><!--a--><?pi x?><!DOCTYPE r><r>t<!--c--><![CDATA[<x/>]]>"
         "<?p?>&#65;<e/>u</r><!--z--><?q?>",
         Expect::kAccepted},
        {"257 levels", Nested(257), Expect::kAccepted},
        {"258 levels", Nested(258), Expect::kRefused},
        {"a zero byte after the document element", std::string("<r a='1'/>\0junk<", 16),
         Expect::kAccepted},
        {"text after the document element", "<r/>junk", Expect::kRefused},
        {"an element name of 50,001 bytes", "<" + longName + "/>", Expect::kRefused},
        {"an attribute declared with a name that is not namespace-compliant",
         "<!DOCTYPE r [<!ATTLIST r xmlns:0 CDATA 'urn:p'>]><r/>", Expect::kRefused},
        {"an empty file", "", Expect::kRefused},
        {"truncated", "<r><a b='1'/>", Expect::kRefused},
    };
    for (const auto& c : cases) {
        CheckParity(c);
    }
}

// The tree builder refuses a run of text longer than 10,000,000 bytes (the run is whatever text
// and character references follow each other with no other node in between); the parser
// itself has no such limit, so the compact document has to keep the same count.
TEST(MarkupParity, TextRunsOverTheLimitAreRefusedAsByTheTree) {
    constexpr size_t kLimit = 10000000;
    const std::string half(kLimit / 2 + 10, 'x');
    const ParityCase cases[] = {
        {"exactly at the limit", "<r>" + std::string(kLimit, 'x') + "</r>", Expect::kAccepted},
        {"one byte over", "<r>" + std::string(kLimit + 1, 'x') + "</r>", Expect::kRefused},
        {"two halves joined by a character reference", "<r>" + half + "&#65;" + half + "</r>",
         Expect::kRefused},
        {"two halves apart by a comment", "<r>" + half + "<!---->" + half + "</r>",
         Expect::kAccepted},
        {"two halves apart by an element", "<r>" + half + "<e/>" + half + "</r>",
         Expect::kAccepted},
        {"two halves apart by CDATA", "<r>" + half + "<![CDATA[c]]>" + half + "</r>",
         Expect::kAccepted},
        {"two halves in different elements", "<r><a>" + half + "</a><b>" + half + "</b></r>",
         Expect::kAccepted},
    };
    for (const auto& c : cases) {
        CheckParity(c);
    }
}

TEST(MarkupParity, EncodingsAsTheTree) {
    // <r a='中'/> in UTF-16LE with its byte order mark.
    static const char kUtf16[] = "\xFF\xFE<\0r\0 \0a\0=\0'\0\x2D\x4E'\0/\0>\0";
    const std::string gbk = voz::Utf8ToAnsi("網絡遊戲");
    const ParityCase cases[] = {
        {"Latin-1", "<?xml version='1.0' encoding='ISO-8859-1'?><r a='caf\xE9'/>",
         Expect::kAccepted},
        {"UTF-16 with its mark", std::string(kUtf16, sizeof kUtf16 - 1), Expect::kAccepted},
        {"a UTF-8 mark under a GB2312 declaration",
         "\xEF\xBB\xBF<?xml version='1.0' encoding='gb2312'?><r a='" + gbk + "'/>",
         Expect::kAccepted},
        {"GBK bytes with no declaration", "<r a='" + gbk + "'/>", Expect::kRefused},
        {"a GBK lead byte cut off at the end of a value",
         "<?xml version='1.0' encoding='GBK'?><r a='\xCD'/>", Expect::kRefused},
        {"an unknown encoding", "<?xml version='1.0' encoding='x-nonesuch'?><r/>",
         Expect::kRefused},
    };
    for (const auto& c : cases) {
        CheckParity(c);
    }
}

TEST(MarkupParity, EntitiesWithANotationAreRefusedToo) {
    // They come through a declaration event of their own; they are entity declarations all the
    // same.
    CheckParity({"unparsed entity",
                 "<!DOCTYPE r [<!NOTATION n SYSTEM 'x'><!ENTITY e SYSTEM 'f' NDATA n>"
                 "<!ATTLIST r a ENTITY #IMPLIED>]><r a='e'/>",
                 Expect::kRefused});
}

}  // namespace
