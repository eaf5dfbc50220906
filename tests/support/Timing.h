#pragma once

// Time in tests: deadlines that only turn a hang into a failure, never measure speed.
//
//   ForBuild(release, asan, tsan)  a count or size for this build (sanitizer builds run the
//                                  same cases on less)
//   kPatience                      the deadline for anything that must simply end
//   ReturnsWithin(limit, call)     runs call on another thread; false when it took longer
//   CHangGuard guard("what");      aborts the program, naming what hung, if the scope is not
//                                  left within the limit
//   WaitUntil(condition, timeout)  polls condition until it holds; false at the deadline
//
// Thread-safe; CHangGuard and ReturnsWithin each use a thread of their own.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#define VOZ_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOZ_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define VOZ_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VOZ_TEST_TSAN 1
#endif
#endif

namespace voztest {

enum class Build { kRelease, kAsan, kTsan };

#if defined(VOZ_TEST_TSAN)
inline constexpr Build kBuild = Build::kTsan;
#elif defined(VOZ_TEST_ASAN)
inline constexpr Build kBuild = Build::kAsan;
#else
inline constexpr Build kBuild = Build::kRelease;
#endif

// A count or size for this build: sanitizer builds run the same cases on less.
template <typename T>
constexpr T ForBuild(T release, T asan, T tsan) {
    return kBuild == Build::kTsan ? tsan : kBuild == Build::kAsan ? asan : release;
}

// Deadlines only turn a hang into a failure; they are far beyond any normal run.
inline constexpr std::chrono::milliseconds kPatience{ForBuild(30'000, 90'000, 120'000)};

// Aborts the test program, naming what hung, when it is not destroyed within limit (a hang
// would otherwise end only at ctest's time-out, without saying where).
class CHangGuard {
public:
    explicit CHangGuard(std::string what, std::chrono::milliseconds limit = kPatience);
    ~CHangGuard();
    CHangGuard(const CHangGuard&) = delete;
    CHangGuard& operator=(const CHangGuard&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread watcher_;
};

// Runs call on another thread and waits for it; true when it returned within limit. A call that
// takes longer is still waited for (it may use the caller's objects) under a CHangGuard, so that
// one that never returns aborts the program with a message instead of hanging it.
template <typename F>
bool ReturnsWithin(std::chrono::milliseconds limit, F&& call) {
    CHangGuard guard("a call that had to return within " + std::to_string(limit.count()) + " ms",
                     std::max(limit, kPatience));
    auto done = std::async(std::launch::async, std::forward<F>(call));
    const bool inTime = done.wait_for(limit) == std::future_status::ready;
    done.wait();
    return inTime;
}

// Calls condition every poll until it returns true; false when timeout passed first (the
// condition is asked once more at the deadline).
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll = std::chrono::milliseconds(10));

}  // namespace voztest
