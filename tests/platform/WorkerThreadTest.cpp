/*
 * Tests CWorkerThread: WaitFor reports whether the body has ended, Start refuses a second thread
 * while one runs, and an ended thread can be replaced without Join.
 */
#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

using namespace std::chrono_literals;

TEST(WorkerThread, TimedWaitReportsWhetherTheBodyEnded) {
    voz::CWorkerThread worker;
    // A worker that has never started counts as ended even with a zero timeout.
    EXPECT_TRUE(worker.WaitFor(0ms)) << "no thread held counts as ended";
    std::atomic<bool> release{false};
    ASSERT_TRUE(worker.Start([&] {
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
    }));
    EXPECT_TRUE(worker.IsHeld());
    EXPECT_FALSE(worker.WaitFor(20ms));
    EXPECT_FALSE(worker.Start([] {})) << "a second thread while one runs";
    release = true;
    EXPECT_TRUE(worker.WaitFor(5s));
    worker.Join();
    EXPECT_FALSE(worker.IsHeld());
}

TEST(WorkerThread, RestartsAfterAnEndedThreadWithoutAnExplicitJoin) {
    voz::CWorkerThread worker;
    std::atomic<int> runs{0};
    ASSERT_TRUE(worker.Start([&] { ++runs; }));
    ASSERT_TRUE(worker.WaitFor(5s));
    // The first body has ended, so Start succeeds again without Join.
    ASSERT_TRUE(worker.Start([&] { ++runs; }));
    worker.Join();
    EXPECT_EQ(runs, 2);
}

}  // namespace
