#pragma once

// The reference for the XML cursor's compact document: libxml2's own tree of the same file,
// read with the parse options and the entity-declaration refusal the cursor uses, and read out
// the way a cursor over that tree reads it (names as the document writes them, "prefix:local",
// converted to GBK; an attribute found by its exact UTF-8 name, its value flattened and
// converted to GBK). CompareWithReference walks a loaded CMarkupMSXML and the reference side
// by side and describes the first difference. Used by the unit tests and the parity fuzzer.

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Text.h"
#include "xml/MarkupMSXML.h"

namespace voztest {

struct ReferenceElement {
    std::string name;  // GBK
    // In document order: the UTF-8 name and the GBK value.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<ReferenceElement> children;
};

struct ReferenceDocument {
    std::vector<ReferenceElement> elements;  // the document node's element children
    // Attribute names declared in the internal subset (attribute list declarations), UTF-8:
    // names that must not show up where the document does not write them.
    std::vector<std::string> declaredAttributes;
};

namespace reference_detail {

inline std::string QualifiedName(const xmlChar* local, const xmlNs* ns) {
    std::string name;
    if (ns != nullptr && ns->prefix != nullptr) {
        name.append(reinterpret_cast<const char*>(ns->prefix)).push_back(':');
    }
    name.append(reinterpret_cast<const char*>(local));
    return name;
}

inline void RefuseEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*,
                                    const xmlChar*, xmlChar*) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    parser->wellFormed = 0;
    xmlStopParser(parser);
}

inline void RefuseUnparsedEntityDeclaration(void* context, const xmlChar*, const xmlChar*,
                                            const xmlChar*, const xmlChar*) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    parser->wellFormed = 0;
    xmlStopParser(parser);
}

// The value as a cursor over the tree reads it: one text child as it is, anything else
// flattened by the library.
inline std::string AttributeValue(const xmlAttr* attribute) {
    const xmlNode* value = attribute->children;
    if (value == nullptr) {
        return {};
    }
    if (value->next == nullptr && value->type == XML_TEXT_NODE) {
        return voz::Utf8ToAnsi(value->content ? reinterpret_cast<const char*>(value->content) : "");
    }
    xmlChar* flat = xmlNodeListGetString(attribute->doc, value, 1);
    std::string text = flat ? reinterpret_cast<const char*>(flat) : "";
    xmlFree(flat);
    return voz::Utf8ToAnsi(text);
}

inline void CollectElements(const xmlNode* first, std::vector<ReferenceElement>& out) {
    for (const xmlNode* node = first; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) {
            continue;
        }
        ReferenceElement element;
        element.name = voz::Utf8ToAnsi(QualifiedName(node->name, node->ns));
        for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
            element.attributes.emplace_back(QualifiedName(a->name, a->ns), AttributeValue(a));
        }
        CollectElements(node->children, element.children);
        out.push_back(std::move(element));
    }
}

}  // namespace reference_detail

namespace reference_detail {

struct DocDeleter {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using TreeDocument = std::unique_ptr<xmlDoc, DocDeleter>;

// libxml2's tree of the file at path (UTF-8), read from a file descriptor as the cursor read
// files before it kept a compact document; null when libxml2 refuses it. (The descriptor
// matters: from memory the parser hands over text in other pieces, and the tree builder's text
// length limit, counted per piece, then refuses other documents.)
inline TreeDocument ReadTree(const std::string& path) {
    // The same one-time set-up as the cursor's (GB2312 read as GBK).
    { CMarkupMSXML initialise; }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    xmlParserCtxt* parser = xmlNewParserCtxt();
    if (parser == nullptr) {
        ::close(fd);
        return nullptr;
    }
    parser->sax->entityDecl = RefuseEntityDeclaration;
    parser->sax->unparsedEntityDecl = RefuseUnparsedEntityDeclaration;
    TreeDocument doc(xmlCtxtReadFd(
        parser, fd, nullptr, nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT));
    ::close(fd);
    const bool wellFormed = parser->wellFormed != 0;
    xmlFreeParserCtxt(parser);
    if (!wellFormed) {
        doc.reset();
    }
    return doc;
}

}  // namespace reference_detail

// The tree of the file at path read out as plain elements; nullopt when libxml2 refuses it.
inline std::optional<ReferenceDocument> ReadReference(const std::string& path) {
    const reference_detail::TreeDocument doc = reference_detail::ReadTree(path);
    if (doc == nullptr) {
        return std::nullopt;
    }
    ReferenceDocument result;
    reference_detail::CollectElements(doc->children, result.elements);
    if (doc->intSubset != nullptr) {
        for (const xmlNode* n = doc->intSubset->children; n != nullptr; n = n->next) {
            if (n->type == XML_ATTRIBUTE_DECL) {
                const auto* declaration = reinterpret_cast<const xmlAttribute*>(n);
                std::string name;
                if (declaration->prefix != nullptr) {
                    name.append(reinterpret_cast<const char*>(declaration->prefix)).push_back(':');
                }
                name.append(reinterpret_cast<const char*>(declaration->name));
                result.declaredAttributes.push_back(std::move(name));
            }
        }
    }
    return result;
}

// What writing libxml2's tree of the file at path in its declared encoding gives; nullopt when
// libxml2 refuses the file.
inline std::optional<std::string> ReferenceSave(const std::string& path) {
    const reference_detail::TreeDocument doc = reference_detail::ReadTree(path);
    if (doc == nullptr) {
        return std::nullopt;
    }
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc.get(), &text, &size, reinterpret_cast<const char*>(doc->encoding));
    std::string bytes(reinterpret_cast<const char*>(text), text ? static_cast<size_t>(size) : 0);
    xmlFree(text);
    return bytes;
}

namespace reference_detail {

// What the cursor's GetAttribute(ansiName) must return for element: the first attribute whose
// UTF-8 name equals the name converted from ANSI.
inline std::string ExpectedAttribute(const ReferenceElement& element, const std::string& ansiName) {
    const std::string utf8 = voz::AnsiToUtf8(ansiName);
    for (const auto& [name, value] : element.attributes) {
        if (name == utf8) {
            return value;
        }
    }
    return {};
}

// Compares the elements below the cursor's parent position with expected; the cursor is at the
// start of that level (no current element). Appends the first difference to difference.
inline bool CompareLevel(CMarkupMSXML& doc, const std::vector<ReferenceElement>& expected,
                         const std::vector<std::string>& extraNames, const std::string& where,
                         std::string& difference) {
    for (size_t i = 0; i < expected.size(); ++i) {
        const ReferenceElement& element = expected[i];
        const std::string here = where + "/" + std::to_string(i);
        if (!doc.FindElement()) {
            difference = here + ": element " + element.name + " missing";
            return false;
        }
        if (doc.GetElementName() != element.name) {
            difference = here + ": name " + doc.GetElementName() + ", expected " + element.name;
            return false;
        }
        std::vector<std::string> names = extraNames;
        for (const auto& attribute : element.attributes) {
            names.push_back(voz::Utf8ToAnsi(attribute.first));
        }
        for (const std::string& name : names) {
            const std::string got = doc.GetAttribute(name);
            const std::string want = ExpectedAttribute(element, name);
            if (got != want) {
                difference = here + " " + element.name + ": attribute " + name + " is \"" + got +
                             "\", expected \"" + want + "\"";
                return false;
            }
        }
        if (!doc.EnterElement()) {
            difference = here + ": cannot enter";
            return false;
        }
        if (!CompareLevel(doc, element.children, extraNames, here, difference)) {
            return false;
        }
        if (!doc.LeaveElement() || doc.GetElementName() != element.name) {
            difference = here + ": leaving does not return to " + element.name;
            return false;
        }
    }
    if (doc.FindElement()) {
        difference = where + ": extra element " + doc.GetElementName();
        return false;
    }
    return true;
}

}  // namespace reference_detail

// Walks doc (just loaded: cursor at the top) and reference side by side. Empty when they hold
// the same elements, names and attribute values (every attribute the reference has, every
// declared attribute name and a few common names are looked up on every element); otherwise
// a description of the first difference. The cursor ends somewhere inside the document.
inline std::string CompareWithReference(CMarkupMSXML& doc, const ReferenceDocument& reference) {
    std::vector<std::string> extraNames = {"a", "id", "xml:id", "xmlns", "xmlns:p", "xml:lang"};
    for (const std::string& name : reference.declaredAttributes) {
        extraNames.push_back(voz::Utf8ToAnsi(name));
    }
    std::sort(extraNames.begin(), extraNames.end());
    extraNames.erase(std::unique(extraNames.begin(), extraNames.end()), extraNames.end());
    std::string difference;
    reference_detail::CompareLevel(doc, reference.elements, extraNames, "", difference);
    return difference;
}

}  // namespace voztest
