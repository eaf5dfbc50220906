#include "hostile/HungResolver.h"

#include <dlfcn.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>

namespace voztest {
namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
std::size_t g_blocked = 0;  // guarded by g_mutex
bool g_released = false;    // guarded by g_mutex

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
    std::lock_guard lock(g_mutex);
    return g_blocked;
}

bool WaitForHungLookups(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_mutex);
    return g_changed.wait_for(lock, timeout, [&] { return g_blocked >= count; });
}

void ReleaseHungLookups() {
    std::lock_guard lock(g_mutex);
    g_released = true;
    g_changed.notify_all();
}

}  // namespace voztest

extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** result) {
    using voztest::g_blocked;
    using voztest::g_changed;
    using voztest::g_mutex;
    using voztest::g_released;
    if (voztest::IsHung(node)) {
        std::unique_lock lock(g_mutex);
        ++g_blocked;
        g_changed.notify_all();
        g_changed.wait(lock, [] { return g_released; });
        --g_blocked;
        g_changed.notify_all();
        return EAI_NONAME;
    }
    using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return next != nullptr ? next(node, service, hints, result) : EAI_FAIL;
}
