#include "panel/BaseEvent.h"

#include <vozudevuz/VozWin.h>

CBaseEvent::~CBaseEvent() {
    // The dialog stops calling this object before its state goes; IDialogEvent's destructor then
    // gives the dialog reference back.
    if (dialog_ != nullptr) {
        dialog_->DetachEvent();
    }
}

bool CBaseEvent::OnWindowMessage(std::uint32_t message, WParam wParam, LParam lParam, HostArg) {
    if (message == WM_BUS_POSTED) {
        OnBusPosted(wParam, reinterpret_cast<STRU_POST_MESSAGE*>(lParam));
        return false;
    }
    return true;
}

namespace {

void KeepChildPanelOpen(WindowHandle window, std::uint8_t* flag) {
    if (flag != nullptr && (vozwin::GetWindowStyle(window) & vozwin::kStyleChild) != 0) {
        *flag = 1;
    }
}

}  // namespace

void CBaseEvent::FilterCloseA(std::uint8_t* flag) { KeepChildPanelOpen(GetHwnd(), flag); }

void CBaseEvent::FilterCloseB(std::uint8_t* flag) { KeepChildPanelOpen(GetHwnd(), flag); }

std::int32_t CBaseEvent::OnDialogDestroyed() {
    IMessagePublisher* publisher = GetPublisher();
    if (publisher == nullptr) {
        return 0;
    }
    return publisher->UnsubscribeAll(this);
}

void CBaseEvent::OnBusPosted(WParam wParam, STRU_POST_MESSAGE* copy) {
    IMessagePublisher* publisher = GetPublisher();
    IHostWindow* dialog = GetWindow();
    if (copy == nullptr || publisher == nullptr || dialog == nullptr) {
        return;
    }
    dialog->HandleMessage(copy->msgId, wParam, reinterpret_cast<LParam>(copy));
    publisher->ReleaseMessage(this, copy->serial);
}

std::int32_t CBaseEvent::SendBusMessage(std::uint32_t id, WParam wParam, LParam lParam,
                                        std::uint32_t length, std::uint32_t mode) {
    IMessageSubscriber* subscriber = GetSubscriber();
    return subscriber == nullptr ? 0 : subscriber->SendMsg(id, wParam, lParam, length, mode);
}

std::int32_t CBaseEvent::PostBusMessage(std::uint32_t id, WParam wParam, LParam lParam,
                                        std::uint32_t length) {
    IMessageSubscriber* subscriber = GetSubscriber();
    return subscriber == nullptr ? 0 : subscriber->PostMsg(id, wParam, lParam, length);
}

std::int32_t CBaseEvent::OnMessage(std::uint32_t id, WParam wParam, LParam lParam) {
    IHostWindow* dialog = GetWindow();
    if (dialog != nullptr && dialog->GetHwnd() != 0) {
        dialog->PostWindowMessage(id, wParam, lParam);
    }
    return 0;
}

std::int32_t CBaseEvent::OnPostedMessage(WParam wParam, STRU_POST_MESSAGE* copy) {
    IHostWindow* dialog = GetWindow();
    if (dialog != nullptr && dialog->GetHwnd() != 0) {
        dialog->PostWindowMessage(WM_BUS_POSTED, wParam, reinterpret_cast<LParam>(copy));
    }
    return 0;
}
