/*
 * Each override appends one EventCall through Record and answers with whatever the public fields
 * set. Tests clear calls after creation and compare Names() against expected sequences. The
 * onWndMsg hook lets a test run code, such as posting or destroying, in the middle of a delivery.
 */
#pragma once

// A dialog event object for host tests: records every call it receives, in order, and lets a
// test choose what OnWindowMessage and OnCmdMsg answer.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <vozudevuz/HostInterfaces.h>

namespace hosttest {

struct EventCall {
    std::string name;  // "SetDialog", "OnWindowMessage", "OnCmdMsg", ...
    std::uint32_t message = 0;
    // Fields are reused per method: OnSize stores its width in code and its height in id.
    std::uint32_t code = 0;  // OnCmdMsg: code; OnSize: width
    std::uint32_t id = 0;    // OnCmdMsg: id; OnSize: height
    WParam wParam = 0;
    LParam lParam = 0;
    void* extra = nullptr;
    LResult* result = nullptr;
    bool extraPointsToResultThenHeader = false;  // OnCmdMsg of a notification
};

class RecordingEvent : public IDialogEvent {
public:
    std::int32_t SetDialog(IHostDialog* dialog) override {
        Record({"SetDialog"});
        dialogSeen = dialog;
        // The base class keeps the dialog as well, which is what Dialog() reads in the tests.
        return IDialogEvent::SetDialog(dialog);
    }
    bool OnWindowMessage(std::uint32_t message, WParam w, LParam l, HostArg) override {
        Record({"OnWindowMessage", message, 0, 0, w, l});
        // Returning false stops routing here; true passes the message on to OnCmdMsg or OnWndMsg.
        return passWindowMessages;
    }
    std::int32_t OnCmdMsg(std::uint32_t message, std::uint32_t code, std::uint32_t id,
                          void* extra) override {
        EventCall call{"OnCmdMsg", message, code, id};
        call.extra = extra;
        if (message == WM_NOTIFY_MESSAGE && extra != nullptr) {
            auto* pair = static_cast<STRU_NOTIFY_EXTRA*>(extra);
            call.result = pair->result;
            // The flag holds only when the header matches this call: idFrom equals id, and the
            // header code's low 16 bits equal code, as with 0xFFFFFFFE and 0xFFFE.
            call.extraPointsToResultThenHeader = pair->header != nullptr &&
                                                 pair->header->idFrom == id &&
                                                 (pair->header->code & 0xFFFF) == code;
            // The result slot is written only when notifyResult is nonzero, so the default 0
            // leaves it untouched.
            if (notifyResult != 0 && pair->result != nullptr) {
                *pair->result = notifyResult;
            }
        }
        Record(call);
        // Returning 1 marks the command as handled, so OnWndMsg is not called.
        return handleCommands ? 1 : 0;
    }
    std::int32_t OnWndMsg(std::uint32_t message, WParam w, LParam l, LResult* result) override {
        EventCall call{"OnWndMsg", message, 0, 0, w, l};
        call.result = result;
        Record(call);
        if (message == WM_TREE_ITEM_EVENT && w != 0) {
            // For a tree item event, wParam carries a pointer to the event structure, and the
            // structure is copied out.
            lastTreeEvent = *reinterpret_cast<const STRU_TREE_ITEM_EVENT*>(w);
        }
        // The hook runs after the call is recorded and before the result is written, so a destroy
        // made inside it appears after this OnWndMsg in calls.
        if (onWndMsg) {
            onWndMsg(message);
        }
        if (result != nullptr) {
            *result = wndMsgResult;
        }
        // Always 1, whatever the message.
        return 1;
    }
    std::int32_t OnInitDialog() override {
        Record({"OnInitDialog"});
        return 1;
    }
    std::int32_t OnDialogCreated() override {
        Record({"OnDialogCreated"});
        return 1;
    }
    std::int32_t OnDialogDestroyed() override {
        Record({"OnDialogDestroyed"});
        return 1;
    }
    void OnSize(std::uint32_t, std::int32_t width, std::int32_t height) override {
        Record(
            {"OnSize", 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)});
    }
    bool Reserved23() override { return false; }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const EventCall& call : calls) {
            names.push_back(call.name);
        }
        return names;
    }

    bool passWindowMessages = true;
    bool handleCommands = false;
    LResult notifyResult = 0;
    LResult wndMsgResult = 0;
    std::function<void(std::uint32_t)> onWndMsg;
    IHostDialog* dialogSeen = nullptr;
    STRU_TREE_ITEM_EVENT lastTreeEvent;
    std::vector<EventCall> calls;

private:
    void Record(EventCall call) { calls.push_back(std::move(call)); }
};

}  // namespace hosttest
