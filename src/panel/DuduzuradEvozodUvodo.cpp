#include "panel/DuduzuradEvozodUvodo.h"

#include "component/ComUIMgr.h"

namespace {

constexpr std::uint32_t kTreeStylesAdded = 0x8024;  // lines at root, show selection, no h-scroll
constexpr std::int32_t kTreeItemHeight = 24;
constexpr std::int32_t kTreeLeftInset = 2;
constexpr std::int32_t kRepaint = 1;

}  // namespace

using Entry = PANEL_MESSAGE_MAP_ENTRY;

const PANEL_MESSAGE_MAP_ENTRY CDuduzuradEvozodUvodo::kMessageMap[] = {
    {WM_NOTIFY_MESSAGE, kNotifyClick, kTreeControlId, kTreeControlId, Entry::Kind::kNotify,
     nullptr, &CDuduzuradEvozodUvodo::OnTreeClick, nullptr},
    {WM_TREE_ITEM_EVENT, 0, 0, 0, Entry::Kind::kMessage, nullptr, nullptr,
     &CDuduzuradEvozodUvodo::OnTreeItemEvent},
    {WM_NOTIFY_MESSAGE, kNotifyDoubleClick, kTreeControlId, kTreeControlId, Entry::Kind::kNotify,
     nullptr, &CDuduzuradEvozodUvodo::OnTreeDoubleClick, nullptr},
    {WM_COMMAND_MESSAGE, kCommandClicked, kStaticControlId, kStaticControlId,
     Entry::Kind::kCommand, &CDuduzuradEvozodUvodo::OnStaticClicked, nullptr, nullptr},
    {WM_GAMELIST_UPDATED, 0, 0, 0, Entry::Kind::kMessage, nullptr, nullptr,
     &CDuduzuradEvozodUvodo::OnGameListUpdated},
    {0, 0, 0, 0, Entry::Kind::kEnd, nullptr, nullptr, nullptr},
};

CDuduzuradEvozodUvodo::CDuduzuradEvozodUvodo(std::chrono::milliseconds passInterval)
    : updater_(passInterval) {}

CDuduzuradEvozodUvodo::~CDuduzuradEvozodUvodo() {
    // A host that releases the component without destroying the dialog first would leave this
    // responder subscribed; the bus must never call an object that is gone.
    if (IMessagePublisher* publisher = GetPublisher()) {
        publisher->UnsubscribeAll(this);
    }
    // The members' destructors stop the updater and the login workers.
}

const PANEL_MESSAGE_MAP_ENTRY* CDuduzuradEvozodUvodo::GetMessageMap() const { return kMessageMap; }

std::int32_t CDuduzuradEvozodUvodo::OnCmdMsg(std::uint32_t message, std::uint32_t code,
                                             std::uint32_t id, void* extra) {
    for (const Entry* e = GetMessageMap(); e->kind != Entry::Kind::kEnd; ++e) {
        if (e->message != message || e->code != code || id < e->firstId || id > e->lastId) {
            continue;
        }
        switch (e->kind) {
            case Entry::Kind::kCommand:
                (this->*e->onCommand)();
                return 1;
            case Entry::Kind::kNotify: {
                auto* pair = static_cast<STRU_NOTIFY_EXTRA*>(extra);
                if (pair == nullptr) {
                    return 0;  // a notification without its header cannot be handled
                }
                (this->*e->onNotify)(pair->header, pair->result);
                return 1;
            }
            default:
                return 0;  // a window-message entry does not take commands
        }
    }
    return 0;
}

std::int32_t CDuduzuradEvozodUvodo::OnWndMsg(std::uint32_t message, WParam wParam, LParam lParam,
                                             LResult* result) {
    for (const Entry* e = GetMessageMap(); e->kind != Entry::Kind::kEnd; ++e) {
        // The range must contain id 0; ids are unsigned, so that means it starts at 0.
        if (e->message != message || e->code != 0 || e->firstId != 0) {
            continue;
        }
        if (e->kind != Entry::Kind::kMessage) {
            return 0;
        }
        LResult r = (this->*e->onMessage)(wParam, lParam);
        if (result != nullptr) {
            *result = r;
        }
        return 1;
    }
    return 0;
}

std::int32_t CDuduzuradEvozodUvodo::OnInitDialog() {
    IHostUI* ui = CComUIMgr::Instance().ui.load();
    tree_ = static_cast<IHostTreeCtrl*>(ui->GetDialogItem(kTreeControlId, dialog_, 0));
    if (tree_ == nullptr) {
        return 1;
    }
    tree_->SetSkinName("std_treectrl");
    tree_->ModifyStyle(0, kTreeStylesAdded, 0);
    tree_->SetItemHeight(kTreeItemHeight);
    tree_->SetImageList("imagelist_gltreeimglist", 0, 20);
    return 1;
}

void CDuduzuradEvozodUvodo::OnSize(std::uint32_t, std::int32_t, std::int32_t) {
    if (tree_ == nullptr || dialog_ == nullptr) {
        return;
    }
    HostRect rect;
    dialog_->GetClientRect(&rect);
    rect.left += kTreeLeftInset;
    tree_->MoveWindow(&rect, kRepaint);
}

std::int32_t CDuduzuradEvozodUvodo::OnDialogCreated() {
    return GetPublisher()->Subscribe(WM_GAMELIST_UPDATED, this);
}

IMessagePublisher* CDuduzuradEvozodUvodo::GetPublisher() {
    return &CComUIMgr::Instance().publisher;
}

IMessageSubscriber* CDuduzuradEvozodUvodo::GetSubscriber() {
    return &CComUIMgr::Instance().publisher;
}

void CDuduzuradEvozodUvodo::OnLoginSuccess() {
    StartAccountLogin();
    LoadCatalogue();
}

void CDuduzuradEvozodUvodo::StopUpdaterForLogout() { updater_.StopForLogout(); }

void CDuduzuradEvozodUvodo::StartAccountLogin() {}

void CDuduzuradEvozodUvodo::LoadCatalogue() { updater_.Start(); }

void CDuduzuradEvozodUvodo::OnTreeClick(STRU_NOTIFY_HEADER*, LResult* result) {
    if (tree_ == nullptr || tree_->GetSelectedItem() == 0) {
        return;
    }
    if (result != nullptr) {
        *result = 0;
    }
}

LResult CDuduzuradEvozodUvodo::OnTreeItemEvent(WParam, LParam) { return 1; }

void CDuduzuradEvozodUvodo::OnTreeDoubleClick(STRU_NOTIFY_HEADER*, LResult* result) {
    if (result != nullptr) {
        *result = 0;
    }
}

void CDuduzuradEvozodUvodo::OnStaticClicked() {
    if (dialog_ != nullptr) {
        dialog_->FireNamedEvent("OnStnClickedStatic1", 0, 0);
    }
}

LResult CDuduzuradEvozodUvodo::OnGameListUpdated(WParam, LParam) { return 0; }
