#pragma once

// The guild panel's dialog event object and the owner of the panel's state: the game tree, the
// live catalogue, the selected address, the catalogue updater and the two logins.
//
// Threads: UI thread only, except the responder side inherited from CBaseEvent. Host messages
// reach it through the component object (OnLoginSuccess, StopUpdaterForLogout); window messages,
// commands and notifications through the static message map.

#include <cstdint>
#include <string>

#include "catalogue/GameXml.h"
#include "loading/GameListUpdater.h"
#include "login/CookieLogin.h"
#include "login/MavoLogin.h"
#include "panel/BaseEvent.h"

class IHostTreeCtrl;
class CDuduzuradEvozodUvodo;

// One entry of the panel's message map. An entry whose kind is kEnd closes the table.
struct PANEL_MESSAGE_MAP_ENTRY {
    enum class Kind : std::uint32_t { kEnd = 0, kCommand = 1, kNotify = 2, kMessage = 3 };
    using CommandHandler = void (CDuduzuradEvozodUvodo::*)();
    using NotifyHandler = void (CDuduzuradEvozodUvodo::*)(STRU_NOTIFY_HEADER*, LResult*);
    using MessageHandler = LResult (CDuduzuradEvozodUvodo::*)(WParam, LParam);

    std::uint32_t message;
    std::uint32_t code;  // the low 16 bits of a notification code
    std::uint32_t firstId;
    std::uint32_t lastId;
    Kind kind;
    CommandHandler onCommand;
    NotifyHandler onNotify;
    MessageHandler onMessage;
};

class CDuduzuradEvozodUvodo : public CBaseEvent {
public:
    // passInterval: the updater's pass length (tests shorten it).
    explicit CDuduzuradEvozodUvodo(
        std::chrono::milliseconds passInterval = CGameListUpdater::kUpdatePassInterval);
    ~CDuduzuradEvozodUvodo() override;

    // Slot 4: commands and notifications through the message map.
    std::int32_t OnCmdMsg(std::uint32_t message, std::uint32_t code, std::uint32_t id,
                          void* extra) override;
    // Slot 5: window messages through the message map.
    std::int32_t OnWndMsg(std::uint32_t message, WParam wParam, LParam lParam,
                          LResult* result) override;
    // Slot 12: sets up the tree.
    std::int32_t OnInitDialog() override;
    // Slot 17: keeps the tree sized to the dialog.
    void OnSize(std::uint32_t type, std::int32_t width, std::int32_t height) override;
    // Slot 18: subscribes the panel to WM_GAMELIST_UPDATED.
    std::int32_t OnDialogCreated() override;
    // Slot 19: forgets the dialog's tree, then ends the bus subscriptions.
    std::int32_t OnDialogDestroyed() override;
    IMessagePublisher* GetPublisher() override;
    IMessageSubscriber* GetSubscriber() override;
    // Slot 36.
    virtual const PANEL_MESSAGE_MAP_ENTRY* GetMessageMap() const;

    // "loginsystem"/"loginsuccess": starts the account login, then loads the catalogue.
    void OnLoginSuccess();
    // The "logout" command: stops the catalogue updater and both logins, and forgets the
    // cookies and the account record of the user who logged out.
    void StopUpdaterForLogout();

    void StartAccountLogin();
    void LoadCatalogue();

    // The tree's item value for a record that cannot be inserted (empty label, unknown type).
    static constexpr TreeItem kInsertFailed = 0x80004005;

    // Inserts one record under parent (0: top level) with its label and images; a category
    // named exactly "TOP 10" gets the refresh button. kInsertFailed when it has no label or is
    // of a type the tree does not show.
    TreeItem InsertNode(TreeItem parent, const CComXmlNode& record);
    // Puts a category's web links under its item, in document order (takes the category apart).
    void PlaceEntries(CCategory category, TreeItem categoryItem);
    // Rebuilds the whole tree from a copy of the catalogue (which it consumes); returns 0.
    std::int32_t FillTree(CGameList gameList);
    // Sets out to the address of the first web link whose number is number; out is left
    // unchanged when there is none.
    void FindWebLinkUrl(std::string& out, std::int32_t number) const;

    CGameListUpdater& Updater() { return updater_; }
    CMavoLogin& LobbyLogin() { return lobbyLogin_; }
    CCookieLogin& CookieLogin() { return cookieLogin_; }
    CGameXml& Document() { return document_; }
    IHostTreeCtrl* Tree() const { return tree_; }
    bool RefreshTopOnly() const { return refreshTopOnly_; }
    const std::string& SelectedUrl() const { return selectedUrl_; }

private:
    static const PANEL_MESSAGE_MAP_ENTRY kMessageMap[];

    // Message-map handlers.
    void OnTreeClick(STRU_NOTIFY_HEADER* header, LResult* result);
    LResult OnTreeItemEvent(WParam wParam, LParam lParam);
    void OnTreeDoubleClick(STRU_NOTIFY_HEADER* header, LResult* result);
    void OnStaticClicked();
    LResult OnGameListUpdated(WParam wParam, LParam lParam);

    IHostTreeCtrl* tree_ = nullptr;  // the current dialog's tree; null without a dialog
    bool refreshTopOnly_ = false;
    bool catalogueLoaded_ = false;  // a login has loaded the catalogue at least once
    CGameXml document_;  // the live catalogue
    std::string selectedUrl_;
    CGameListUpdater updater_;
    CMavoLogin lobbyLogin_;
    std::string userId_;
    std::string loginReserved_;  // a login text no step fills or reads
    CCookieLogin cookieLogin_;
};
