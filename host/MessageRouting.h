#pragma once

// The route every host window takes with a message for its dialog's event object, as the host
// interface header describes it: OnWindowMessage first (false consumes the message), then
// notifications (code masked to its low 16 bits) and commands (code and id from wParam) to
// OnCmdMsg, then, unless handled, OnWndMsg. Shared by the hosts built on the kit.
//
// event is the dialog's own pointer, read again before each step: a handler may detach the
// event or destroy the dialog, after which nothing more is called. The caller keeps the dialog
// alive for the call. UI thread.

#include <vozudevuz/HostInterfaces.h>

namespace vozhost {

// Offers the message to the event (steps 1-3) and returns the dialog's result.
LResult RouteToEvent(IDialogEvent* const& event, std::uint32_t message, WParam wParam,
                     LParam lParam);

}  // namespace vozhost
