#include "panel/DuduzuradEvozodUvodo.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

#include "catalogue/CatalogueFile.h"
#include "component/ComUIMgr.h"
#include "component/ComponentModule.h"
#include "login/StoredPassword.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/Secret.h"
#include "platform/Text.h"
#include "platform/Trace.h"

namespace {

// The decimal value of a text the way the C library's atoi reads it (leading blanks, a sign,
// digits up to the first non-digit, 0 when there are none), saturated instead of overflowing.
std::int32_t DecimalValue(const std::string& text) {
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

struct NodeLook {
    const CCompactText* label = nullptr;
    std::int32_t image = 0;
    std::int32_t selectedImage = 0;
};

// The label and images the tree shows for a record, by its type code; no label for the types
// the tree never shows.
NodeLook LookOf(const CComXmlNode& record) {
    switch (record.TypeCode()) {
        case CWebLink::kTypeCode:
            return {&static_cast<const CWebLink&>(record).name, 3, 3};
        case CCategory::kTypeCode:
            return {&static_cast<const CCategory&>(record).name, 5, 4};
        case CGame::kTypeCode:
            return {&static_cast<const CGame&>(record).Gamelist, 3, 3};
        case CServer::kTypeCode:
            return {&static_cast<const CServer&>(record).ServerName, 3, 3};
        case CMyGame::kTypeCode:
            return {&static_cast<const CMyGame&>(record).name, 5, 4};
        case CMobileCategory::kTypeCode:
            return {&static_cast<const CMobileCategory&>(record).name, 3, 3};
        case CRegistentry::kTypeCode:
            return {&static_cast<const CRegistentry&>(record).name, 3, 3};
        case CRecentGames::kTypeCode:
            return {&static_cast<const CRecentGames&>(record).name, 3, 3};
        default:
            return {};
    }
}

constexpr const char* kTopTenName = "TOP 10";

// Whether an address is one the web pane may load: http or https, in any letter case.
bool IsWebAddress(const std::string& url) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (url.size() > scheme.size() &&
            std::equal(scheme.begin(), scheme.end(), url.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            })) {
            return true;
        }
    }
    return false;
}
constexpr TreeItem kTopLevel = 0;
constexpr std::int32_t kDeleteAll = 0;
constexpr std::int32_t kDeleteChildren = 1;

constexpr std::uint32_t kTreeStylesAdded = 0x8024;  // lines at root, show selection, no h-scroll
constexpr std::int32_t kTreeItemHeight = 24;
constexpr std::int32_t kTreeLeftInset = 2;
constexpr std::int32_t kRepaint = 1;

}  // namespace

using Entry = PANEL_MESSAGE_MAP_ENTRY;

const PANEL_MESSAGE_MAP_ENTRY CDuduzuradEvozodUvodo::kMessageMap[] = {
    {WM_NOTIFY_MESSAGE, kNotifyClick, kTreeControlId, kTreeControlId, Entry::Kind::kNotify, nullptr,
     &CDuduzuradEvozodUvodo::OnTreeClick, nullptr},
    {WM_TREE_ITEM_EVENT, 0, 0, 0, Entry::Kind::kMessage, nullptr, nullptr,
     &CDuduzuradEvozodUvodo::OnTreeItemEvent},
    {WM_NOTIFY_MESSAGE, kNotifyDoubleClick, kTreeControlId, kTreeControlId, Entry::Kind::kNotify,
     nullptr, &CDuduzuradEvozodUvodo::OnTreeDoubleClick, nullptr},
    {WM_COMMAND_MESSAGE, kCommandClicked, kStaticControlId, kStaticControlId, Entry::Kind::kCommand,
     &CDuduzuradEvozodUvodo::OnStaticClicked, nullptr, nullptr},
    {WM_GAMELIST_UPDATED, 0, 0, 0, Entry::Kind::kMessage, nullptr, nullptr,
     &CDuduzuradEvozodUvodo::OnGameListUpdated},
    {0, 0, 0, 0, Entry::Kind::kEnd, nullptr, nullptr, nullptr},
};

CDuduzuradEvozodUvodo::CDuduzuradEvozodUvodo(std::chrono::milliseconds passInterval)
    : updater_(&document_, CComUIMgr::Instance().config, CComUIMgr::Instance().publisher,
               passInterval),
      lobbyLogin_(CComUIMgr::Instance().config),
      cookieLogin_(CComUIMgr::Instance().config) {}

CDuduzuradEvozodUvodo::~CDuduzuradEvozodUvodo() {
    // A host that releases the component without destroying the dialog first would leave this
    // responder subscribed; the bus must never call an object that is gone.
    if (IMessagePublisher* publisher = GetPublisher()) {
        publisher->UnsubscribeAll(this);
    }
    // The members' destructors stop the updater and the login workers.
}

const PANEL_MESSAGE_MAP_ENTRY* CDuduzuradEvozodUvodo::GetMessageMap() const {
    return kMessageMap;
}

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
    // A catalogue loaded while the panel had no dialog (a login before Create, or after an
    // earlier dialog was destroyed) is shown at once.
    if (catalogueLoaded_) {
        FillTree(CGameList(document_.Root().gameList));
    }
    return 1;
}

std::int32_t CDuduzuradEvozodUvodo::OnDialogDestroyed() {
    // The tree belongs to the dialog that is going away: nothing may reach it from now on.
    tree_ = nullptr;
    return CBaseEvent::OnDialogDestroyed();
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

void CDuduzuradEvozodUvodo::StopUpdaterForLogout() {
    updater_.StopForLogout();
    // What the logins hold belongs to the user who logged out: a later user of this client
    // must not send or see it.
    cookieLogin_.Stop();
    cookieLogin_.ClearCookies();
    lobbyLogin_.Clear();
}

void CDuduzuradEvozodUvodo::StartAccountLogin() {
    const voz::IConfigSource& config = CComUIMgr::Instance().config;
    userId_ = std::to_string(config.ReadInt64("userid"));
    // The password is recovered for this login only and wiped once both logins have made
    // their passcodes from it.
    voz::CWipedString password(RecoverStoredPassword(config));
    // A new login replaces logins still under way (a quick logout and login again).
    cookieLogin_.Stop();
    cookieLogin_.Start(userId_, password.Get());
    lobbyLogin_.Login(userId_.c_str(), password.Get().c_str(), 0, nullptr, 0);
}

void CDuduzuradEvozodUvodo::LoadCatalogue() {
    // The catalogue is parsed into a fresh document and then exchanged into the live one, so the
    // panel never reads a half-parsed catalogue and a reload on the updater's thread never parses
    // into the same document at the same time.
    const voz::IConfigSource& config = CComUIMgr::Instance().config;
    std::string path = config.ReadString("datapath") + voz::kLocalCatalogueName;
    std::int32_t result = 0;
    std::int32_t categories = 0;
    std::int32_t entries = 0;
    {
        // Read before the file is opened: should the updater install a newer list while this
        // parse runs, the parse is older than what the updater's reload makes live.
        const std::uint64_t generation = updater_.FileGeneration();
        CGameXml parsed;
        voz::SetFileAttributesNormal(path);
        result = voz::ParseCatalogueFile(parsed, path);
        if (result < 0) {
            path = config.ReadString("exepath") + voz::kLocalCatalogueName;
            voz::SetFileAttributesNormal(path);
            result = voz::ParseCatalogueFile(parsed, path);
        }
        parsed.Root().gameList.categories.ForEach([&](const CCategory& category) {
            ++categories;
            entries += category.items.GetCount();
        });
        updater_.AdoptParse(parsed.Root(), generation);
    }  // The parser's document (many times the file's size) is freed here, before the fill.
    voz::TraceEvent("catalogue-load", {{"path", voz::AnsiToUtf8(path)},
                                       {"result", result},
                                       {"categories", categories},
                                       {"entries", entries}});
    catalogueLoaded_ = true;
    FillTree(CGameList(document_.Root().gameList));
    voz::ReleaseFreeMemory();

    updater_.Start();
}

// ---------------------------------------------------------------------------------------------
// The game tree

TreeItem CDuduzuradEvozodUvodo::InsertNode(TreeItem parent, const CComXmlNode& record) {
    NodeLook look = LookOf(record);
    if (tree_ == nullptr || look.label == nullptr || look.label->empty()) {
        return kInsertFailed;
    }
    auto data = static_cast<std::uint32_t>(DecimalValue(record.unid));
    if (parent == kTopLevel) {
        TreeItem item = tree_->InsertItem(look.label->c_str(), look.image, look.selectedImage,
                                          kTopLevel, kTreeInsertLast, "treectrl_gamelobby", 0, 0);
        tree_->SetItemData(item, data, 0);
        if (record.TypeCode() == CCategory::kTypeCode && *look.label == kTopTenName) {
            tree_->AddItemButton(item, data, "", "treectrl_gamelobby_refresh", 52, 22, "", 0, -1,
                                 -1, -1, -1, -1, 0, 0, 1);
        }
        return item;
    }
    TreeItem item = tree_->InsertItem(look.label->c_str(), look.image, look.selectedImage, parent,
                                      kTreeInsertLast, "treectrl_gamelobby_child", 0, 0);
    tree_->SetItemData(item, data, 0);
    return item;
}

void CDuduzuradEvozodUvodo::PlaceEntries(CCategory category, TreeItem categoryItem) {
    // Items and games are numbered together in document order ("Order"); games are not shown,
    // their numbers only extend the walk. For each position j the first item at or after the
    // last one placed whose number is j is placed. The numbers are indexed once so that the
    // walk stays linear in the category's size.
    const std::uint32_t gameCount = static_cast<std::uint32_t>(category.games.GetCount());
    const std::vector<CWebLink> links = category.items.TakeAll();
    const std::uint32_t total = static_cast<std::uint32_t>(links.size()) + gameCount;
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> positionsByOrder;
    for (size_t k = 0; k < links.size() && k <= static_cast<size_t>(INT_MAX); ++k) {
        positionsByOrder[DecimalValue(links[k].Order)].push_back(static_cast<std::int32_t>(k));
    }
    std::int32_t next = 0;
    for (std::uint32_t j = 0; j < total; ++j) {
        if (j > static_cast<std::uint32_t>(INT_MAX)) {
            break;
        }
        auto found = positionsByOrder.find(static_cast<std::int32_t>(j));
        if (found == positionsByOrder.end()) {
            continue;
        }
        const auto& positions = found->second;
        auto k = std::lower_bound(positions.begin(), positions.end(), next);
        if (k == positions.end()) {
            continue;
        }
        InsertNode(categoryItem, links[static_cast<size_t>(*k)]);
        next = *k + 1;
    }
}

std::int32_t CDuduzuradEvozodUvodo::FillTree(CGameList gameList) {
    if (tree_ == nullptr) {
        return 0;
    }
    CResourceModuleScope resources;
    tree_->DeleteChildItems(kTopLevel, kDeleteAll);
    tree_->ResetItems();
    // The list is this fill's own copy: its categories are taken apart rather than copied again,
    // and each one's entries are freed as soon as they are placed.
    std::vector<CCategory> categories = gameList.categories.TakeAll();
    for (CCategory& category : categories) {
        TreeItem item = InsertNode(kTopLevel, category);
        if (item == kInsertFailed) {
            continue;
        }
        PlaceEntries(std::move(category), item);
        if (tree_->ItemHasChildren(item) == 1) {
            tree_->Expand(item, kTreeExpand);
        }
    }
    return 0;
}

LResult CDuduzuradEvozodUvodo::OnGameListUpdated(WParam, LParam) {
    if (tree_ == nullptr) {
        return 0;
    }
    if (!refreshTopOnly_) {
        FillTree(CGameList(document_.Root().gameList));
        voz::ReleaseFreeMemory();
        voz::TraceEvent("tree-refill", {{"branch", "all"}});
        return 0;
    }
    refreshTopOnly_ = false;
    TreeItem item = tree_->GetRootItem();
    while (item != 0 && tree_->GetItemText(item) != kTopTenName) {
        item = tree_->GetNextSiblingItem(item);
    }
    if (item == 0) {
        return 0;
    }
    CComXmlNode* found = nullptr;
    document_.Root().FindNode(static_cast<std::int32_t>(tree_->GetItemData(item)), &found, 0);
    std::unique_ptr<CComXmlNode> record(found);
    if (record != nullptr && record->TypeCode() == CCategory::kTypeCode) {
        tree_->DeleteChildItems(item, kDeleteChildren);
        PlaceEntries(std::move(static_cast<CCategory&>(*record)), item);
        voz::TraceEvent("tree-refill", {{"branch", kTopTenName}});
    }
    return 0;
}

void CDuduzuradEvozodUvodo::FindWebLinkUrl(std::string& out, std::int32_t number) const {
    // Walks the live catalogue one category copy at a time (each copied under its list's lock),
    // so a writer on the updater's thread never waits for the whole search.
    const CXmlNodeList<CCategory>& categories = document_.Root().gameList.categories;
    for (std::int32_t i = 0; i < categories.GetCount(); ++i) {
        CCategory category;
        if (!categories.GetAt(i, category)) {
            break;
        }
        const std::int32_t itemCount = category.items.GetCount();
        for (std::int32_t k = 0; k < itemCount; ++k) {
            CWebLink link;
            if (category.items.GetAt(k, link) && DecimalValue(link.unid) == number) {
                out = link.weblink;
                return;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Web pane navigation

void CDuduzuradEvozodUvodo::OnTreeClick(STRU_NOTIFY_HEADER*, LResult* result) {
    if (tree_ == nullptr) {
        return;
    }
    TreeItem item = tree_->GetSelectedItem();
    if (item == 0) {
        return;
    }
    FindWebLinkUrl(selectedUrl_, static_cast<std::int32_t>(tree_->GetItemData(item)));
    if (result != nullptr) {
        *result = 0;
    }
}

LResult CDuduzuradEvozodUvodo::OnTreeItemEvent(WParam wParam, LParam) {
    const auto* event = reinterpret_cast<const STRU_TREE_ITEM_EVENT*>(wParam);
    if (event == nullptr || tree_ == nullptr) {
        return 1;
    }
    if (event->kind == kTreeEventButtonClicked) {
        CComXmlNode* found = nullptr;
        document_.Root().FindNode(static_cast<std::int32_t>(tree_->GetItemData(event->item)),
                                  &found, 0);
        std::unique_ptr<CComXmlNode> record(found);
        if (record != nullptr && record->TypeCode() == CCategory::kTypeCode) {
            refreshTopOnly_ = true;
            updater_.RequestDownload();
            voz::TraceEvent("refresh-request",
                            {{"category", voz::AnsiToUtf8(static_cast<CCategory&>(*record).name)}});
        }
        return 1;
    }
    if (event->kind == kTreeEventNavigate) {
        TreeItem item = tree_->GetSelectedItem();
        if (item == 0) {
            return 0;
        }
        FindWebLinkUrl(selectedUrl_, static_cast<std::int32_t>(tree_->GetItemData(item)));
        if (!selectedUrl_.empty() && !IsWebAddress(selectedUrl_)) {
            // A catalogue is outside input: a script or local-file address must never reach
            // the web pane, where it would run with the page's rights or read the user's files.
            voz::TraceEvent("navigate-refused", {{"url", voz::TraceUrl(selectedUrl_)}});
            selectedUrl_.clear();
            return 1;
        }
        if (!selectedUrl_.empty()) {
            CComUIMgr::Instance().service.load()->SendHostCommand(
                "webctrl", "Navigate",
                static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(selectedUrl_.c_str())), 0,
                0, 0);
            voz::TraceEvent("navigate", {{"url", voz::TraceUrl(selectedUrl_)}});
            selectedUrl_.clear();
        }
        return 1;
    }
    return 1;
}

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
