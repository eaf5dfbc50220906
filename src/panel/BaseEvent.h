#pragma once

// The base of the component's dialog event objects: the host's dialog events on one side, the
// message bus's responder on the other.
//
// Threads: everything runs on the host's UI thread except the responder operations OnMessage and
// OnPostedMessage, which the bus calls on the publishing thread while it holds its lock; they only
// queue a window message to the dialog and return, so every handler runs on the UI thread.

#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "bus/MessagePublisher.h"
#include <vozudevuz/HostInterfaces.h>

class CBaseEvent : public IDialogEvent, public IMessageResponder {
public:
    CBaseEvent() = default;
    ~CBaseEvent() override;

    // Slot 1: takes the bus's queued copies (WM_BUS_POSTED) for itself; lets the rest pass.
    bool OnWindowMessage(std::uint32_t message, WParam wParam, LParam lParam,
                         HostArg extra) override;
    // Slots 15, 16: a panel that is a child window asks to be kept open.
    void FilterCloseA(std::uint8_t* flag) override;
    void FilterCloseB(std::uint8_t* flag) override;
    // Slot 19: ends every bus subscription of this responder (freeing its pending copies).
    std::int32_t OnDialogDestroyed() override;
    bool Reserved23() override { return false; }
    // Slots 24-26 belong to the skinned painting service, which this panel never turns on.
    std::int32_t Reserved24(std::uint32_t, std::uint32_t, std::uint32_t) override { return 0; }
    std::int32_t Reserved25(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                            std::uint32_t) override {
        return 0;
    }
    std::int32_t Reserved26(std::uint32_t, std::uint32_t, std::uint32_t) override { return 0; }

    // Slots 31, 32: the bus's two sides.
    virtual IMessagePublisher* GetPublisher() = 0;
    virtual IMessageSubscriber* GetSubscriber() = 0;
    // Slot 33: a queued copy carried to the UI thread. Hands it to the dialog's own handling
    // (and so to the message map), then gives it back to the bus.
    virtual void OnBusPosted(WParam wParam, STRU_POST_MESSAGE* copy);
    // Slots 34, 35: publishing through the bus; 0 without a subscriber side.
    virtual std::int32_t SendBusMessage(std::uint32_t id, WParam wParam, LParam lParam,
                                        std::uint32_t length, std::uint32_t mode);
    virtual std::int32_t PostBusMessage(std::uint32_t id, WParam wParam, LParam lParam,
                                        std::uint32_t length);

    // IMessageResponder, on the publishing thread: queue the message to the dialog's window.
    std::int32_t OnMessage(std::uint32_t id, WParam wParam, LParam lParam) override;
    std::int32_t OnPostedMessage(WParam wParam, STRU_POST_MESSAGE* copy) override;

private:
    // The state of the skinned painting and control-colouring service. The panel never enables
    // it, so nothing fills or reads the rest; it is kept so the object has the shape the host's
    // framework expects of a dialog event.
    struct PaintingState {
        bool enabled = false;
        std::int32_t insetLeft = 0, insetTop = 0, insetRight = 0, insetBottom = 0;
        std::uintptr_t brush = 0;
        std::string backgroundImage;
        std::string bandImage;
        std::int32_t bandWidth = 0;
        std::list<std::uintptr_t> colouredControls;
        std::list<std::uintptr_t> paintedControls;
        std::map<WindowHandle, WindowHandle> controlWindows;
    };
    PaintingState painting_;
};
