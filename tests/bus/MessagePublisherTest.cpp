/*
 * Unit tests for CMessagePublisher that fix its subscription rules and how the mode argument picks
 * between an immediate OnMessage call and a queued copy handed to OnPostedMessage. They also cover
 * the default-responder fallback, per-responder serials and release of pending copies, and changes
 * to subscriptions made re-entrantly or from another thread. Each test builds its own bus and
 * RecordingResponder instances, publishes, then checks the deliveries vector each responder filled
 * in.
 */
#include "bus/MessagePublisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two distinct message ids; the tests only need them to differ from each other.
constexpr std::uint32_t kIdA = 0x464;
constexpr std::uint32_t kIdB = 0x465;

// Records every delivery; optionally runs a hook inside the delivery (on the publishing thread,
// with the bus's lock held), as a responder that changes its subscriptions would.
class RecordingResponder : public IMessageResponder {
public:
    // One entry per callback: queued tells which callback ran, while serial and bytes are filled
    // only for queued copies and stay 0 and empty for immediate ones.
    struct Delivery {
        bool queued;
        std::uint32_t id;
        WParam wParam;
        LParam lParam;
        std::uint32_t serial;
        std::string bytes;
    };

    std::int32_t OnMessage(std::uint32_t id, WParam wParam, LParam lParam) override {
        deliveries.push_back({false, id, wParam, lParam, 0, {}});
        if (hook) {
            hook();
        }
        return 0;
    }
    std::int32_t OnPostedMessage(WParam wParam, STRU_POST_MESSAGE* copy) override {
        // For a queued delivery the recorded lParam is the copy's own address, so tests can tell
        // it apart from the caller's buffer and from other responders' copies; the bytes are read
        // out now because the copy can later be freed through ReleaseMessage.
        deliveries.push_back({true, copy->msgId, wParam, reinterpret_cast<LParam>(copy),
                              copy->serial,
                              std::string(reinterpret_cast<const char*>(copy->data), copy->length)});
        if (hook) {
            hook();
        }
        return 0;
    }

    std::vector<Delivery> deliveries;
    // Empty by default; when set it runs after the delivery is recorded, so a hook finds its own
    // delivery at deliveries.back().
    std::function<void()> hook;
};

// Passes a string's buffer as the lParam payload, so the string must outlive the send that reads
// it.
LParam Bytes(const std::string& s) { return reinterpret_cast<LParam>(s.data()); }

TEST(MessageBus, SubscribeRefusesNullAndDuplicateSubscriptions) {
    CMessagePublisher bus;
    RecordingResponder r;
    EXPECT_EQ(bus.Subscribe(kIdA, nullptr), kBusFailed);
    EXPECT_EQ(bus.Subscribe(kIdA, &r), kBusOk);
    // The second Subscribe of the same id and responder fails, and the send below checks that it
    // added no second delivery.
    EXPECT_EQ(bus.Subscribe(kIdA, &r), kBusFailed);
    bus.SendMsg(kIdA, 1, 2, 0, kBusImmediate);
    ASSERT_EQ(r.deliveries.size(), 1u) << "a duplicate subscription must not double deliveries";
    EXPECT_EQ(r.deliveries[0].wParam, 1u);
    EXPECT_EQ(r.deliveries[0].lParam, 2);
}

TEST(MessageBus, ModesChooseImmediateOrQueuedDelivery) {
    struct Case {
        std::uint32_t mode;
        bool queued;
    } cases[] = {{0, false}, {1, true}, {2, false}, {0xFFFFFFFF, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        CMessagePublisher bus;
        RecordingResponder r;
        bus.Subscribe(kIdA, &r);
        std::string payload = "abc";
        // The length 3 matches the payload size, so a queued copy holds exactly "abc".
        bus.SendMsg(kIdA, 7, Bytes(payload), 3, c.mode);
        ASSERT_EQ(r.deliveries.size(), 1u);
        EXPECT_EQ(r.deliveries[0].queued, c.queued);
        if (c.queued) {
            EXPECT_EQ(r.deliveries[0].bytes, "abc");
            EXPECT_NE(r.deliveries[0].lParam, Bytes(payload)) << "the responder gets a copy";
        }
    }
}

TEST(MessageBus, DefaultResponderGetsOnlyImmediateMessagesWithoutSubscribers) {
    CMessagePublisher bus;
    RecordingResponder fallback, subscriber;
    bus.SetDefaultResponder(&fallback);
    std::string payload = "x";
    bus.SendMsg(kIdA, 0, 0, 0, kBusImmediate);
    bus.SendMsg(kIdA, 0, Bytes(payload), 1, kBusQueued);
    // Mode 2 delivers immediately to subscribers in the test above, yet here only the
    // kBusImmediate send is expected to reach the default responder.
    bus.SendMsg(kIdA, 0, 0, 0, 2);
    EXPECT_EQ(fallback.deliveries.size(), 1u);

    bus.Subscribe(kIdA, &subscriber);
    bus.SendMsg(kIdA, 0, 0, 0, kBusImmediate);
    EXPECT_EQ(fallback.deliveries.size(), 1u) << "an id with a subscriber never falls back";
    EXPECT_EQ(subscriber.deliveries.size(), 1u);

    // With no default responder set, a send to an id without subscribers reaches nobody.
    bus.SetDefaultResponder(nullptr);
    bus.SendMsg(kIdB, 0, 0, 0, kBusImmediate);
    EXPECT_EQ(fallback.deliveries.size(), 1u);
}

TEST(MessageBus, QueuedCopiesCarrySerialsPerResponderStartingAtTwo) {
    CMessagePublisher bus;
    RecordingResponder first, second;
    bus.Subscribe(kIdA, &first);
    bus.Subscribe(kIdA, &second);
    std::string payload = "data";
    // Two posts to two subscribers: each responder gets its own copy of each post, numbered 2 then
    // 3 by its own counter, so second's first copy also carries serial 2.
    bus.PostMsg(kIdA, 0, Bytes(payload), 4);
    bus.PostMsg(kIdA, 0, Bytes(payload), 4);
    ASSERT_EQ(first.deliveries.size(), 2u);
    ASSERT_EQ(second.deliveries.size(), 2u);
    EXPECT_EQ(first.deliveries[0].serial, 2u);
    EXPECT_EQ(first.deliveries[1].serial, 3u);
    EXPECT_EQ(second.deliveries[0].serial, 2u);
    EXPECT_NE(first.deliveries[0].lParam, second.deliveries[0].lParam) << "one copy each";

    // Both of first's copies stay pending until released; a serial can be released only once, and
    // an unknown serial fails.
    EXPECT_EQ(bus.PendingCount(&first), 2u);
    EXPECT_EQ(bus.ReleaseMessage(&first, 2), kBusOk);
    EXPECT_EQ(bus.ReleaseMessage(&first, 2), kBusFailed) << "released twice";
    EXPECT_EQ(bus.ReleaseMessage(&first, 99), kBusFailed);
    EXPECT_EQ(bus.PendingCount(&first), 1u);
}

TEST(MessageBus, QueuedDeliveryOfNoBytesStillHandsOutACopy) {
    CMessagePublisher bus;
    RecordingResponder r;
    bus.Subscribe(kIdA, &r);
    // A zero lParam with length 0 still produces a queued copy with an empty payload and a serial
    // that can be released.
    bus.PostMsg(kIdA, 5, 0, 0);
    ASSERT_EQ(r.deliveries.size(), 1u);
    EXPECT_TRUE(r.deliveries[0].queued);
    EXPECT_EQ(r.deliveries[0].bytes, "");
    EXPECT_EQ(bus.ReleaseMessage(&r, r.deliveries[0].serial), kBusOk);
}

TEST(MessageBus, UnsubscribingKeepsOtherIdsAndDropsTheRecordWithTheLastOne) {
    CMessagePublisher bus;
    RecordingResponder r;
    bus.Subscribe(kIdA, &r);
    bus.Subscribe(kIdB, &r);
    std::string payload = "p";
    // This pending copy on kIdB becomes r.deliveries[0], which lets the later ReleaseMessage show
    // that it was freed along with the record.
    bus.PostMsg(kIdB, 0, Bytes(payload), 1);
    EXPECT_EQ(bus.Unsubscribe(kIdA, &r), kBusOk);
    bus.SendMsg(kIdA, 0, 0, 0, kBusImmediate);
    bus.SendMsg(kIdB, 0, 0, 0, kBusImmediate);
    ASSERT_EQ(r.deliveries.size(), 2u);
    EXPECT_EQ(r.deliveries[1].id, kIdB);

    // Unsubscribing from an id that r no longer has still succeeds while r keeps a subscription to
    // another id.
    EXPECT_EQ(bus.Unsubscribe(kIdA, &r), kBusOk) << "the record still exists for B";
    EXPECT_EQ(bus.Unsubscribe(kIdB, &r), kBusOk);
    EXPECT_EQ(bus.ReleaseMessage(&r, r.deliveries[0].serial), kBusFailed)
        << "the record and its pending copy are gone";
    EXPECT_EQ(bus.Unsubscribe(kIdB, &r), kBusFailed);
    // Once the last id is dropped the responder's record is gone, so both calls fail.
    EXPECT_EQ(bus.UnsubscribeAll(&r), kBusFailed);
}

TEST(MessageBus, UnsubscribeAllFreesPendingCopies) {
    CMessagePublisher bus;
    RecordingResponder r;
    bus.Subscribe(kIdA, &r);
    bus.Subscribe(kIdB, &r);
    std::string payload(1000, 'z');
    bus.PostMsg(kIdA, 0, Bytes(payload), 1000);
    bus.PostMsg(kIdB, 0, Bytes(payload), 1000);
    EXPECT_EQ(bus.UnsubscribeAll(&r), kBusOk);
    // Serial 2 belongs to the first copy; after UnsubscribeAll it no longer exists and nothing is
    // pending.
    EXPECT_EQ(bus.ReleaseMessage(&r, 2), kBusFailed);
    EXPECT_EQ(bus.PendingCount(&r), 0u);
    bus.SendMsg(kIdA, 0, 0, 0, kBusImmediate);
    // The count stays at the two queued deliveries made before UnsubscribeAll.
    EXPECT_EQ(r.deliveries.size(), 2u) << "no delivery after UnsubscribeAll";
    // ASan reports a leak here if the copies were not freed.
}

TEST(MessageBus, ResponderMayChangeSubscriptionsDuringADelivery) {
    CMessagePublisher bus;
    RecordingResponder first, second, third;
    bus.Subscribe(kIdA, &first);
    bus.Subscribe(kIdA, &second);
    bus.Subscribe(kIdA, &third);
    // The first responder drops itself and the second one, and subscribes the second again to
    // another id, while the bus walks the list for kIdA.
    first.hook = [&] {
        bus.UnsubscribeAll(&first);
        bus.UnsubscribeAll(&second);
        // second gets a record again, but for kIdB, so it must not receive the kIdA post still
        // being delivered.
        bus.Subscribe(kIdB, &second);
    };
    std::string payload = "q";
    bus.PostMsg(kIdA, 0, Bytes(payload), 1);
    EXPECT_EQ(first.deliveries.size(), 1u);
    EXPECT_EQ(second.deliveries.size(), 0u) << "unsubscribed before its turn";
    EXPECT_EQ(third.deliveries.size(), 1u);

    // A responder that releases its copy from inside the delivery (same thread) is fine too.
    third.hook = [&] { EXPECT_EQ(bus.ReleaseMessage(&third, third.deliveries.back().serial), kBusOk); };
    // third's copy from the earlier post is never released, while its hook releases the copy from
    // this post, which leaves one pending.
    bus.PostMsg(kIdA, 0, Bytes(payload), 1);
    EXPECT_EQ(bus.PendingCount(&third), 1u) << "only the first copy is still pending";
}

TEST(MessageBus, PublishingFromAWorkerWhileTheUiThreadSubscribesIsSafe) {
    CMessagePublisher bus;
    RecordingResponder steady;
    bus.Subscribe(kIdA, &steady);
    // Enough sends that subscribing and unsubscribing on this thread overlaps publishing many
    // times.
    constexpr int kSends = 3000;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < kSends; ++i) {
            bus.SendMsg(kIdA, 0, 0, 0, kBusImmediate);
        }
        done = true;
    });
    RecordingResponder churn;
    // The churn loop runs until the worker finishes, so sends race with list changes; churn's own
    // deliveries are not checked, since whether it is subscribed at a given send depends on
    // timing.
    while (!done) {
        bus.Subscribe(kIdA, &churn);
        bus.UnsubscribeAll(&churn);
    }
    worker.join();
    // steady stays subscribed throughout, so it must get exactly one delivery per send.
    EXPECT_EQ(steady.deliveries.size(), static_cast<size_t>(kSends));
}

}  // namespace
