#pragma once

// The message bus: numbered messages from producers (the catalogue updater's worker) to
// subscribed responders (the panels' event objects), delivered at once or as private queued
// copies that a responder carries to its own window thread and hands back.
//
// Thread safety: every operation holds the publisher's one re-entrant lock for its whole run,
// deliveries included. Responders are called on the publishing thread with the lock held; they
// may call back into the bus on that thread (ReleaseMessage, Unsubscribe...), and must otherwise
// only queue work for their own thread (IHostWindow::PostWindowMessage never waits).

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include <vozudevuz/MessageBus.h>

// One responder's subscriptions and the queued copies it has not handed back yet.
struct STRU_SUBSCRIBER {
    IMessageResponder* responder = nullptr;
    std::list<std::uint32_t> ids;  // in subscription order, no id twice
    std::map<std::uint32_t, std::unique_ptr<STRU_POST_MESSAGE>> pending;  // by serial
    std::uint32_t lastSerial = 1;  // each queued delivery increments it first
};

class CMessagePublisher : public IMessagePublisher, public IMessageSubscriber {
public:
    CMessagePublisher() = default;
    CMessagePublisher(const CMessagePublisher&) = delete;
    CMessagePublisher& operator=(const CMessagePublisher&) = delete;
    ~CMessagePublisher() override;

    std::int32_t Subscribe(std::uint32_t id, IMessageResponder* responder) override;
    std::int32_t Unsubscribe(std::uint32_t id, IMessageResponder* responder) override;
    std::int32_t UnsubscribeAll(IMessageResponder* responder) override;
    void Reserved(std::uint32_t, std::uint32_t) override {}
    void SetDefaultResponder(IMessageResponder* responder) override;
    std::int32_t ReleaseMessage(IMessageResponder* responder, std::uint32_t serial) override;

    void Dispatch(std::uint32_t id, WParam wParam, LParam lParam, std::uint32_t length,
                  std::uint32_t mode) override;
    std::int32_t SendMsg(std::uint32_t id, WParam wParam, LParam lParam, std::uint32_t length,
                         std::uint32_t mode) override;
    std::int32_t PostMsg(std::uint32_t id, WParam wParam, LParam lParam,
                         std::uint32_t length) override;

    // Number of copies the responder has not released yet (0 without a record). For tests.
    std::size_t PendingCount(IMessageResponder* responder);

private:
    using SubscriberTable = std::map<IMessageResponder*, std::unique_ptr<STRU_SUBSCRIBER>>;
    using MessageTable = std::map<std::uint32_t, std::list<STRU_SUBSCRIBER*>>;

    STRU_SUBSCRIBER* FindRecord(IMessageResponder* responder);
    // Removes record from id's list, dropping the list when it becomes empty.
    void RemoveFromMessageTable(std::uint32_t id, STRU_SUBSCRIBER* record);
    // Files a queued copy with the responder's next serial; 0 when it has no record.
    std::uint32_t FileCopy(IMessageResponder* responder, std::unique_ptr<STRU_POST_MESSAGE> copy);

    IMessageResponder* defaultResponder_ = nullptr;
    SubscriberTable subscribers_;
    MessageTable messages_;
    std::recursive_mutex lock_;
};
