/*
 * Returns the one manager, built on first call and kept until unload.
 */
#include "component/ComUIMgr.h"

CComUIMgr& CComUIMgr::Instance() {
    static CComUIMgr instance;
    return instance;
}
