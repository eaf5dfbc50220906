#pragma once

// The component's single holder of the host's service pointers and of the process's one message
// bus. Built on first access (the first is IComponent::Initialize on the host's UI thread,
// before any worker of the component exists), destroyed when the library is unloaded.
//
// Thread safety: the host pointers are atomic, because workers read the service pointer while a
// repeated Initialize on the UI thread may replace it. The publisher is thread-safe itself. The
// host pointers are borrowed: never released or deleted here.

#include <atomic>
#include <string>

#include <vozudevuz/HostInterfaces.h>

#include "bus/MessagePublisher.h"
#include "platform/ConfigSource.h"

class CComUIMgr {
public:
    static CComUIMgr& Instance();

    CComUIMgr(const CComUIMgr&) = delete;
    CComUIMgr& operator=(const CComUIMgr&) = delete;
    virtual ~CComUIMgr() = default;

    std::atomic<IHostUI*> ui{nullptr};
    std::string contextText;  // UI thread only
    std::atomic<IHostService*> service{nullptr};
    CMessagePublisher publisher;
    // The host's configuration, read through the service pointer above.
    const voz::CHostServiceConfig config{service};

private:
    CComUIMgr() = default;
};
