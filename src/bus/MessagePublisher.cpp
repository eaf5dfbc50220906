/*
 * Keeps two tables that describe the same subscriptions: subscribers_ owns one record per
 * responder, holding its ids and pending copies, and messages_ maps each id to raw pointers into
 * those records. Every change therefore updates both tables, and a record is dropped once it holds
 * no ids. Dispatch walks an id's list and either calls OnMessage at once or files a private copy
 * of the payload under a fresh serial and passes it to OnPostedMessage. The copy lives in the
 * record until ReleaseMessage is called with that serial. Every public operation holds lock_
 * throughout, so no caller sees the two tables out of step.
 */
#include "bus/MessagePublisher.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

// messages_ holds only non-owning pointers into the records, so it is cleared first; clearing
// subscribers_ then frees every record together with its unreleased copies.
CMessagePublisher::~CMessagePublisher() {
    std::lock_guard lock(lock_);
    messages_.clear();
    subscribers_.clear();
}

STRU_SUBSCRIBER* CMessagePublisher::FindRecord(IMessageResponder* responder) {
    auto it = subscribers_.find(responder);
    return it == subscribers_.end() ? nullptr : it->second.get();
}

void CMessagePublisher::RemoveFromMessageTable(std::uint32_t id, STRU_SUBSCRIBER* record) {
    auto entry = messages_.find(id);
    if (entry == messages_.end()) {
        return;
    }
    auto& list = entry->second;
    auto node = std::find(list.begin(), list.end(), record);
    if (node != list.end()) {
        list.erase(node);
    }
    if (list.empty()) {
        messages_.erase(entry);
    }
}

// Subscribing the same responder to the same id twice fails and changes nothing. An allocation
// failure is undone before kBusFailed is returned: the id added to an existing record is taken
// back, or the record made for a new responder is erased, so the tables stay in step.
std::int32_t CMessagePublisher::Subscribe(std::uint32_t id, IMessageResponder* responder) {
    if (responder == nullptr) {
        return kBusFailed;
    }
    std::lock_guard lock(lock_);
    try {
        if (STRU_SUBSCRIBER* record = FindRecord(responder)) {
            if (std::find(record->ids.begin(), record->ids.end(), id) != record->ids.end()) {
                return kBusFailed;
            }
            record->ids.push_back(id);
            try {
                messages_[id].push_back(record);
            } catch (const std::bad_alloc&) {
                record->ids.pop_back();
                throw;
            }
            return kBusOk;
        }
        auto record = std::make_unique<STRU_SUBSCRIBER>();
        record->responder = responder;
        record->ids.push_back(id);
        STRU_SUBSCRIBER* raw = record.get();
        subscribers_.emplace(responder, std::move(record));
        try {
            messages_[id].push_back(raw);
        } catch (const std::bad_alloc&) {
            subscribers_.erase(responder);
            throw;
        }
        return kBusOk;
    } catch (const std::bad_alloc&) {
        return kBusFailed;
    }
}

// Succeeds whenever the responder has a record, even if it was not subscribed to id. When its last
// id goes, the record is erased along with any copies still pending, so pointers passed to
// OnPostedMessage are no longer valid after that.
std::int32_t CMessagePublisher::Unsubscribe(std::uint32_t id, IMessageResponder* responder) {
    std::lock_guard lock(lock_);
    STRU_SUBSCRIBER* record = FindRecord(responder);
    if (record == nullptr) {
        return kBusFailed;
    }
    RemoveFromMessageTable(id, record);
    auto held = std::find(record->ids.begin(), record->ids.end(), id);
    if (held != record->ids.end()) {
        record->ids.erase(held);
    }
    if (record->ids.empty()) {
        subscribers_.erase(responder);
    }
    return kBusOk;
}

std::int32_t CMessagePublisher::UnsubscribeAll(IMessageResponder* responder) {
    std::lock_guard lock(lock_);
    STRU_SUBSCRIBER* record = FindRecord(responder);
    if (record == nullptr) {
        return kBusFailed;
    }
    // The loop only reads record->ids, and RemoveFromMessageTable changes only messages_, so the
    // iteration stays valid.
    for (std::uint32_t id : record->ids) {
        RemoveFromMessageTable(id, record);
    }
    subscribers_.erase(responder);
    return kBusOk;
}

void CMessagePublisher::SetDefaultResponder(IMessageResponder* responder) {
    std::lock_guard lock(lock_);
    defaultResponder_ = responder;
}

std::int32_t CMessagePublisher::ReleaseMessage(IMessageResponder* responder,
                                               std::uint32_t serial) {
    std::lock_guard lock(lock_);
    STRU_SUBSCRIBER* record = FindRecord(responder);
    if (record == nullptr) {
        return kBusFailed;
    }
    // Erasing the serial frees the copy; an unknown serial, including one already released, fails.
    return record->pending.erase(serial) == 1 ? kBusOk : kBusFailed;
}

std::uint32_t CMessagePublisher::FileCopy(IMessageResponder* responder,
                                          std::unique_ptr<STRU_POST_MESSAGE> copy) {
    std::lock_guard lock(lock_);
    STRU_SUBSCRIBER* record = FindRecord(responder);
    if (record == nullptr) {
        return 0;
    }
    // 0 means "not filed", so a counter that wraps skips it; a serial still pending after a
    // full wrap is skipped as well rather than overwritten.
    do {
        // lastSerial starts at 1 and is incremented first, so the first serial is 2; from
        // 0xFFFFFFFF it wraps to 0, which is skipped, giving 1 unless 1 is still pending.
        ++record->lastSerial;
    } while (record->lastSerial == 0 || record->pending.count(record->lastSerial) != 0);
    std::uint32_t serial = record->lastSerial;
    record->pending.emplace(serial, std::move(copy));
    return serial;
}

void CMessagePublisher::Dispatch(std::uint32_t id, WParam wParam, LParam lParam,
                                 std::uint32_t length, std::uint32_t mode) {
    std::lock_guard lock(lock_);
    auto entry = messages_.find(id);
    if (entry == messages_.end()) {
        // With no subscribers the message goes to the default responder, and only in kBusImmediate
        // mode; a queued message for an id nobody subscribes to is dropped.
        if (defaultResponder_ != nullptr && mode == kBusImmediate) {
            defaultResponder_->OnMessage(id, wParam, lParam);
        }
        return;
    }

    // A responder may change subscriptions from inside its delivery (on this thread, through the
    // re-entrant lock), which would invalidate an iterator into the live list. Walk a snapshot
    // of the responders instead, and deliver only to those still subscribed to id when their
    // turn comes.
    std::vector<IMessageResponder*> responders;
    responders.reserve(entry->second.size());
    for (STRU_SUBSCRIBER* record : entry->second) {
        responders.push_back(record->responder);
    }

    for (IMessageResponder* responder : responders) {
        STRU_SUBSCRIBER* record = FindRecord(responder);
        if (record == nullptr ||
            std::find(record->ids.begin(), record->ids.end(), id) == record->ids.end()) {
            continue;
        }
        // Every mode other than kBusQueued delivers at once through OnMessage with the caller's
        // wParam and lParam, copying nothing.
        if (mode != kBusQueued) {
            responder->OnMessage(id, wParam, lParam);
            continue;
        }
        STRU_POST_MESSAGE* raw = nullptr;
        try {
            if (length > 0 && lParam == 0) {
                continue;  // nothing to copy from: the responder would read garbage
            }
            auto copy = std::make_unique<STRU_POST_MESSAGE>();
            copy->msgId = id;
            copy->length = length;
            // The length bytes at lParam are copied so the responder can read them after the
            // publisher's buffer is gone; a length of 0 still gets an allocated, empty buffer.
            copy->data = new std::uint8_t[length];
            if (length > 0) {
                std::memcpy(copy->data, reinterpret_cast<const void*>(lParam), length);
            }
            raw = copy.get();
            std::uint32_t serial = FileCopy(responder, std::move(copy));
            if (serial == 0) {
                continue;  // the copy was freed with the unique_ptr
            }
            // raw stays valid after the unique_ptr moves into the record; the serial is stored in
            // the copy so the responder can hand it back to ReleaseMessage.
            raw->serial = serial;
        } catch (const std::bad_alloc&) {
            continue;  // this responder misses the message; the others still get theirs
        }
        responder->OnPostedMessage(wParam, raw);
    }
}

std::int32_t CMessagePublisher::SendMsg(std::uint32_t id, WParam wParam, LParam lParam,
                                        std::uint32_t length, std::uint32_t mode) {
    // Always returns kBusOk, whether or not anyone received the message.
    Dispatch(id, wParam, lParam, length, mode);
    return kBusOk;
}

std::int32_t CMessagePublisher::PostMsg(std::uint32_t id, WParam wParam, LParam lParam,
                                        std::uint32_t length) {
    // Always queued, so the default responder is never called from here.
    Dispatch(id, wParam, lParam, length, kBusQueued);
    return kBusOk;
}

std::size_t CMessagePublisher::PendingCount(IMessageResponder* responder) {
    std::lock_guard lock(lock_);
    STRU_SUBSCRIBER* record = FindRecord(responder);
    return record == nullptr ? 0 : record->pending.size();
}
