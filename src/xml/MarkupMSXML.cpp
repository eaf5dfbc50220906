#include "xml/MarkupMSXML.h"

#include <fcntl.h>
#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <vozudevuz/VozWin.h>
#include "platform/FileSystem.h"
#include "platform/Text.h"

CComError::CComError(std::uint32_t resultCode)
    : std::runtime_error("XML parser call failed"), resultCode_(resultCode) {}

namespace {

constexpr const char* kMessageNotRegistered = "MSXML not registered";
constexpr const char* kMessageCannotCreate = "Unable to create MSXML instance";

// Network access off; parse errors are results, not output; short texts stored inside their
// nodes (this only matters to the tree that Save builds). Deliberately absent: entity
// substitution, external DTD loading, DTD default attributes and the "huge" limits. The compact
// document is built from the same parser with the same options, so it refuses exactly what a
// tree of the file would refuse.
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT;

// Bytes read from the file at a time. The parser asks for about 4 KB per call; reading ahead in
// larger blocks saves system calls, and the stop flag is still looked at on every call.
constexpr size_t kReadBlock = 64 * 1024;

// The largest index or offset the compact document stores (32 bits; the all-ones value marks
// "none").
constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr size_t kMaxStored = kNone - 1;

std::atomic<std::uint32_t> g_creationFailure{0};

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

bool IsAscii(std::string_view text) {
    const char* p = text.data();
    size_t n = text.size();
    // Eight bytes at a time: most attribute values (numbers, addresses) are plain ASCII.
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if ((word & kHighBits) != 0) {
            return false;
        }
    }
    for (; n > 0; ++p, --n) {
        if (static_cast<unsigned char>(*p) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::string_view View(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

struct XmlFreeDeleter {
    void operator()(void* p) const { xmlFree(p); }
};
using XmlString = std::unique_ptr<xmlChar, XmlFreeDeleter>;

struct XmlNodeListDeleter {
    void operator()(xmlNode* p) const { xmlFreeNodeList(p); }
};
using XmlNodeList = std::unique_ptr<xmlNode, XmlNodeListDeleter>;

struct XmlDocDeleter {
    void operator()(xmlDoc* p) const { xmlFreeDoc(p); }
};
using XmlDocument = std::unique_ptr<xmlDoc, XmlDocDeleter>;

struct ParserContextDeleter {
    void operator()(xmlParserCtxt* p) const { xmlFreeParserCtxt(p); }
};
using ParserContext = std::unique_ptr<xmlParserCtxt, ParserContextDeleter>;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) {
            Close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Closes now and tells whether the close (which may report a delayed write error) worked.
    bool Close() {
        if (fd_ < 0) {
            return true;
        }
        int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0;
    }

private:
    int fd_;
};

// A growable array of plain values on malloc and realloc. Large blocks grow and shrink in place
// (the allocator moves their pages instead of copying them), so the arrays of a big document are
// never held twice during the load, as a vector's grow-by-copy would hold them.
template <typename T>
class PodArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    PodArray() = default;
    ~PodArray() { std::free(data_); }
    PodArray(const PodArray&) = delete;
    PodArray& operator=(const PodArray&) = delete;

    size_t Size() const { return size_; }
    const T& operator[](size_t i) const { return data_[i]; }
    T& operator[](size_t i) { return data_[i]; }
    const T* Data() const { return data_; }

    // Throws std::bad_alloc when the array cannot grow.
    void Append(const T& value) {
        if (size_ == capacity_) {
            Reserve(size_ + 1);
        }
        data_[size_++] = value;
    }

    // Adds count values, left for the caller to write, and returns the first of them.
    T* Extend(size_t count) {
        if (capacity_ - size_ < count) {
            Reserve(size_ + count);
        }
        T* added = data_ + size_;
        size_ += count;
        return added;
    }

    // Gives the growth slack back; a failure to shrink keeps the larger block.
    void ShrinkToFit() noexcept {
        if (size_ == capacity_) {
            return;
        }
        if (size_ == 0) {
            std::free(data_);
            data_ = nullptr;
            capacity_ = 0;
            return;
        }
        if (void* smaller = std::realloc(data_, size_ * sizeof(T))) {
            data_ = static_cast<T*>(smaller);
            capacity_ = size_;
        }
    }

private:
    static constexpr size_t kMinimumCapacity = 256 / sizeof(T) + 1;

    void Reserve(size_t needed) {
        if (needed > std::numeric_limits<size_t>::max() / sizeof(T) / 2) {
            throw std::bad_alloc();
        }
        const size_t capacity = std::max({needed, capacity_ * 2, kMinimumCapacity});
        void* grown = std::realloc(data_, capacity * sizeof(T));
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        data_ = static_cast<T*>(grown);
        capacity_ = capacity;
    }

    T* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// A 64-bit fingerprint of a byte stream, the same however the stream is cut into pieces. It
// tells Save whether the loaded file still holds the bytes that were parsed; it guards against
// accidental change, not against an adversary (who could equally change the document before
// the load).
class ContentHash {
public:
    void Add(const char* data, size_t size) {
        length_ += size;
        while (size > 0 && pendingSize_ > 0) {
            pending_[pendingSize_++] = static_cast<unsigned char>(*data++);
            --size;
            if (pendingSize_ == 8) {
                Mix(Word(pending_));
                pendingSize_ = 0;
            }
        }
        for (; size >= 8; data += 8, size -= 8) {
            Mix(Word(reinterpret_cast<const unsigned char*>(data)));
        }
        for (; size > 0; --size) {
            pending_[pendingSize_++] = static_cast<unsigned char>(*data++);
        }
    }

    std::uint64_t Value() const {
        std::uint64_t state = state_;
        std::uint64_t tail = 0;
        std::memcpy(&tail, pending_, pendingSize_);
        state = Step(state, tail);
        return Step(state, length_);
    }

    std::uint64_t Length() const { return length_; }

private:
    static std::uint64_t Word(const unsigned char* bytes) {
        std::uint64_t word;
        std::memcpy(&word, bytes, 8);
        return word;
    }
    static std::uint64_t Step(std::uint64_t state, std::uint64_t word) {
        state = (state ^ word) * 0x9E3779B97F4A7C15ULL;
        return state ^ (state >> 29);
    }
    void Mix(std::uint64_t word) { state_ = Step(state_, word); }

    std::uint64_t state_ = 0x243F6A8885A308D3ULL;
    std::uint64_t length_ = 0;
    unsigned char pending_[8] = {};
    size_t pendingSize_ = 0;
};

// One element of the compact document. Its attributes are those from firstAttribute up to the
// next element's firstAttribute (elements and attributes are both stored in document order).
struct ElementRecord {
    std::uint32_t name;
    std::uint32_t parent;
    std::uint32_t firstChild;
    std::uint32_t nextSibling;
    std::uint32_t firstAttribute;
};

// One attribute: its value runs from valueOffset to the next attribute's valueOffset in the
// text buffer.
struct AttributeRecord {
    std::uint32_t name;
    std::uint32_t valueOffset;
};

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Every distinct element and attribute name once, as the document writes it ("prefix:local")
// in the parser's UTF-8, with its ANSI form.
class NameTable {
public:
    std::uint32_t Intern(std::string_view utf8) {
        auto found = ids_.find(utf8);
        if (found != ids_.end()) {
            return found->second;
        }
        if (ansi_.size() >= kMaxStored) {
            throw std::bad_alloc();
        }
        const auto id = static_cast<std::uint32_t>(ansi_.size());
        ansi_.reserve(ansi_.size() + 1);
        utf8_.reserve(utf8_.size() + 1);
        auto added = ids_.emplace(std::string(utf8), id).first;
        ansi_.push_back(voz::Utf8ToAnsi(utf8));
        // The map's keys stay where they are for the map's life.
        utf8_.push_back(added->first);
        return id;
    }

    // The name's id, or kNone when no element or attribute has that name.
    std::uint32_t Find(std::string_view utf8) const {
        auto found = ids_.find(utf8);
        return found == ids_.end() ? kNone : found->second;
    }

    // Find for callers that ask for the same few names over and over (a reader of the document
    // looks up each attribute of each element by name), remembered by the address of the text
    // asked for. A remembered answer is only used after comparing the text with the name, so a
    // caller's buffer that now holds another name gets the right answer.
    std::uint32_t FindRepeated(std::string_view utf8) const {
        const auto key = reinterpret_cast<std::uintptr_t>(utf8.data()) * 0x9E3779B97F4A7C15ULL;
        Remembered& slot = remembered_[(key >> 32) % kRememberedNames];
        if (slot.data == utf8.data() && slot.id != kNone && utf8_[slot.id] == utf8) {
            return slot.id;
        }
        const std::uint32_t id = Find(utf8);
        if (id != kNone) {
            slot = {utf8.data(), id};
        }
        return id;
    }

    const std::string& Ansi(std::uint32_t id) const { return ansi_[id]; }

    void ShrinkToFit() {
        ansi_.shrink_to_fit();
        utf8_.shrink_to_fit();
    }

private:
    struct Remembered {
        const char* data = nullptr;
        std::uint32_t id = kNone;
    };
    static constexpr size_t kRememberedNames = 64;

    std::vector<std::string> ansi_;
    std::vector<std::string_view> utf8_;
    std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> ids_;
    mutable std::array<Remembered, kRememberedNames> remembered_{};
};

// The refusal of entity declarations, installed on every parser context of this layer. An entity
// declaration ends the parse and fails the document: game lists have no use for entities, and
// both expansion bombs and references to outside files start with one.
void RefuseDeclaration(xmlParserCtxt* parser) {
    parser->wellFormed = 0;
    xmlStopParser(parser);
}

void RefuseEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*,
                             xmlChar*) {
    RefuseDeclaration(static_cast<xmlParserCtxt*>(context));
}

// Entities with a notation (NDATA) are declared through their own event.
void RefuseUnparsedEntityDeclaration(void* context, const xmlChar*, const xmlChar*, const xmlChar*,
                                     const xmlChar*) {
    RefuseDeclaration(static_cast<xmlParserCtxt*>(context));
}

void InstallEntityRefusal(xmlSAXHandler& handler) {
    handler.entityDecl = RefuseEntityDeclaration;
    handler.unparsedEntityDecl = RefuseUnparsedEntityDeclaration;
}

// Opens the file at osPath for reading. Invalid when it cannot be opened or is not a regular
// file.
FileDescriptor OpenRegularFile(const std::string& osPath) {
    // O_NONBLOCK keeps a named pipe from blocking the open; it is refused just below.
    FileDescriptor file(::open(osPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.Valid()) {
        return file;
    }
    struct stat st;
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return FileDescriptor();
    }
    return file;
}

}  // namespace

// The compact document. Element 0 is the document node; it has no name and no attributes.
struct CMarkupMSXML::Document {
    Document() { elements.Append({kNone, kNone, kNone, kNone, 0}); }

    size_t AttributesEnd(std::uint32_t element) const {
        return element + 1 < elements.Size() ? elements[element + 1].firstAttribute
                                             : attributes.Size();
    }
    size_t ValueEnd(size_t attribute) const {
        return attribute + 1 < attributes.Size() ? attributes[attribute + 1].valueOffset
                                                 : text.Size();
    }
    std::string_view Value(size_t attribute) const {
        const size_t begin = attributes[attribute].valueOffset;
        return std::string_view(text.Data() + begin, ValueEnd(attribute) - begin);
    }

    PodArray<ElementRecord> elements;
    PodArray<AttributeRecord> attributes;
    // Every attribute value in ANSI, back to back.
    PodArray<char> text;
    NameTable names;

    // The file the document was read from, kept open for Save, with the number and the
    // fingerprint of the bytes the parser read from it.
    FileDescriptor source;
    std::uint64_t parsedLength = 0;
    std::uint64_t parsedHash = 0;
};

namespace {

using Document = CMarkupMSXML::Document;

// Feeds a file to the parser from its start, fingerprinting what it hands over. Each call
// returns as many bytes as read() on the file would (the whole request unless the file ends), so
// the parser sees its input in the same pieces as when it reads a file descriptor itself. That
// matters: the tree builder checks its text length limit only when a piece of text is added to
// a text node it already has, so the pieces decide which documents it refuses (from memory, in
// one piece, it lets longer texts through). Reads from the file in larger blocks to save system
// calls. Once the stop flag is set it reports a read error, which ends the parse.
class SourceReader {
public:
    SourceReader(int fd, const std::atomic<bool>* stop) : fd_(fd), stop_(stop) {}

    static int Read(void* context, char* buffer, int length) {
        return static_cast<SourceReader*>(context)->ReadSome(buffer, length);
    }

    bool Stopped() const { return stopped_; }
    bool Failed() const { return failed_; }
    const ContentHash& Hash() const { return hash_; }

private:
    int ReadSome(char* buffer, int length) {
        if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
            stopped_ = true;
            return -1;
        }
        size_t done = 0;
        while (done < static_cast<size_t>(std::max(length, 0))) {
            if (next_ == end_ && !Refill()) {
                if (failed_) {
                    return -1;
                }
                break;  // the end of the file
            }
            const size_t count = std::min(static_cast<size_t>(length) - done, end_ - next_);
            std::memcpy(buffer + done, block_.get() + next_, count);
            next_ += count;
            done += count;
        }
        hash_.Add(buffer, done);
        return static_cast<int>(done);
    }

    // False at the end of the file or on a read error (failed_).
    bool Refill() {
        if (!block_) {
            block_.reset(new (std::nothrow) char[kReadBlock]);
            if (!block_) {
                failed_ = true;
                return false;
            }
        }
        for (;;) {
            const ssize_t n = ::pread(fd_, block_.get(), kReadBlock, static_cast<off_t>(offset_));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                failed_ = true;
                return false;
            }
            offset_ += static_cast<std::uint64_t>(n);
            next_ = 0;
            end_ = static_cast<size_t>(n);
            return n > 0;
        }
    }

    int fd_;
    const std::atomic<bool>* stop_;
    std::unique_ptr<char[]> block_;
    std::uint64_t offset_ = 0;
    size_t next_ = 0;
    size_t end_ = 0;
    ContentHash hash_;
    bool stopped_ = false;
    bool failed_ = false;
};

// Builds the compact document from the parser's events.
//
// Besides recording elements and attributes it keeps the one piece of bookkeeping through which
// the tree builder can refuse a document that the parser itself accepts: a run of text (text and
// character references with nothing else in between) longer than the parser's text limit. The
// tree builder stops the parse there in the way it stops on an allocation failure; so does this
// builder, so that a document is refused by both or by neither.
class DocumentBuilder {
public:
    DocumentBuilder(Document& document, xmlParserCtxt* parser, const std::atomic<bool>* stop)
        : document_(document), parser_(parser), stop_(stop) {
        open_.push_back({0, kNone});
    }

    // Routes the parser's content events to this builder. Everything else stays with the tree
    // builder's own handlers: the document node and the DTD are built as for a tree (they are
    // small), because those handlers can themselves end the parse (an attribute declared with a
    // name that is not namespace-compliant is a fatal error there), and entities are looked up
    // in them. Characters also serve as ignorable white space, as in the tree builder, so that
    // the parser takes the same paths.
    void Install(xmlSAXHandler& handler) {
        xmlSAXVersion(&handler, 2);
        handler.startElementNs = &DocumentBuilder::OnStartElement;
        handler.endElementNs = &DocumentBuilder::OnEndElement;
        handler.characters = &DocumentBuilder::OnCharacters;
        handler.ignorableWhitespace = &DocumentBuilder::OnCharacters;
        handler.cdataBlock = &DocumentBuilder::OnCharacterData;
        handler.comment = &DocumentBuilder::OnComment;
        handler.processingInstruction = &DocumentBuilder::OnProcessingInstruction;
        handler.reference = &DocumentBuilder::OnReference;
        InstallEntityRefusal(handler);
        parser_->_private = this;
    }

    bool Failed() const { return failed_; }
    bool Stopped() const { return stopped_; }

    void Finish() {
        document_.elements.ShrinkToFit();
        document_.attributes.ShrinkToFit();
        document_.text.ShrinkToFit();
        document_.names.ShrinkToFit();
    }

private:
    struct OpenElement {
        std::uint32_t element;
        std::uint32_t lastChild;
    };
    // Names already interned, by the parser's own (dictionary) name pointers: the common case
    // costs no hashing of text.
    struct CachedName {
        const xmlChar* local;
        const xmlChar* prefix;
        std::uint32_t id;
    };
    static constexpr size_t kNameCacheSize = 256;

    static DocumentBuilder& From(void* context) {
        return *static_cast<DocumentBuilder*>(static_cast<xmlParserCtxt*>(context)->_private);
    }

    // An exception must not cross the parser's C frames: it ends the parse as a failure.
    template <typename Fn>
    static void Guarded(void* context, Fn&& fn) {
        DocumentBuilder& builder = From(context);
        try {
            fn(builder);
        } catch (...) {
            builder.Fail();
        }
    }

    static void OnStartElement(void* context, const xmlChar* local, const xmlChar* prefix,
                               const xmlChar*, int, const xmlChar**, int attributeCount,
                               int defaultedCount, const xmlChar** attributes) {
        Guarded(context, [&](DocumentBuilder& b) {
            b.StartElement(local, prefix, attributeCount, defaultedCount, attributes);
        });
    }
    static void OnEndElement(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
        From(context).EndElement();
    }
    static void OnCharacters(void* context, const xmlChar*, int length) {
        From(context).Characters(length);
    }
    static void OnCharacterData(void* context, const xmlChar*, int) { From(context).EndTextRun(); }
    static void OnComment(void* context, const xmlChar*) { From(context).EndTextRun(); }
    static void OnProcessingInstruction(void* context, const xmlChar*, const xmlChar*) {
        From(context).EndTextRun();
    }
    static void OnReference(void* context, const xmlChar*) { From(context).EndTextRun(); }

    void Fail() {
        failed_ = true;
        xmlStopParser(parser_);
    }

    void StartElement(const xmlChar* local, const xmlChar* prefix, int attributeCount,
                      int defaultedCount, const xmlChar** attributes) {
        if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
            stopped_ = true;
            xmlStopParser(parser_);
            return;
        }
        inTextRun_ = false;
        Document& d = document_;
        if (d.elements.Size() > kMaxStored) {
            throw std::bad_alloc();
        }
        const auto index = static_cast<std::uint32_t>(d.elements.Size());
        OpenElement& parent = open_.back();
        d.elements.Append({NameId(local, prefix), parent.element, kNone, kNone,
                           static_cast<std::uint32_t>(d.attributes.Size())});
        if (parent.lastChild == kNone) {
            d.elements[parent.element].firstChild = index;
        } else {
            d.elements[parent.lastChild].nextSibling = index;
        }
        parent.lastChild = index;
        open_.push_back({index, kNone});

        // Defaulted attributes (from the DTD's attribute list declarations) come last; without
        // XML_PARSE_DTDATTR the tree leaves them out, and so does this document.
        if ((parser_->loadsubset & XML_COMPLETE_ATTRS) == 0) {
            attributeCount -= defaultedCount;
        }
        for (int i = 0; i < attributeCount; ++i) {
            const xmlChar** attribute = attributes + 5 * i;  // local, prefix, URI, value, end
            if (d.attributes.Size() > kMaxStored) {
                throw std::bad_alloc();
            }
            d.attributes.Append(
                {NameId(attribute[0], attribute[1]), static_cast<std::uint32_t>(d.text.Size())});
            AppendValue(attribute[3], attribute[4]);
        }
    }

    void EndElement() {
        inTextRun_ = false;
        if (open_.size() > 1) {
            open_.pop_back();
        }
    }

    void Characters(int length) {
        if (open_.size() <= 1) {
            return;  // outside the document element: the tree keeps no text there
        }
        if (!inTextRun_) {
            inTextRun_ = true;
            textRunLength_ = static_cast<size_t>(length);
            return;
        }
        if (textRunLength_ + static_cast<size_t>(length) > XML_MAX_TEXT_LENGTH &&
            (parser_->options & XML_PARSE_HUGE) == 0) {
            // What the tree builder does on a huge text node.
            parser_->errNo = XML_ERR_NO_MEMORY;
            parser_->instate = XML_PARSER_EOF;
            parser_->disableSAX = 1;
            return;
        }
        textRunLength_ += static_cast<size_t>(length);
    }

    void EndTextRun() { inTextRun_ = false; }

    std::uint32_t NameId(const xmlChar* local, const xmlChar* prefix) {
        const auto key = reinterpret_cast<std::uintptr_t>(local) * 0x9E3779B97F4A7C15ULL +
                         reinterpret_cast<std::uintptr_t>(prefix);
        CachedName& cached = nameCache_[(key >> 32) % kNameCacheSize];
        if (cached.local == local && cached.prefix == prefix && local != nullptr) {
            return cached.id;
        }
        std::string qualified;
        if (prefix != nullptr) {
            qualified.append(View(prefix)).push_back(':');
        }
        qualified.append(View(local));
        const std::uint32_t id = document_.names.Intern(qualified);
        // Only names that live as long as the parse may be remembered by address.
        if (xmlDictOwns(parser_->dict, local) == 1 &&
            (prefix == nullptr || xmlDictOwns(parser_->dict, prefix) == 1)) {
            cached = {local, prefix, id};
        }
        return id;
    }

    // Appends an attribute value as the tree would hold it. A value the parser had to rewrite
    // (it then ends in a zero byte) keeps every '&' as the reference "&#38;", which the tree
    // builder decodes once more; the same library call does it here. Otherwise the value is
    // taken as it stands.
    void AppendValue(const xmlChar* value, const xmlChar* end) {
        const auto length = static_cast<size_t>(end - value);
        if (*end == 0 && std::memchr(value, '&', length) != nullptr) {
            XmlNodeList nodes(xmlStringLenGetNodeList(nullptr, value, static_cast<int>(length)));
            XmlString flat(xmlNodeListGetString(nullptr, nodes.get(), 1));
            AppendAnsi(View(flat.get()));
            return;
        }
        AppendAnsi(std::string_view(reinterpret_cast<const char*>(value), length));
    }

    void AppendAnsi(std::string_view utf8) {
        std::string converted;
        if (!IsAscii(utf8)) {
            converted = voz::Utf8ToAnsi(utf8);
            utf8 = converted;
        }
        if (utf8.size() > kMaxStored - document_.text.Size()) {
            throw std::bad_alloc();
        }
        if (!utf8.empty()) {
            std::memcpy(document_.text.Extend(utf8.size()), utf8.data(), utf8.size());
        }
    }

    Document& document_;
    xmlParserCtxt* parser_;
    const std::atomic<bool>* stop_;
    std::vector<OpenElement> open_;
    std::array<CachedName, kNameCacheSize> nameCache_{};
    bool inTextRun_ = false;
    size_t textRunLength_ = 0;
    bool failed_ = false;
    bool stopped_ = false;
};

bool StopRequested(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

// Parses the file at osPath into document (empty on entry). False when the file cannot be
// opened, is not a regular file, is not well-formed, does not fit or the stop flag was seen;
// document is then left partly filled for the caller to drop. Raises CComError when the parser
// cannot be set up.
bool ReadDocument(Document& document, const std::string& osPath, const std::atomic<bool>* stop) {
    if (StopRequested(stop)) {
        return false;
    }
    FileDescriptor file = OpenRegularFile(osPath);
    if (!file.Valid()) {
        return false;
    }
    ParserContext parser(xmlNewParserCtxt());
    if (!parser || parser->sax == nullptr) {
        throw CComError(kResultOutOfMemory);
    }
    DocumentBuilder builder(document, parser.get(), stop);
    builder.Install(*parser->sax);
    SourceReader reader(file.Get(), stop);
    // The same parse as reading a tree from the descriptor (which also goes through a read
    // callback), with this builder in place of the tree builder's element and text handlers.
    // What comes back is the tree builder's document node with the DTD and no elements.
    XmlDocument shell(xmlCtxtReadIO(parser.get(), &SourceReader::Read, nullptr, &reader, nullptr,
                                    nullptr, kParseOptions));
    const bool ok = parser->wellFormed && !builder.Failed() && !builder.Stopped() &&
                    !reader.Failed() && !reader.Stopped() && !StopRequested(stop);
    if (!ok) {
        return false;
    }
    builder.Finish();
    document.source = std::move(file);
    document.parsedLength = reader.Hash().Length();
    document.parsedHash = reader.Hash().Value();
    return true;
}

// The full tree of the file the document was loaded from, read again just as the document was
// read (the same parser, options, refusals and input pieces). Null when the file no longer holds
// the bytes the document was parsed from, or cannot be read.
XmlDocument ReadSourceTree(const Document& document) {
    if (!document.source.Valid()) {
        return nullptr;
    }
    ParserContext parser(xmlNewParserCtxt());
    if (!parser || parser->sax == nullptr) {
        return nullptr;
    }
    InstallEntityRefusal(*parser->sax);
    SourceReader reader(document.source.Get(), nullptr);
    XmlDocument doc(xmlCtxtReadIO(parser.get(), &SourceReader::Read, nullptr, &reader, nullptr,
                                  nullptr, kParseOptions));
    const bool same = reader.Hash().Length() == document.parsedLength &&
                      reader.Hash().Value() == document.parsedHash;
    if (doc == nullptr || !parser->wellFormed || reader.Failed() || !same) {
        return nullptr;
    }
    return doc;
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
    child_ = kNoNode;
    current_ = kNoNode;
    parent_ = kNoNode;
    document_.reset();
}

void CMarkupMSXML::CreateDocument() {
    ReleaseDocument();
    InitialiseParserOnce();
    std::uint32_t failure = g_creationFailure.load();
    if (failure == 0) {
        try {
            document_ = std::make_unique<Document>();
        } catch (const std::bad_alloc&) {
            failure = kResultOutOfMemory;
        }
    }
    if (failure != 0) {
        vozwin::ShowMessageBox(
            failure == kResultClassNotRegistered ? kMessageNotRegistered : kMessageCannotCreate,
            nullptr);
        return;
    }
    parent_ = 0;
}

bool CMarkupMSXML::Load(const std::string& path, const std::atomic<bool>* stop) {
    if (document_ == nullptr) {
        throw CComError(kResultPointer);
    }
    std::unique_ptr<Document> empty;
    std::unique_ptr<Document> loaded;
    try {
        empty = std::make_unique<Document>();
        loaded = std::make_unique<Document>();
    } catch (const std::bad_alloc&) {
        throw CComError(kResultOutOfMemory);
    }
    // The earlier document goes first, so that two large documents are never held at once.
    ReleaseDocument();
    document_ = std::move(empty);
    parent_ = 0;
    bool ok = false;
    try {
        ok = ReadDocument(*loaded, voz::OsPath(path), stop);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (ok) {
        document_ = std::move(loaded);
    }
    return ok;
}

bool CMarkupMSXML::Save(const std::string& path) const noexcept {
    try {
        // An empty document (a fresh object, or one after a failed load) is never written over
        // a catalogue.
        if (document_ == nullptr || document_->elements.Size() < 2) {
            return false;
        }
        XmlDocument doc = ReadSourceTree(*document_);
        if (doc == nullptr || xmlDocGetRootElement(doc.get()) == nullptr) {
            return false;
        }
        xmlChar* raw = nullptr;
        int size = 0;
        xmlDocDumpMemoryEnc(doc.get(), &raw, &size, reinterpret_cast<const char*>(doc->encoding));
        XmlString text(raw);
        if (!text || size <= 0) {
            return false;
        }
        // Written beside the target, flushed and renamed over it: the target never holds a
        // partial document.
        return voz::WriteFileAtomically(
            path,
            std::string_view(reinterpret_cast<const char*>(text.get()), static_cast<size_t>(size)));
    } catch (...) {
        return false;
    }
}

bool CMarkupMSXML::FindElement(const char* name) {
    if (document_ == nullptr) {
        throw CComError(kResultPointer);
    }
    const Document& d = *document_;
    NodeIndex candidate =
        current_ != kNoNode ? d.elements[current_].nextSibling : d.elements[parent_].firstChild;
    const std::string_view wanted = name ? std::string_view(name) : std::string_view();
    for (; candidate != kNoNode; candidate = d.elements[candidate].nextSibling) {
        // Names are compared in ANSI, as GetElementName returns them.
        if (wanted.empty() || d.names.Ansi(d.elements[candidate].name) == wanted) {
            current_ = candidate;
            child_ = kNoNode;
            return true;
        }
    }
    return false;
}

bool CMarkupMSXML::EnterElement() {
    if (current_ == kNoNode) {
        return false;
    }
    parent_ = current_;
    current_ = child_;
    child_ = kNoNode;
    return true;
}

bool CMarkupMSXML::LeaveElement() {
    if (document_ == nullptr) {
        throw CComError(kResultPointer);
    }
    const NodeIndex grandparent = document_->elements[parent_].parent;
    if (grandparent == kNoNode) {
        return false;
    }
    child_ = current_;
    current_ = parent_;
    parent_ = grandparent;
    return true;
}

std::string CMarkupMSXML::GetElementName() const {
    if (current_ == kNoNode) {
        return {};
    }
    return document_->names.Ansi(document_->elements[current_].name);
}

std::string CMarkupMSXML::GetAttribute(std::string_view name) const {
    if (current_ == kNoNode) {
        return {};
    }
    const Document& d = *document_;
    // Attribute names are matched exactly in the parser's own encoding.
    std::uint32_t id;
    if (IsAscii(name)) {
        id = d.names.FindRepeated(name);
    } else {
        id = d.names.Find(voz::AnsiToUtf8(name));
    }
    if (id == kNone) {
        return {};
    }
    const size_t end = d.AttributesEnd(current_);
    for (size_t a = d.elements[current_].firstAttribute; a < end; ++a) {
        if (d.attributes[a].name == id) {
            return std::string(d.Value(a));
        }
    }
    return {};
}
