// The Windows document cursor: the system's MSXML document (a DOM tree) reached through COM.
//
// The file is read and decoded here rather than by MSXML, for three reasons: the stop flag can
// only be looked at between reads done by this code; entity declarations must be refused before
// the parser sees them; and the encodings game lists are declared in are not all understood by
// every MSXML (wine's cannot parse a "gb2312" or "GB18030" declaration at all, nor GBK bytes
// without a declaration). So Load decodes the bytes to UTF-16 itself (GBK through code page 936,
// UTF-8 through CP_UTF8), blanks the XML declaration out and hands MSXML the text. Save writes the
// same text back, declaration and all, in the encoding the declaration names, because MSXML's own
// save does not do that everywhere (wine's always writes UTF-8 under any declaration).

#include "xml/MarkupMSXML.h"

// clang-format off
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <msxml2.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include <vozudevuz/VozWin.h>
#include "platform/FileSystem.h"
#include "platform/Text.h"

CComError::CComError(std::uint32_t resultCode)
    : std::runtime_error("XML parser call failed"), resultCode_(resultCode) {}

namespace {

constexpr const char* kMessageNotRegistered = "MSXML not registered";
constexpr const char* kMessageCannotCreate = "Unable to create MSXML instance";

// MSXML 3's document class (Msxml2.DOMDocument) and the interface asked of it. The import
// library of the cross compiler does not define either, so they are spelled out here.
constexpr CLSID kDocumentClass = {
    0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}};
constexpr IID kDocumentInterface = {
    0x2933BF95, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// Bytes read from the file at a time; the stop flag is looked at before each read.
constexpr DWORD kReadChunk = 8 * 1024;

// The largest file Load accepts. A 32-bit process must hold the file's bytes, their UTF-16 text
// (twice the size for ASCII) and MSXML's tree of them (several times more) at once.
constexpr ULONGLONG kMaxDocumentBytes = 256ULL * 1024 * 1024;

// An XML declaration longer than this is not one a game list carries; a "<?xml" start without
// its "?>" within it is a malformed document.
constexpr size_t kMaxDeclarationChars = 512;

// Code pages of the encodings Load decodes (the Windows numbering).
constexpr UINT kCodePageGbk = 936;
constexpr UINT kCodePageGb18030 = 54936;
constexpr UINT kCodePageLatin1 = 28591;
constexpr UINT kCodePageAscii = 20127;
// UTF-16 is not a code page for the conversion functions; this marks it.
constexpr UINT kCodePageUtf16 = 1200;

std::atomic<std::uint32_t> g_creationFailure{0};

// An owned interface pointer: released on destruction, moved but never copied.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            Reset();
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }

    // A second owner of the same object.
    ComPtr Share() const {
        ComPtr copy;
        copy.p_ = p_;
        if (p_ != nullptr) {
            p_->AddRef();
        }
        return copy;
    }
    void Reset() {
        if (p_ != nullptr) {
            std::exchange(p_, nullptr)->Release();
        }
    }
    // The address an out-parameter writes a new pointer to; the old one is released first.
    T** Put() {
        Reset();
        return &p_;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

class Bstr {
public:
    Bstr() = default;
    explicit Bstr(BSTR owned) : b_(owned) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
    Bstr& operator=(Bstr&& other) noexcept {
        if (this != &other) {
            SysFreeString(std::exchange(b_, std::exchange(other.b_, nullptr)));
        }
        return *this;
    }

    // A copy of text; throws std::bad_alloc when it cannot be allocated.
    static Bstr From(std::wstring_view text) {
        if (text.size() > std::numeric_limits<UINT>::max() / sizeof(wchar_t)) {
            throw std::bad_alloc();
        }
        BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (b == nullptr) {
            throw std::bad_alloc();
        }
        return Bstr(b);
    }

    BSTR Get() const { return b_; }
    BSTR* Put() {
        SysFreeString(std::exchange(b_, nullptr));
        return &b_;
    }
    std::wstring_view View() const { return b_ ? std::wstring_view(b_, SysStringLen(b_)) : L""; }

private:
    BSTR b_ = nullptr;
};

class Variant {
public:
    Variant() { VariantInit(&v_); }
    ~Variant() { VariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* Put() {
        VariantClear(&v_);
        return &v_;
    }
    const VARIANT& Get() const { return v_; }

private:
    VARIANT v_;
};

// COM on the calling thread, for the life of one document object. The thread joins a
// single-threaded apartment unless it already belongs to the multithreaded one, which serves
// the in-process parser just as well. Every successful initialisation is balanced on the thread
// that made it; a document destroyed on another thread leaves the initialisation to end with
// that thread.
class ComApartment {
public:
    ComApartment()
        : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)),
          thread_(GetCurrentThreadId()) {}
    ~ComApartment() {
        if (SUCCEEDED(result_) && GetCurrentThreadId() == thread_) {
            CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    // S_OK when COM can be used on this thread, else the failure.
    HRESULT Usable() const { return result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

private:
    HRESULT result_;
    DWORD thread_;
};

class FileHandle {
public:
    explicit FileHandle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
    ~FileHandle() { Close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            Close();
            h_ = std::exchange(other.h_, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    HANDLE Get() const { return h_; }
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
    // Closes now and tells whether the close worked.
    bool Close() {
        if (h_ == INVALID_HANDLE_VALUE) {
            return true;
        }
        return CloseHandle(std::exchange(h_, INVALID_HANDLE_VALUE)) != FALSE;
    }

private:
    HANDLE h_;
};

// Raises CComError for a failed COM call.
void Check(HRESULT hr) {
    if (FAILED(hr)) {
        throw CComError(static_cast<std::uint32_t>(hr));
    }
}

bool StopRequested(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed);
}

bool EqualsIgnoreAsciiCase(std::wstring_view a, std::wstring_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
        const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
        return lower(x) == lower(y);
    });
}

// The code page that decodes a document declared in encoding; 0 for an encoding this reader
// does not know (the load then fails). GB2312 is read as GBK, its superset, because game lists
// declared GB2312 carry GBK-only characters.
UINT CodePageOf(std::wstring_view encoding) {
    struct Name {
        const wchar_t* name;
        UINT codePage;
    };
    static constexpr Name kNames[] = {
        {L"UTF-8", CP_UTF8},
        {L"UTF8", CP_UTF8},
        {L"GB2312", kCodePageGbk},
        {L"GBK", kCodePageGbk},
        {L"CP936", kCodePageGbk},
        {L"GB18030", kCodePageGb18030},
        {L"ISO-8859-1", kCodePageLatin1},
        {L"LATIN1", kCodePageLatin1},
        {L"US-ASCII", kCodePageAscii},
        {L"ASCII", kCodePageAscii},
        {L"UTF-16", kCodePageUtf16},
    };
    for (const Name& n : kNames) {
        if (EqualsIgnoreAsciiCase(encoding, n.name)) {
            return n.codePage;
        }
    }
    return 0;
}

bool IsXmlSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// The XML declaration at the start of a text, if there is one.
struct Declaration {
    enum class Kind { kNone, kFound, kMalformed } kind = Kind::kNone;
    size_t length = 0;           // characters, "<?xml" to "?>" inclusive
    std::wstring_view encoding;  // the encoding pseudo-attribute's value; empty when absent
};

Declaration FindDeclaration(std::wstring_view text) {
    Declaration d;
    constexpr std::wstring_view kStart = L"<?xml";
    if (text.size() <= kStart.size() || text.substr(0, kStart.size()) != kStart ||
        !IsXmlSpace(text[kStart.size()])) {
        return d;  // "<?xml-stylesheet" and the like are processing instructions
    }
    const size_t end = text.substr(0, kMaxDeclarationChars).find(L"?>");
    if (end == std::wstring_view::npos) {
        d.kind = Declaration::Kind::kMalformed;
        return d;
    }
    d.kind = Declaration::Kind::kFound;
    d.length = end + 2;
    const std::wstring_view inside = text.substr(0, end);
    const size_t name = inside.find(L"encoding");
    if (name == std::wstring_view::npos) {
        return d;
    }
    size_t at = name + 8;
    while (at < inside.size() && IsXmlSpace(inside[at])) {
        ++at;
    }
    if (at >= inside.size() || inside[at] != L'=') {
        d.kind = Declaration::Kind::kMalformed;
        return d;
    }
    ++at;
    while (at < inside.size() && IsXmlSpace(inside[at])) {
        ++at;
    }
    if (at >= inside.size() || (inside[at] != L'"' && inside[at] != L'\'')) {
        d.kind = Declaration::Kind::kMalformed;
        return d;
    }
    const size_t close = inside.find(inside[at], at + 1);
    if (close == std::wstring_view::npos) {
        d.kind = Declaration::Kind::kMalformed;
        return d;
    }
    d.encoding = inside.substr(at + 1, close - at - 1);
    return d;
}

// The file's bytes, read kReadChunk at a time. False when it cannot be opened, is not a regular
// file, is larger than kMaxDocumentBytes, cannot be read or the stop flag was seen.
bool ReadFileBytes(const std::wstring& path, const std::atomic<bool>* stop, std::string& bytes) {
    // Others may read, replace or delete the file meanwhile, as on the systems where a loaded
    // catalogue is renamed over while it is read.
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid() || GetFileType(file.Get()) != FILE_TYPE_DISK) {
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart < 0 ||
        static_cast<ULONGLONG>(size.QuadPart) > kMaxDocumentBytes) {
        return false;
    }
    bytes.clear();
    bytes.reserve(static_cast<size_t>(size.QuadPart));
    char chunk[kReadChunk];
    for (;;) {
        if (StopRequested(stop)) {
            return false;
        }
        DWORD read = 0;
        if (!ReadFile(file.Get(), chunk, kReadChunk, &read, nullptr)) {
            return false;
        }
        if (read == 0) {
            return true;
        }
        // The file may have grown since its size was taken.
        if (bytes.size() + read > kMaxDocumentBytes) {
            return false;
        }
        bytes.append(chunk, read);
    }
}

// bytes decoded with codePage into a new BSTR. Null on bytes that are invalid in that encoding;
// throws std::bad_alloc when the text cannot be allocated.
Bstr Decode(std::string_view bytes, UINT codePage) {
    if (bytes.empty()) {
        return Bstr::From(L"");
    }
    if (codePage == kCodePageUtf16) {
        if (bytes.size() % 2 != 0) {
            return Bstr();
        }
        BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(bytes.size() / 2));
        if (text == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(text, bytes.data(), bytes.size());
        return Bstr(text);
    }
    const int inputLength = static_cast<int>(bytes.size());
    const int length =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), inputLength, nullptr, 0);
    if (length <= 0) {
        return Bstr();
    }
    BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (text == nullptr) {
        throw std::bad_alloc();
    }
    Bstr owned(text);
    if (MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), inputLength, text,
                            length) != length) {
        return Bstr();
    }
    return owned;
}

// A document as Load hands it to the parser and Save writes it back.
struct SourceText {
    // The whole text with its XML declaration (if any) overwritten by blanks, which a document
    // may have before its first element.
    Bstr text;
    // The declaration as the file had it; empty when it had none.
    std::wstring declaration;
    // The encoding the file was read in and Save writes.
    UINT codePage = CP_UTF8;
};

// Decodes a file's bytes. False for bytes that are not text in the encoding the file declares,
// a malformed declaration, an unknown encoding, a zero character (which XML never allows and
// the parser would take as the end of the text) or a document that declares an entity.
bool DecodeDocument(std::string_view bytes, SourceText& out) {
    UINT codePage = 0;
    constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
    constexpr std::string_view kUtf16Mark = "\xFF\xFE";
    if (bytes.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
        bytes.remove_prefix(kUtf8Mark.size());
        codePage = CP_UTF8;
    } else if (bytes.substr(0, kUtf16Mark.size()) == kUtf16Mark) {
        bytes.remove_prefix(kUtf16Mark.size());
        codePage = kCodePageUtf16;
    } else {
        // The declaration is ASCII in every 8-bit encoding read here, so it can be found before
        // the encoding is known by widening the first bytes one for one.
        const std::string_view head = bytes.substr(0, kMaxDeclarationChars);
        const std::wstring wideHead(head.begin(), head.end());
        const Declaration declared = FindDeclaration(wideHead);
        if (declared.kind == Declaration::Kind::kMalformed) {
            return false;
        }
        codePage = declared.encoding.empty() ? CP_UTF8 : CodePageOf(declared.encoding);
        // A UTF-16 declaration on a file without its byte-order mark is not read.
        if (codePage == 0 || codePage == kCodePageUtf16) {
            return false;
        }
    }
    Bstr text = Decode(bytes, codePage);
    if (!text.Get()) {
        return false;
    }
    std::wstring_view view = text.View();
    if (view.find(L'\0') != std::wstring_view::npos) {
        return false;
    }
    const Declaration declared = FindDeclaration(view);
    if (declared.kind == Declaration::Kind::kMalformed) {
        return false;
    }
    // Entities are where expansion bombs and references to outside files start, and game lists
    // have no use for them: a document type that declares one fails the load. The test looks at
    // everything after the document type's start, so an "<!ENTITY" in a later comment refuses
    // a document too; that errs on the safe side.
    const size_t doctype = view.find(L"<!DOCTYPE");
    if (doctype != std::wstring_view::npos &&
        view.find(L"<!ENTITY", doctype) != std::wstring_view::npos) {
        return false;
    }
    out.declaration.assign(view.substr(0, declared.length));
    std::fill_n(text.Get(), declared.length, L' ');
    out.text = std::move(text);
    out.codePage = codePage;
    return true;
}

// The document text in the encoding it is saved in.
std::string Encode(const SourceText& source) {
    const std::wstring_view body = source.text.View().substr(source.declaration.size());
    if (source.codePage == kCodePageUtf16) {
        std::string bytes = "\xFF\xFE";
        const auto append = [&bytes](std::wstring_view part) {
            bytes.append(reinterpret_cast<const char*>(part.data()), part.size() * sizeof(wchar_t));
        };
        append(source.declaration);
        append(body);
        return bytes;
    }
    std::string bytes;
    const auto append = [&bytes, &source](std::wstring_view part) {
        if (part.empty()) {
            return true;
        }
        const int inputLength = static_cast<int>(part.size());
        const int length = WideCharToMultiByte(source.codePage, 0, part.data(), inputLength,
                                               nullptr, 0, nullptr, nullptr);
        if (length <= 0) {
            return false;
        }
        const size_t at = bytes.size();
        bytes.resize(at + static_cast<size_t>(length));
        return WideCharToMultiByte(source.codePage, 0, part.data(), inputLength, &bytes[at], length,
                                   nullptr, nullptr) == length;
    };
    if (!append(source.declaration) || !append(body)) {
        return {};
    }
    return bytes;
}

}  // namespace

// The MSXML document with the cursor's positions as its nodes. The parent position is never
// null while the document exists; after a failed or not yet made load it is the empty document
// node.
struct CMarkupMSXML::Document {
    // Sets up the parser's document object; the failure's result code otherwise.
    HRESULT Create() {
        HRESULT hr = apartment.Usable();
        if (FAILED(hr)) {
            return hr;
        }
        hr = CoCreateInstance(kDocumentClass, nullptr, CLSCTX_INPROC_SERVER, kDocumentInterface,
                              dom.PutVoid());
        if (FAILED(hr)) {
            return hr;
        }
        // Loads finish before loadXML returns; nothing is validated or fetched from outside.
        for (HRESULT step : {dom->put_async(VARIANT_FALSE), dom->put_validateOnParse(VARIANT_FALSE),
                             dom->put_resolveExternals(VARIANT_FALSE)}) {
            if (FAILED(step)) {
                return step;
            }
        }
        try {
            // Older parsers do not know this property; the load refuses entity declarations
            // by itself in any case.
            SetProperty(L"ProhibitDTD", true);
            hr = SetProperty(L"SelectionLanguage", L"XPath");
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            return hr;
        }
        hr = dom->QueryInterface(IID_IXMLDOMNode, documentNode.PutVoid());
        if (FAILED(hr)) {
            return hr;
        }
        ResetCursor();
        return S_OK;
    }

    HRESULT SetProperty(const wchar_t* name, bool value) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BOOL;
        v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
        return dom->setProperty(Bstr::From(name).Get(), v);
    }
    HRESULT SetProperty(const wchar_t* name, const wchar_t* value) {
        const Bstr text = Bstr::From(value);
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = text.Get();
        return dom->setProperty(Bstr::From(name).Get(), v);
    }

    void ResetCursor() {
        parent = documentNode.Share();
        current.Reset();
        child.Reset();
    }

    // First, so that COM is set up before the objects below and ended after their release.
    ComApartment apartment;
    ComPtr<IXMLDOMDocument2> dom;
    ComPtr<IXMLDOMNode> documentNode;
    ComPtr<IXMLDOMNode> parent;
    ComPtr<IXMLDOMNode> current;
    ComPtr<IXMLDOMNode> child;
    // Whether the last load worked; until then the document is empty whatever the parser holds.
    bool loaded = false;
    SourceText source;
};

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
    document_.reset();
}

void CMarkupMSXML::CreateDocument() {
    ReleaseDocument();
    HRESULT failure = static_cast<HRESULT>(g_creationFailure.load());
    std::unique_ptr<Document> created;
    if (failure == S_OK) {
        try {
            created = std::make_unique<Document>();
            failure = created->Create();
        } catch (const std::bad_alloc&) {
            failure = E_OUTOFMEMORY;
        }
    }
    if (FAILED(failure)) {
        created.reset();
        vozwin::ShowMessageBox(static_cast<std::uint32_t>(failure) == kResultClassNotRegistered
                                   ? kMessageNotRegistered
                                   : kMessageCannotCreate,
                               nullptr);
        return;
    }
    document_ = std::move(created);
}

bool CMarkupMSXML::Load(const std::string& path, const std::atomic<bool>* stop) {
    if (document_ == nullptr) {
        throw CComError(kResultPointer);
    }
    Document& d = *document_;
    d.ResetCursor();
    if (d.loaded) {
        // A failed parse leaves MSXML's document empty: this drops the earlier tree now, so
        // that two large documents are never held at once.
        VARIANT_BOOL ignored = VARIANT_FALSE;
        (void)d.dom->loadXML(Bstr::From(L"").Get(), &ignored);
    }
    d.loaded = false;
    d.source = SourceText();
    if (StopRequested(stop)) {
        return false;
    }
    SourceText source;
    try {
        std::string bytes;
        if (!ReadFileBytes(voz::AnsiToWide(path), stop, bytes) || StopRequested(stop) ||
            !DecodeDocument(bytes, source) || StopRequested(stop)) {
            return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    VARIANT_BOOL parsed = VARIANT_FALSE;
    const HRESULT hr = d.dom->loadXML(source.text.Get(), &parsed);
    if (hr == E_OUTOFMEMORY) {
        return false;
    }
    Check(hr);
    // MSXML's parse runs to its end once started; a stop during it takes effect here.
    if (hr != S_OK || parsed != VARIANT_TRUE || StopRequested(stop)) {
        return false;
    }
    ComPtr<IXMLDOMElement> root;
    Check(d.dom->get_documentElement(root.Put()));
    if (!root) {
        return false;
    }
    d.source = std::move(source);
    d.loaded = true;
    return true;
}

bool CMarkupMSXML::Save(const std::string& path) const noexcept {
    try {
        // An empty document (a fresh object, or one after a failed load) is never written over
        // a catalogue.
        if (document_ == nullptr || !document_->loaded) {
            return false;
        }
        const std::string bytes = Encode(document_->source);
        if (bytes.empty()) {
            return false;
        }
        // Written beside the target, flushed and moved over it: the target never holds a
        // partial document, and a directory of that name is never replaced.
        return !voz::IsDirectory(path) && voz::WriteFileAtomically(path, bytes);
    } catch (...) {
        return false;
    }
}

bool CMarkupMSXML::FindElement(const char* name) {
    if (document_ == nullptr) {
        throw CComError(kResultPointer);
    }
    Document& d = *document_;
    if (!d.loaded) {
        return false;
    }
    // Names are compared as the parser holds them (UTF-16), exactly.
    const std::wstring wanted = name != nullptr ? voz::AnsiToWide(name) : std::wstring();
    DOMNodeType parentType = NODE_INVALID;
    Check(d.parent->get_nodeType(&parentType));
    ComPtr<IXMLDOMNode> candidate;
    if (parentType == NODE_DOCUMENT) {
        // The document node's only element is the document element, so it is taken directly
        // rather than by walking the document's children: a document type node among them
        // cannot be stepped over everywhere (wine's does not implement nextSibling).
        if (d.current) {
            return false;
        }
        ComPtr<IXMLDOMElement> root;
        Check(d.dom->get_documentElement(root.Put()));
        if (!root) {
            return false;
        }
        Check(root->QueryInterface(IID_IXMLDOMNode, candidate.PutVoid()));
        Bstr tag;
        Check(candidate->get_nodeName(tag.Put()));
        if (!wanted.empty() && tag.View() != wanted) {
            return false;
        }
        d.current = std::move(candidate);
        d.child.Reset();
        return true;
    }
    Check(d.current ? d.current->get_nextSibling(candidate.Put())
                    : d.parent->get_firstChild(candidate.Put()));
    while (candidate) {
        DOMNodeType type = NODE_INVALID;
        Check(candidate->get_nodeType(&type));
        if (type == NODE_ELEMENT) {
            bool matches = wanted.empty();
            if (!matches) {
                Bstr tag;
                Check(candidate->get_nodeName(tag.Put()));
                matches = tag.View() == wanted;
            }
            if (matches) {
                d.current = std::move(candidate);
                d.child.Reset();
                return true;
            }
        }
        ComPtr<IXMLDOMNode> next;
        Check(candidate->get_nextSibling(next.Put()));
        candidate = std::move(next);
    }
    return false;
}

bool CMarkupMSXML::EnterElement() {
    if (document_ == nullptr || !document_->current) {
        return false;
    }
    Document& d = *document_;
    d.parent = std::move(d.current);
    d.current = std::move(d.child);
    return true;
}

bool CMarkupMSXML::LeaveElement() {
    if (document_ == nullptr) {
        throw CComError(kResultPointer);
    }
    Document& d = *document_;
    ComPtr<IXMLDOMNode> grandparent;
    Check(d.parent->get_parentNode(grandparent.Put()));
    if (!grandparent) {
        return false;  // the parent position is the document node
    }
    d.child = std::move(d.current);
    d.current = std::move(d.parent);
    d.parent = std::move(grandparent);
    return true;
}

std::string CMarkupMSXML::GetElementName() const {
    if (document_ == nullptr || !document_->current) {
        return {};
    }
    Bstr tag;
    if (FAILED(document_->current->get_nodeName(tag.Put()))) {
        return {};
    }
    return voz::WideToAnsi(tag.View());
}

std::string CMarkupMSXML::GetAttribute(std::string_view name) const {
    if (document_ == nullptr || !document_->current || name.empty()) {
        return {};
    }
    ComPtr<IXMLDOMElement> element;
    Check(document_->current->QueryInterface(IID_IXMLDOMElement, element.PutVoid()));
    const Bstr wanted = Bstr::From(voz::AnsiToWide(name));
    Variant value;
    Check(element->getAttribute(wanted.Get(), value.Put()));
    if (value.Get().vt != VT_BSTR || value.Get().bstrVal == nullptr) {
        return {};  // no such attribute
    }
    return voz::WideToAnsi(
        std::wstring_view(value.Get().bstrVal, SysStringLen(value.Get().bstrVal)));
}
