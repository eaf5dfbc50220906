#pragma once

// A cursor over the elements of one XML document.
//
// The cursor has three positions: the parent position (the node whose children are being
// walked; the document node after construction and after every Load), the current element
// (the element last found, or none) and the child position (the element that was current inside
// the current element before LeaveElement brought the cursor out of it, or none). FindElement
// walks the siblings after the current element (or the parent position's children from the first
// when there is no current element), looking only at element nodes and matching tag names byte
// for byte; EnterElement steps into the current element, LeaveElement steps back out.
//
// Text crosses this interface in the ANSI code page (GBK): file paths, element and attribute
// names and attribute values. A document may be declared GB2312, GBK or UTF-8 (or carry no
// declaration, which means UTF-8); the same characters always come out as the same GBK bytes.
// A document declared GB2312 is read as GBK, so GBK-only characters in such files load.
//
// Loading is safe for outside input: the parser never touches the network, never loads an
// external DTD, and refuses any document that declares an entity (which is where expansion
// bombs and external entity references start), so such a document is a failed Load.
//
// On Linux the loaded document is read-only and compact: the parser's events are kept as one array
// of elements (name, parent, first child, next sibling, attributes) and one buffer of attribute
// values already converted to GBK. Text, comments and other non-element nodes are not kept;
// the cursor never stops on them. Save writes the file the document was loaded from again (see
// Save), so it needs no tree either.
//
// On Windows the document is the system's MSXML tree, reached through COM. The file is still
// read and decoded by this class (the stop flag, the entity refusal and the GB2312 reading must
// not depend on the MSXML version installed), and the decoded text is kept for Save.
//
// Threads: an object is used from one thread at a time; different objects may be used on
// different threads at once. The only thing another thread may touch during a call is the
// stop flag of a cancellable Load. The parser library is initialised once per process on first
// use. On Windows each object initialises COM (apartment-threaded) on the thread that creates it
// and ends that on destruction, so an object is created, used and destroyed on one thread (a
// worker thread may own one).
//
// Resources: on Linux a loaded document keeps its file open (one descriptor, closed on the next
// Load and on destruction), which is what lets Save work after the file was renamed or deleted.
// On Windows it keeps the document's text instead (two bytes a character) beside MSXML's tree.
//
// Failures: Load, FindElement, LeaveElement and GetAttribute raise CComError when there is no
// document object (kResultPointer) or a parser call fails; a missing or malformed file is an
// ordinary false from Load. Save never throws.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "xml/ComError.h"

class CMarkupMSXML {
public:
    // Creates the document object (see CreateDocument). When that fails, a message box says so
    // and the object lives on without a document.
    CMarkupMSXML();
    virtual ~CMarkupMSXML();

    CMarkupMSXML(const CMarkupMSXML&) = delete;
    CMarkupMSXML& operator=(const CMarkupMSXML&) = delete;

    // Replaces the document with the file at path (ANSI). True when the file was read and is
    // well-formed. Either way the cursor is back at the top: parent position at the document
    // node, no current element, no child position; after a false result the document is empty.
    // A document too large for the compact form (4 GiB of attribute text, 2^32 elements or
    // attributes; on Windows a file over 256 MiB) or one that runs out of memory is a false as
    // well.
    // Raises CComError(kResultPointer) when there is no document object, and
    // CComError(kResultOutOfMemory) when the parser cannot be set up.
    bool Load(const std::string& path) { return Load(path, nullptr); }

    // The same, cancellable: stop (null: none) may be set by another thread at any time. The
    // file is read a few kilobytes at a time and the flag is looked at before every read and at
    // every element, so a set flag ends the load within a few milliseconds even in a file of
    // hundreds of megabytes. Once the flag is seen true (also when it is true on entry or when
    // the parse has just ended) the result is false and the document is empty. stop must
    // outlive the call. On Windows the flag is looked at before every read, after decoding and
    // after MSXML's parse, which cannot be interrupted: a stop during that parse ends the load
    // as soon as the parse returns.
    bool Load(const std::string& path, const std::atomic<bool>* stop);

    // Writes the document to path (ANSI) in the encoding its declaration names (UTF-8 without
    // one). The file is written beside the target under a temporary name, flushed to disk and
    // renamed over the target, so the target holds either its old content or the whole new
    // document. True only on full success; on any failure (no document, a document without an
    // element, an unwritable directory, a full disk) returns false, leaves the target as it
    // was and removes the temporary file. Never throws; the cursor is not moved.
    //
    // The compact document keeps no text or comments, so Save reads the loaded file again
    // (through the descriptor Load opened, which stays open while the document lives, so a file
    // renamed or deleted since still works), parses it into a full tree and writes that: the
    // output is exactly what a tree of the file would give. When the file's bytes are no longer
    // those that were loaded (it was modified in place), Save returns false.
    //
    // On Windows Save writes the text the document was loaded from, unchanged (its declaration
    // included), encoded as the declaration names; the file it came from is not read again.
    bool Save(const std::string& path) const noexcept;

    // Makes the next element sibling current. The search starts after the current element, or
    // at the parent position's first child when there is none. name null or empty matches any
    // element; otherwise the tag name must equal name exactly. False: nothing changes. Raises
    // CComError(kResultPointer) when there is no parent position (no document).
    bool FindElement(const char* name = nullptr);
    bool FindElement(const std::string& name) { return FindElement(name.c_str()); }

    // Steps into the current element: it becomes the parent position and the child position
    // (usually none) becomes current. False, with nothing changed, when there is no current
    // element.
    bool EnterElement();

    // Steps out of the parent position: it becomes the current element again, the element that
    // was current becomes the child position, and the parent's parent becomes the parent
    // position. False, with nothing changed, at the document node. Raises
    // CComError(kResultPointer) when there is no parent position.
    bool LeaveElement();

    // The current element's tag name; empty when there is no current element.
    std::string GetElementName() const;

    // The value of the current element's attribute of that exact name; empty when the attribute
    // or the current element is missing.
    std::string GetAttribute(std::string_view name) const;

    // Makes every following document creation in this process fail with resultCode, as if the
    // parser were not installed (kResultClassNotRegistered) or could not be created (any other
    // code); 0 restores normal creation. For tests of the creation failure path only.
    static void FailDocumentCreationForTesting(std::uint32_t resultCode);

    // The compact document, opaque here so that this header does not depend on the parser.
    struct Document;

protected:
    // Drops the cursor and the document and creates a new empty document. On failure shows
    // "MSXML not registered" (parser not available) or "Unable to create MSXML instance" (any
    // other failure) in a message box and leaves the object without a document.
    void CreateDocument();

private:
    void ReleaseDocument() noexcept;

#if defined(_WIN32)
    // The parser's document object and the three cursor positions (its nodes) live in the
    // Document, so that this header does not depend on the system's COM headers.
    std::unique_ptr<Document> document_;
#else
    // An element's position in the document; the document node is 0.
    using NodeIndex = std::uint32_t;
    static constexpr NodeIndex kNoNode = 0xFFFFFFFF;

    std::unique_ptr<Document> document_;
    // The three cursor positions; parent_ is kNoNode only when there is no document.
    NodeIndex parent_ = kNoNode;
    NodeIndex current_ = kNoNode;
    NodeIndex child_ = kNoNode;
#endif
};
