#pragma once

// A worker thread with the operations the component's workers need: start, a wait with a time
// limit, and a join that releases the thread.
//
// Thread safety: Start, WaitFor, Join and the destructor are called by the owning thread only;
// HasEnded may be called from any thread. The body runs on the worker. At most one thread is
// held at a time; the destructor joins a thread that is still running, so a body must be able to
// end promptly when its owner asks it to (through a flag of the owner's).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace voz {

class CWorkerThread {
public:
    CWorkerThread() = default;
    ~CWorkerThread();
    CWorkerThread(const CWorkerThread&) = delete;
    CWorkerThread& operator=(const CWorkerThread&) = delete;

    // Starts body on a new thread. A thread that has ended but is still held is joined first.
    // Returns false, and starts nothing, while a held thread is still running or when the system
    // cannot create a thread.
    bool Start(std::function<void()> body);

    // Waits at most timeout for the held thread to end. True when no thread is held or it ended.
    bool WaitFor(std::chrono::milliseconds timeout);

    // Waits without limit for the held thread, then releases it. No-op when none is held.
    void Join();

    // True while a thread is held (started and not yet joined), whether or not it has ended.
    bool IsHeld() const { return thread_.joinable(); }

    // True when no thread is held or the held one has returned from its body.
    bool HasEnded() const;

private:
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable endedCv_;
    bool ended_ = true;
};

}  // namespace voz
