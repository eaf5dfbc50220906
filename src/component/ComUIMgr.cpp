#include "component/ComUIMgr.h"

CComUIMgr& CComUIMgr::Instance() {
    static CComUIMgr instance;
    return instance;
}

std::string ReadHostString(const char* key) {
    std::string value;
    if (IHostService* service = CComUIMgr::Instance().service.load()) {
        service->GetString(kConfigSection, key, value);
    }
    return value;
}

std::int64_t ReadHostInt64(const char* key) {
    std::int64_t value = 0;
    if (IHostService* service = CComUIMgr::Instance().service.load()) {
        service->GetInt64(kConfigSection, key, &value);
    }
    return value;
}
