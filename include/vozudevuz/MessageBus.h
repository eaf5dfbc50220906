#pragma once

// The component's message bus as a host and its window objects meet it.
//
// The bus carries numbered messages from a producer inside the component (the catalogue
// updater's worker announcing "game list updated", message 0x464) to subscribed responders (the
// panel's dialog event object). A host never publishes or subscribes itself, but the bus reaches
// its windows in two ways, and both are stated here so a host can honour them:
//
// - Immediate delivery: the bus calls IMessageResponder::OnMessage on the publishing thread (a
//   worker of the component) while holding its lock. The panel's event object then calls the
//   dialog's IHostWindow::PostWindowMessage, which must queue and return without waiting for the
//   UI thread. The UI thread later routes the message like any other.
// - Queued delivery: the bus makes a private copy (STRU_POST_MESSAGE) and calls
//   IMessageResponder::OnPostedMessage; the panel posts window message 0x404 with lParam = the
//   copy. On the UI thread the event's OnWindowMessage consumes 0x404, runs the copy through the
//   message map, and hands the copy back with IMessagePublisher::ReleaseMessage(responder,
//   copy->serial). A host must deliver 0x404 to OnWindowMessage with its lParam untouched and
//   must never free the copy.
//
// The panel's dialog event object (the IDialogEvent a host receives in CreateFromTemplate) is
// also an IMessageResponder. When its dialog is destroyed (OnDialogDestroyed) it ends all its
// subscriptions, and the bus frees the copies it had not handed back; a 0x404 still waiting in
// the host's queue after that must be dropped by the host, not delivered (the host stops calling
// the event object once DetachEvent has been called or the window is gone).
//
// BINARY INTERFACE: slot orders and record layouts are fixed, as in HostInterfaces.h.

#include <cstdint>

#include <vozudevuz/WindowTypes.h>

// The private copy of a queued message. Owned by the bus until the responder releases it (or
// until the responder's unsubscription frees it). Responders only read it.
struct STRU_POST_MESSAGE {
    STRU_POST_MESSAGE() = default;
    STRU_POST_MESSAGE(const STRU_POST_MESSAGE&) = delete;
    STRU_POST_MESSAGE& operator=(const STRU_POST_MESSAGE&) = delete;
    ~STRU_POST_MESSAGE() { delete[] data; }

    std::uint32_t serial = 0;  // per responder; 0 is never a valid serial
    std::uint32_t msgId = 0;
    std::uint8_t* data = nullptr;  // exactly length bytes copied from the publisher's lParam
    std::uint32_t length = 0;
};

// Delivery modes of IMessageSubscriber::Dispatch and SendMsg.
inline constexpr std::uint32_t kBusImmediate = 0;  // also reaches the default responder
inline constexpr std::uint32_t kBusQueued = 1;     // lParam points to length bytes to copy

inline constexpr std::int32_t kBusOk = 1;
inline constexpr std::int32_t kBusFailed = -1;

// A receiver of bus deliveries. Both operations are called on the publishing thread while the
// bus holds its lock: an implementation only queues work for its own thread and returns. It may
// call back into the bus on that thread (the lock is re-entrant).
class IMessageResponder {
public:
    // Slot 0. Immediate delivery; the result is ignored.
    virtual std::int32_t OnMessage(std::uint32_t id, WParam wParam, LParam lParam) = 0;
    // Slot 1. Queued delivery of a private copy that stays the bus's; the responder hands it
    // back with IMessagePublisher::ReleaseMessage(itself, copy->serial) when done.
    virtual std::int32_t OnPostedMessage(WParam wParam, STRU_POST_MESSAGE* copy) = 0;

protected:
    virtual ~IMessageResponder() = default;
};

// Subscription management side of the bus. Thread-safe.
class IMessagePublisher {
public:
    // Slot 0. -1 when responder is null or already holds id; 1 otherwise.
    virtual std::int32_t Subscribe(std::uint32_t id, IMessageResponder* responder) = 0;
    // Slot 1. 1 when the responder has a record (whether or not it held id), -1 otherwise.
    virtual std::int32_t Unsubscribe(std::uint32_t id, IMessageResponder* responder) = 0;
    // Slot 2. Removes every subscription and frees the responder's pending copies; -1 without a
    // record.
    virtual std::int32_t UnsubscribeAll(IMessageResponder* responder) = 0;
    virtual void Reserved(std::uint32_t a, std::uint32_t b) = 0;
    // Slot 4. The responder of immediate messages that have no subscriber (null for none).
    virtual void SetDefaultResponder(IMessageResponder* responder) = 0;
    // Slot 5. Frees the responder's pending copy with that serial; -1 when there is none.
    virtual std::int32_t ReleaseMessage(IMessageResponder* responder, std::uint32_t serial) = 0;
    virtual ~IMessagePublisher() = default;
};

// Publishing side of the bus. Thread-safe.
class IMessageSubscriber {
public:
    // Slot 0. Delivers to id's subscribers as queued copies of the length bytes at lParam
    // (mode 1) or immediately (any other mode). An immediate message (mode 0 only) without
    // subscribers goes to the default responder.
    virtual void Dispatch(std::uint32_t id, WParam wParam, LParam lParam, std::uint32_t length,
                          std::uint32_t mode) = 0;
    // Slot 1. Dispatch with the given mode; returns 1.
    virtual std::int32_t SendMsg(std::uint32_t id, WParam wParam, LParam lParam,
                                 std::uint32_t length, std::uint32_t mode) = 0;
    // Slot 2. Dispatch in queued mode; returns 1.
    virtual std::int32_t PostMsg(std::uint32_t id, WParam wParam, LParam lParam,
                                 std::uint32_t length) = 0;

protected:
    ~IMessageSubscriber() = default;
};
