#include "platform/WorkerThread.h"

#include <system_error>

namespace voz {

CWorkerThread::~CWorkerThread() {
    Join();
}

bool CWorkerThread::Start(std::function<void()> body) {
    if (thread_.joinable()) {
        if (!HasEnded()) {
            return false;
        }
        thread_.join();
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = false;
    }
    try {
        thread_ = std::thread([this, body = std::move(body)] {
            body();
            std::lock_guard lock(mutex_);
            ended_ = true;
            endedCv_.notify_all();
        });
    } catch (const std::system_error&) {
        std::lock_guard lock(mutex_);
        ended_ = true;
        return false;
    }
    return true;
}

bool CWorkerThread::WaitFor(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return endedCv_.wait_for(lock, timeout, [this] { return ended_; });
}

void CWorkerThread::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool CWorkerThread::HasEnded() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

}  // namespace voz
