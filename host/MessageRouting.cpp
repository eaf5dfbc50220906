/*
 * Passes one window message to a dialog's event object in three stages. It stops at the first
 * stage that claims the message and returns whatever result the handlers wrote, or 0 when none
 * did.
 */
#include "host/MessageRouting.h"

namespace vozhost {

LResult RouteToEvent(IDialogEvent* const& event, std::uint32_t message, WParam wParam,
                     LParam lParam) {
    if (event == nullptr) {
        return 0;
    }
    LResult result = 0;
    bool handled = !event->OnWindowMessage(message, wParam, lParam, 0);
    if (!handled && event != nullptr) {
        if (message == WM_NOTIFY_MESSAGE && lParam != 0) {
            auto* header = reinterpret_cast<STRU_NOTIFY_HEADER*>(lParam);
            STRU_NOTIFY_EXTRA extra{&result, header};
            // Notification codes are negative; the panel's message map holds their low halves.
            handled = event->OnCmdMsg(WM_NOTIFY_MESSAGE, header->code & 0xFFFF,
                                      static_cast<std::uint32_t>(header->idFrom), &extra) != 0;
        } else if (message == WM_COMMAND_MESSAGE) {
            // Commands pack the control id in the low word of wParam and the notification code in
            // the high word: wParam 0x000103E9 gives id 1001 and code 1.
            const auto id = static_cast<std::uint32_t>(wParam & 0xFFFF);
            const auto code = static_cast<std::uint32_t>((wParam >> 16) & 0xFFFF);
            handled = event->OnCmdMsg(WM_COMMAND_MESSAGE, code, id, nullptr) != 0;
        }
    }
    if (!handled && event != nullptr) {
        event->OnWndMsg(message, wParam, lParam, &result);
    }
    return result;
}

}  // namespace vozhost
