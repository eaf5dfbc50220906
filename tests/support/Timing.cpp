/*
 * CHangGuard's watcher thread waits on done_ until the destructor sets finished_, or aborts at the
 * limit; WaitUntil polls against a steady-clock deadline.
 */
#include "support/Timing.h"

#include <cstdio>
#include <cstdlib>

namespace voztest {

CHangGuard::CHangGuard(std::string what, std::chrono::milliseconds limit) {
    // The thread starts in the body, after mutex_, done_ and finished_ are built.
    watcher_ = std::thread([this, what = std::move(what), limit] {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
            std::fprintf(stderr, "HANG: %s did not return within %lld ms\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::abort();
        }
    });
}

CHangGuard::~CHangGuard() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
    watcher_.join();
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // The last answer decides, so a condition met at the deadline still counts.
            return condition();
        }
        std::this_thread::sleep_for(poll);
    }
    return true;
}

}  // namespace voztest
