#include "hostile/HungResolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>

namespace voztest {
namespace {

// Never destroyed: the resolver threads of abandoned transfers may still be on their way out of
// getaddrinfo when the program ends.
struct HungState {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t blocked = 0;  // guarded by mutex
    bool released = false;    // guarded by mutex
};
HungState& State() {
    static HungState* state = new HungState;
    return *state;
}

bool IsHung(const char* node) {
    if (node == nullptr) {
        return false;
    }
    const std::string_view name(node);
    const std::string_view domain(kHungDomain);
    return name.size() > domain.size() && name.substr(name.size() - domain.size()) == domain;
}

}  // namespace

std::size_t HungLookups() {
    std::lock_guard lock(State().mutex);
    return State().blocked;
}

bool WaitForHungLookups(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(State().mutex);
    return State().changed.wait_for(lock, timeout, [&] { return State().blocked >= count; });
}

bool ReleaseHungLookups(std::chrono::milliseconds timeout) {
    std::unique_lock lock(State().mutex);
    State().released = true;
    State().changed.notify_all();
    return State().changed.wait_for(lock, timeout, [] { return State().blocked == 0; });
}

}  // namespace voztest

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    if (voztest::IsHung(node)) {
        voztest::HungState& state = voztest::State();
        std::unique_lock lock(state.mutex);
        ++state.blocked;
        state.changed.notify_all();
        state.changed.wait(lock, [&] { return state.released; });
        --state.blocked;
        state.changed.notify_all();
        return EAI_NONAME;
    }
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next != nullptr ? next(node, service, hints, result) : EAI_FAIL;
}
