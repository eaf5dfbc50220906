#include "xml/MarkupMSXML.h"

#include <fcntl.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>

#include "platform/FileSystem.h"
#include "platform/Text.h"
#include <vozudevuz/VozWin.h>

// The opaque types of the header are the parser's own; they are only ever converted back.
struct CMarkupMSXML::Node {};
struct CMarkupMSXML::Document {};

CComError::CComError(std::uint32_t resultCode)
    : std::runtime_error("XML parser call failed"), m_resultCode(resultCode) {}

namespace {

constexpr const char* kMessageNotRegistered = "MSXML not registered";
constexpr const char* kMessageCannotCreate = "Unable to create MSXML instance";

// Network access off; parse errors are results, not output; short texts stored inside their
// nodes, which saves an allocation for most attribute values and whitespace runs (such a tree
// must not be modified, and this layer never modifies a loaded document). Deliberately absent:
// entity substitution, external DTD loading, DTD default attributes and the "huge" limits.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

std::atomic<std::uint32_t> g_creationFailure{0};
std::atomic<unsigned> g_temporaryCounter{0};

void InitialiseParserOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        // Game lists declared GB2312 carry GBK-only characters; the strict GB2312 decoder
        // rejects them. Reading (and writing) "GB2312" as GBK, a superset, loads them. The
        // alias is process-wide, so it is registered here once, before any parse.
        xmlAddEncodingAlias("GBK", "GB2312");
    });
}

xmlNode* AsXml(CMarkupMSXML::Node* node) {
    return reinterpret_cast<xmlNode*>(node);
}

bool IsAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string_view View(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// True when the parser's zero-terminated text equals text byte for byte, without measuring it
// first (attribute look-ups compare every attribute of an element).
bool TextEquals(const xmlChar* z, std::string_view text) {
    size_t i = 0;
    for (; i < text.size(); ++i) {
        if (z[i] == 0 || z[i] != static_cast<unsigned char>(text[i])) {
            return false;
        }
    }
    return z[i] == 0;
}

// The name as the document writes it, "prefix:local" for a prefixed name, still in UTF-8.
std::string QualifiedName(const xmlChar* local, const xmlNs* ns) {
    std::string name;
    if (ns != nullptr && ns->prefix != nullptr) {
        name.append(View(ns->prefix)).push_back(':');
    }
    name.append(View(local));
    return name;
}

// Compares a parser name with an ANSI name: converted to ANSI, the parser's name must equal it
// byte for byte. Plain ASCII names, the usual case, are compared without converting.
bool NameEquals(const xmlChar* local, const xmlNs* ns, std::string_view ansi) {
    if (ns == nullptr || ns->prefix == nullptr) {
        std::string_view raw = View(local);
        if (IsAscii(raw)) {
            return raw == ansi;
        }
        return voz::Utf8ToAnsi(raw) == ansi;
    }
    return voz::Utf8ToAnsi(QualifiedName(local, ns)) == ansi;
}

struct XmlFreeDeleter {
    void operator()(void* p) const { xmlFree(p); }
};
using XmlString = std::unique_ptr<xmlChar, XmlFreeDeleter>;

struct ParserContextDeleter {
    void operator()(xmlParserCtxt* p) const { xmlFreeParserCtxt(p); }
};

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // Closes now and tells whether the close (which may report a delayed write error) worked.
    bool Close() {
        if (m_fd < 0) {
            return true;
        }
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc == 0;
    }

private:
    int m_fd;
};

// An entity declaration ends the parse and fails the document. Game lists have no use for
// entities, and both expansion bombs and references to outside files start with one.
void RefuseEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*,
                             xmlChar*) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    parser->wellFormed = 0;
    xmlStopParser(parser);
}

// Reads and parses the file at osPath (UTF-8). Null when it cannot be opened, is not a regular
// file or is not well-formed. Raises CComError when the parser cannot be set up.
xmlDoc* ReadDocument(const std::string& osPath) {
    // O_NONBLOCK keeps a named pipe from blocking the open; it is refused just below.
    FileDescriptor file(::open(osPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.Valid()) {
        return nullptr;
    }
    struct stat st;
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return nullptr;
    }
    std::unique_ptr<xmlParserCtxt, ParserContextDeleter> parser(xmlNewParserCtxt());
    if (!parser || parser->sax == nullptr) {
        throw CComError(kResultOutOfMemory);
    }
    parser->sax->entityDecl = RefuseEntityDeclaration;
    // The file is read through its descriptor, so the path is never taken for a URL.
    xmlDoc* doc = xmlCtxtReadFd(parser.get(), file.Get(), nullptr, nullptr, kParseOptions);
    if (doc != nullptr && !parser->wellFormed) {
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    return doc;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string DirectoryOf(const std::string& osPath) {
    size_t slash = osPath.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : osPath.substr(0, slash);
}

// Replaces the file at osPath with data: written under a fresh name in the same directory,
// flushed, then renamed over the target, so the target never holds a partial document. The
// temporary file is removed on every failure.
bool ReplaceFileAtomically(const std::string& osPath, const char* data, size_t size) {
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = osPath + ".tmp" + std::to_string(::getpid()) + "-" +
                    std::to_string(g_temporaryCounter.fetch_add(1));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return false;
        }
    }
    if (fd < 0) {
        return false;
    }
    FileDescriptor file(fd);
    struct stat target;
    bool ok = true;
    if (::stat(osPath.c_str(), &target) == 0 && S_ISREG(target.st_mode)) {
        // A replaced catalogue keeps its permissions.
        ok = ::fchmod(file.Get(), target.st_mode & 07777) == 0;
    }
    ok = ok && WriteAll(file.Get(), data, size) && ::fsync(file.Get()) == 0;
    ok = file.Close() && ok;
    ok = ok && ::rename(temporary.c_str(), osPath.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    // Make the rename itself durable. The new content is already in place, so a directory that
    // cannot be synced does not turn the save into a failure.
    FileDescriptor directory(
        ::open(DirectoryOf(osPath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Valid()) {
        (void)::fsync(directory.Get());
    }
    return true;
}

}  // namespace

CMarkupMSXML::CMarkupMSXML() {
    CreateDocument();
}

CMarkupMSXML::~CMarkupMSXML() {
    ReleaseDocument();
}

void CMarkupMSXML::FailDocumentCreationForTesting(std::uint32_t resultCode) {
    g_creationFailure.store(resultCode);
}

void CMarkupMSXML::ReleaseDocument() noexcept {
    m_child = nullptr;
    m_current = nullptr;
    m_parent = nullptr;
    if (m_document != nullptr) {
        xmlFreeDoc(reinterpret_cast<xmlDoc*>(m_document));
        m_document = nullptr;
    }
}

void CMarkupMSXML::CreateDocument() {
    ReleaseDocument();
    InitialiseParserOnce();
    std::uint32_t failure = g_creationFailure.load();
    xmlDoc* doc = nullptr;
    if (failure == 0) {
        doc = xmlNewDoc(BAD_CAST "1.0");
        if (doc == nullptr) {
            failure = kResultOutOfMemory;
        }
    }
    if (failure != 0) {
        vozwin::ShowMessageBox(
            failure == kResultClassNotRegistered ? kMessageNotRegistered : kMessageCannotCreate,
            nullptr);
        return;
    }
    m_document = reinterpret_cast<Document*>(doc);
    m_parent = reinterpret_cast<Node*>(doc);
}

bool CMarkupMSXML::Load(const std::string& path) {
    if (m_document == nullptr) {
        throw CComError(kResultPointer);
    }
    xmlDoc* loaded = ReadDocument(voz::OsPath(path));
    bool ok = loaded != nullptr;
    if (!ok) {
        // A failed load leaves an empty document, as a fresh object has.
        loaded = xmlNewDoc(BAD_CAST "1.0");
        if (loaded == nullptr) {
            throw CComError(kResultOutOfMemory);
        }
    }
    ReleaseDocument();
    m_document = reinterpret_cast<Document*>(loaded);
    m_parent = reinterpret_cast<Node*>(loaded);
    return ok;
}

bool CMarkupMSXML::Save(const std::string& path) const noexcept {
    try {
        if (m_document == nullptr) {
            return false;
        }
        xmlDoc* doc = reinterpret_cast<xmlDoc*>(m_document);
        // An empty document (a fresh object, or one after a failed load) is never written over
        // a catalogue.
        if (xmlDocGetRootElement(doc) == nullptr) {
            return false;
        }
        xmlChar* raw = nullptr;
        int size = 0;
        xmlDocDumpMemoryEnc(doc, &raw, &size, reinterpret_cast<const char*>(doc->encoding));
        XmlString text(raw);
        if (!text || size <= 0) {
            return false;
        }
        return ReplaceFileAtomically(voz::OsPath(path), reinterpret_cast<const char*>(text.get()),
                                     static_cast<size_t>(size));
    } catch (...) {
        return false;
    }
}

bool CMarkupMSXML::FindElement(const char* name) {
    const xmlNode* candidate;
    if (m_current != nullptr) {
        candidate = AsXml(m_current)->next;
    } else if (m_parent != nullptr) {
        candidate = AsXml(m_parent)->children;
    } else {
        throw CComError(kResultPointer);
    }
    const std::string_view wanted = name ? std::string_view(name) : std::string_view();
    for (; candidate != nullptr; candidate = candidate->next) {
        if (candidate->type != XML_ELEMENT_NODE) {
            continue;
        }
        if (wanted.empty() || NameEquals(candidate->name, candidate->ns, wanted)) {
            m_current = reinterpret_cast<Node*>(const_cast<xmlNode*>(candidate));
            m_parent = reinterpret_cast<Node*>(candidate->parent);
            m_child = nullptr;
            return true;
        }
    }
    return false;
}

bool CMarkupMSXML::EnterElement() {
    if (m_current == nullptr) {
        return false;
    }
    m_parent = m_current;
    m_current = m_child;
    m_child = nullptr;
    return true;
}

bool CMarkupMSXML::LeaveElement() {
    if (m_parent == nullptr) {
        throw CComError(kResultPointer);
    }
    xmlNode* grandparent = AsXml(m_parent)->parent;
    if (grandparent == nullptr) {
        return false;
    }
    m_child = m_current;
    m_current = m_parent;
    m_parent = reinterpret_cast<Node*>(grandparent);
    return true;
}

std::string CMarkupMSXML::GetElementName() const {
    if (m_current == nullptr) {
        return {};
    }
    const xmlNode* node = AsXml(m_current);
    if (node->ns == nullptr || node->ns->prefix == nullptr) {
        return voz::Utf8ToAnsi(View(node->name));
    }
    return voz::Utf8ToAnsi(QualifiedName(node->name, node->ns));
}

std::string CMarkupMSXML::GetAttribute(std::string_view name) const {
    if (m_current == nullptr) {
        return {};
    }
    const xmlNode* node = AsXml(m_current);
    // Attribute names are matched exactly in the parser's own encoding.
    std::string utf8Name;
    if (!IsAscii(name)) {
        utf8Name = voz::AnsiToUtf8(name);
        name = utf8Name;
    }
    for (const xmlAttr* attribute = node->properties; attribute != nullptr;
         attribute = attribute->next) {
        bool match = (attribute->ns == nullptr || attribute->ns->prefix == nullptr)
                         ? TextEquals(attribute->name, name)
                         : QualifiedName(attribute->name, attribute->ns) == name;
        if (!match) {
            continue;
        }
        const xmlNode* value = attribute->children;
        if (value == nullptr) {
            return {};
        }
        // A parsed attribute value is one text node; anything else is flattened by the parser.
        if (value->next == nullptr && value->type == XML_TEXT_NODE) {
            return voz::Utf8ToAnsi(View(value->content));
        }
        XmlString flat(xmlNodeListGetString(node->doc, value, 1));
        return voz::Utf8ToAnsi(View(flat.get()));
    }
    return {};
}
