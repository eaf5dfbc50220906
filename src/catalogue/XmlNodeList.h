#pragma once

// The pieces every catalogue record and every list of records rests on: the record base
// CComXmlNode, the re-entrant lock CComMutex with its scoped holder CComAutoLock, and the guarded
// list CXmlNodeList<T>.
//
// Records have no lock of their own; a record is shared between threads only through a list that
// holds it, and every list operation runs under that list's own lock. Readers take copies, never
// pointers into a live list. Locks nest only from an outer list to the lists of the record being
// copied (a category's items and games), never the other way, so the nesting cannot deadlock.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/CompactText.h"

// The common base of the catalogue records: an identifier text and the fixed type code of the
// record's class.
class CComXmlNode {
public:
    virtual ~CComXmlNode() = default;

    // A traversal slot of the record; nothing in the component relies on it and the base does
    // nothing.
    virtual void Walk() {}

    // The class's fixed code (a category is 3, a web link 2); never changes after construction.
    std::int32_t TypeCode() const { return typeCode_; }

    // The record's identifier as the game list gives it; empty where it gives none. Compared as
    // text by look-ups.
    CCompactText unid;

protected:
    explicit CComXmlNode(std::int32_t typeCode) : typeCode_(typeCode) {}
    CComXmlNode(const CComXmlNode&) = default;
    CComXmlNode(CComXmlNode&&) = default;
    // Assignment copies the identifier; the type code stays that of the target's class.
    CComXmlNode& operator=(const CComXmlNode& source) {
        unid = source.unid;
        return *this;
    }

private:
    std::int32_t typeCode_;
};

// A re-entrant lock. It has no operations of its own: CComAutoLock holds it. A copy is a new,
// unlocked mutex (copying a guarded object never copies its lock state).
class CComMutex {
public:
    CComMutex() = default;
    CComMutex(const CComMutex&) {}
    CComMutex& operator=(const CComMutex&) { return *this; }
    virtual ~CComMutex() = default;

private:
    friend class CComAutoLock;
    mutable std::recursive_mutex lock_;
};

// Holds a CComMutex for the life of the object, released on every way out of the block. The
// same thread may hold several on one mutex.
class CComAutoLock {
public:
    explicit CComAutoLock(const CComMutex* mutex) : mutex_(mutex) { mutex_->lock_.lock(); }
    ~CComAutoLock() { mutex_->lock_.unlock(); }
    CComAutoLock(const CComAutoLock&) = delete;
    CComAutoLock& operator=(const CComAutoLock&) = delete;

private:
    const CComMutex* mutex_;
};

// A list of records of one class, held by value in insertion order (every insertion goes to the
// tail). Thread-safe: every operation takes the list's own lock for its whole run, so readers on
// one thread and a writer on another each see the list between operations. Readers walk it by
// index: GetCount, then GetAt into a freshly constructed record for each index.
//
// Indexing is constant-time, so a walk over all elements is linear in their number. Appending
// may relocate elements (by move) inside the list; nothing outside holds pointers to them.
template <typename T>
class CXmlNodeList : public CComMutex {
public:
    CXmlNodeList() = default;
    // A copy holds copies of exactly the source's elements.
    CXmlNodeList(const CXmlNodeList& source) : CComMutex() { *this = source; }
    // Takes over the source's elements; the source is left empty. Records are moved only while
    // they are built or handed into a list, never while another thread can see the source.
    CXmlNodeList(CXmlNodeList&& source) noexcept : CComMutex(), elements_(Take(source)) {}
    ~CXmlNodeList() override {
        CComAutoLock lock(this);
        elements_.clear();
    }

    // Appends copies of all of source's elements, in source's order, at this list's tail; the
    // list is not emptied first. Each element is copied out under source's lock and appended
    // under this list's lock, one element at a time, and the two locks are never held together.
    // Source's count is read again before every step, so elements that another thread appends
    // meanwhile are copied too. Assigning a list to itself appends one copy of each element that
    // was there.
    CXmlNodeList& operator=(const CXmlNodeList& source) {
        const size_t selfCount = &source == this ? Size() : 0;
        {
            // Room for the elements there are now, so the appends below do not move the list
            // again and again (growth stays geometric when a list is appended to repeatedly).
            const size_t expected = &source == this ? selfCount : source.Size();
            CComAutoLock lock(this);
            const size_t needed = elements_.size() + expected;
            if (needed > elements_.capacity()) {
                elements_.reserve(std::max(needed, 2 * elements_.capacity()));
            }
        }
        for (size_t i = 0;; ++i) {
            T copy;
            {
                CComAutoLock lock(&source);
                if (i >= source.elements_.size() || (&source == this && i >= selfCount)) {
                    break;
                }
                copy = source.elements_[i];
            }
            CComAutoLock lock(this);
            elements_.push_back(std::move(copy));
        }
        return *this;
    }

    std::int32_t GetCount() const {
        CComAutoLock lock(this);
        return static_cast<std::int32_t>(elements_.size());
    }

    // Destroys all elements.
    void RemoveAll() {
        CComAutoLock lock(this);
        elements_.clear();
    }

    // When 0 <= index < GetCount(), assigns the element at index (0 is the head) to out with T's
    // assignment and returns true. Otherwise returns false and leaves out unchanged. A record
    // that owns lists appends to out's lists, so pass a freshly constructed record each time.
    bool GetAt(std::int32_t index, T& out) const {
        CComAutoLock lock(this);
        if (index < 0 || static_cast<size_t>(index) >= elements_.size()) {
            return false;
        }
        out = elements_[static_cast<size_t>(index)];
        return true;
    }

    // Appends a copy of item at the tail.
    void AddTail(const T& item) {
        CComAutoLock lock(this);
        elements_.push_back(item);
    }

    // Appends item at the tail, taking over its contents (item's lists are left empty).
    void AddTail(T&& item) {
        CComAutoLock lock(this);
        elements_.push_back(std::move(item));
    }

    // Calls visit(const T&) for each element in order, under the list's lock for the whole walk:
    // for short read-only looks (counting) that need no copy. visit may read the element's own
    // lists (inner locks) but must not call into this list.
    template <typename Visit>
    void ForEach(Visit&& visit) const {
        CComAutoLock lock(this);
        for (const T& element : elements_) {
            visit(element);
        }
    }

    // Removes all elements and hands them over in order, without copying: for an owner that
    // takes a list apart (a copy made for it alone).
    std::vector<T> TakeAll() noexcept { return Take(*this); }

    // Gives back the storage the list holds beyond its elements (a list built by appending
    // holds up to twice what it needs). For a list that is complete, such as a freshly parsed one.
    void ShrinkToFit() {
        CComAutoLock lock(this);
        elements_.shrink_to_fit();
    }

    // Replaces this list's elements with source's in one step under this list's lock, so a
    // reader sees either the old elements or the new ones; source is left empty. source must not
    // be visible to other threads (a freshly parsed list).
    void ReplaceWith(CXmlNodeList&& source) {
        std::vector<T> taken = Take(source);
        std::vector<T> old;
        {
            CComAutoLock lock(this);
            old.swap(elements_);
            elements_.swap(taken);
        }
        // The old elements are destroyed here, outside the lock.
    }

private:
    static std::vector<T> Take(CXmlNodeList& source) noexcept {
        CComAutoLock lock(&source);
        std::vector<T> taken;
        taken.swap(source.elements_);
        return taken;
    }

    size_t Size() const {
        CComAutoLock lock(this);
        return elements_.size();
    }

    std::vector<T> elements_;
};
