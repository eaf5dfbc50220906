#pragma once

// The host's user-interface thread: the thread that constructed the object. The host's UI
// interfaces may be called on that thread only; a call from another thread is a fault of the
// caller that would corrupt the host's state, so it stops the process at once with a message
// naming the operation, rather than letting a data race go unnoticed.

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vozhost {

class UiThread {
public:
    UiThread() : id_(std::this_thread::get_id()) {}

    bool IsCurrent() const { return std::this_thread::get_id() == id_; }

    // Aborts the process when called off the UI thread.
    void Check(const char* operation) const {
        if (!IsCurrent()) {
            std::fprintf(stderr, "vozhost: %s called off the UI thread\n", operation);
            std::abort();
        }
    }

private:
    std::thread::id id_;
};

}  // namespace vozhost
