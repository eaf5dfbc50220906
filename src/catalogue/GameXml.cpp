/*
 * Reads the game-list document into the CVemta root through the CMarkupMSXML cursor, one nesting
 * level per method: ParseGameList walks the children of "organization", ParseCategory a category's
 * children, ParseGame a game's children, and ParseServerGroups the servers groups of a ping or
 * download element. Each descent is bracketed by EnterElement and LeaveElement, so FindElement
 * only steps through siblings of the current level and the caller resumes where it left off.
 * ReadAttributes copies attributes through per-record tables of attribute names and member
 * pointers. Records are built in locals and moved into their lists once filled.
 */
#include "catalogue/GameXml.h"

#include <string>
#include <utility>

namespace {

// One table row: an attribute name and the CCompactText member of Record it fills, so a single
// loop serves every record type.
template <typename Record>
using Field = std::pair<const char*, CCompactText Record::*>;

// The attributes read for each element, in the order read, with the field each one fills.

const Field<CCategory> kCategoryFields[] = {
    {"unid", &CCategory::unid},
    {"name", &CCategory::name},
    {"IsSaveState", &CCategory::IsSaveState},
    {"color", &CCategory::color},
    {"UserNum", &CCategory::UserNum},
};

const Field<CWebLink> kItemFields[] = {
    {"unid", &CWebLink::unid},
    {"name", &CWebLink::name},
    {"weblink", &CWebLink::weblink},
    {"color", &CWebLink::color},
};

const Field<CGame> kGameFields[] = {
    {"unid", &CGame::unid},
    {"Gamelist", &CGame::Gamelist},
    {"GameEName", &CGame::GameEName},
    {"GameCode", &CGame::GameCode},
    {"GameVersion", &CGame::GameVersion},
    {"DownFile", &CGame::DownFile},
    {"PatchURL", &CGame::PatchURL},
    {"WebURL", &CGame::WebURL},
    {"HelpURL", &CGame::HelpURL},
    {"ClubURL", &CGame::ClubURL},
    {"ForumURL", &CGame::ForumURL},
    {"BkColor", &CGame::BkColor},
    {"color", &CGame::color},
    {"IsExGame", &CGame::IsExGame},
    {"LoginRegexp", &CGame::LoginRegexp},
    {"RegErrorMsg", &CGame::RegErrorMsg},
    {"WebIcon", &CGame::WebIcon},
    {"StartMode", &CGame::StartMode},
    {"IsForbidFCM", &CGame::IsForbidFCM},
    {"UserNum", &CGame::UserNum},
};

const Field<CServer> kServerFields[] = {
    {"unid", &CServer::unid},
    {"NO", &CServer::NO},
    {"GameCode", &CServer::GameCode},
    {"ServerCode", &CServer::ServerCode},
    {"UserNum", &CServer::UserNum},
    {"ServerIP", &CServer::ServerIP},
    {"ServerPort", &CServer::ServerPort},
    {"ServerPart", &CServer::ServerPart},
    {"ServerName", &CServer::ServerName},
    {"MaxNum", &CServer::MaxNum},
};

const Field<CRegistentry> kRegistentryFields[] = {
    {"unid", &CRegistentry::unid},
    {"name", &CRegistentry::name},
    {"url", &CRegistentry::url},
};

const Field<CPingServer> kPingServerFields[] = {
    {"no", &CPingServer::no},
    {"ip", &CPingServer::ip},
    {"mask", &CPingServer::mask},
};

const Field<CDownServer> kDownServerFields[] = {
    {"no", &CDownServer::no},
    {"name", &CDownServer::name},
    {"url", &CDownServer::url},
};

}  // namespace

template <typename Record, size_t N>
void CGameXml::ReadAttributes(
    Record& record, const std::pair<const char*, CCompactText Record::*> (&fields)[N]) const {
    // Each field is assigned, replacing its old text, so adding an attribute to a record needs
    // only a new table row.
    for (const auto& [attribute, field] : fields) {
        record.*field = GetAttribute(attribute);
    }
}

std::int32_t CGameXml::ParseGameList() {
    // A stop is seen while the file is read, too: a huge list never holds its reader up.
    if (!Load(path_, stop_)) {
        // Load fails both on a bad file and on a stop seen while reading, so the flag decides
        // which result is returned.
        return Stopping() ? kParseStopped : kParseLoadFailed;
    }
    if (!FindElement("organization")) {
        return kParseNoOrganization;
    }
    // From here FindElement walks organization's children; every branch that descends leaves
    // again, so the loop stays at this level.
    EnterElement();
    while (FindElement()) {
        const std::string element = GetElementName();
        // Names are compared exactly; an element matching no branch is passed over with its
        // contents.
        if (element == "category") {
            if (stop_ != nullptr && stop_->load()) {
                LeaveElement();
                return kParseStopped;
            }
            // Built completely here, then appended whole: a reader of the live list sees each
            // category entire or not at all.
            CCategory category;
            // Read before EnterElement, while the cursor is still on the category element itself.
            ReadAttributes(category, kCategoryFields);
            EnterElement();
            if (!ParseCategory(category)) {
                return kParseStopped;  // a category cut short is never appended
            }
            LeaveElement();
            // The move leaves the local empty; the list's lock is taken only for the append.
            root_.gameList.categories.AddTail(std::move(category));
        } else if (element == "PingServer") {
            EnterElement();
            ParseServerGroups(root_.pingServers, kPingServerFields);
            LeaveElement();
        } else if (element == "DownloadServer") {
            EnterElement();
            ParseServerGroups(root_.downServers, kDownServerFields);
            LeaveElement();
        } else if (element == "avatar") {
            // Assigned each time, so with several avatar elements the last one's text stays; the
            // same holds for timestamp and HashString.
            root_.avatar.PatchURL = GetAttribute("PatchURL");
        } else if (element == "timestamp") {
            root_.timestamp.time = GetAttribute("time");
        } else if (element == "HashString") {
            root_.hashString.value = GetAttribute("value");
        }
    }
    LeaveElement();
    // Run once after the last append, when the list is complete.
    root_.gameList.categories.ShrinkToFit();
    return kParseOk;
}

bool CGameXml::Stopping() const {
    return stop_ != nullptr && stop_->load(std::memory_order_relaxed);
}

bool CGameXml::ParseCategory(CCategory& category) {
    // Items and games share one position counter; skipped elements do not advance it.
    int order = 0;
    while (FindElement()) {
        // A category may hold any number of entries: a stop is looked for at each one.
        if (Stopping()) {
            return false;
        }
        const std::string element = GetElementName();
        if (element == "Item") {
            CWebLink item;
            ReadAttributes(item, kItemFields);
            // The post-increment stores the current number and advances the counter for the next
            // item or game.
            item.Order = std::to_string(order++);
            category.items.AddTail(std::move(item));
        } else if (element == "game") {
            CGame game;
            ReadAttributes(game, kGameFields);
            EnterElement();
            ParseGame(game);
            LeaveElement();
            // Flag and Order are set here rather than read from the file, so a file attribute of
            // the same name has no effect.
            game.Flag = "FALSE";
            game.Order = std::to_string(order++);
            category.games.AddTail(std::move(game));
        }
    }
    // The category lives as long as the catalogue: keep no growth slack in it.
    category.items.ShrinkToFit();
    category.games.ShrinkToFit();
    return true;
}

void CGameXml::ParseGame(CGame& game) {
    while (FindElement()) {
        const std::string element = GetElementName();
        if (element == "server") {
            CServer server;
            ReadAttributes(server, kServerFields);
            game.servers.AddTail(std::move(server));
        } else if (element == "registentry") {
            // Fills the game's one embedded record; a second registentry element overwrites its
            // fields.
            ReadAttributes(game.registentry, kRegistentryFields);
        }
    }
    game.servers.ShrinkToFit();
}

template <typename Server, size_t N>
void CGameXml::ParseServerGroups(
    CXmlNodeList<Server>& servers,
    const std::pair<const char*, CCompactText Server::*> (&fields)[N]) {
    // A stop ends this loop and the inner one at the next element; servers appended before it stay
    // in the list.
    while (FindElement() && !Stopping()) {
        if (GetElementName() != "servers") {
            continue;
        }
        EnterElement();
        while (FindElement() && !Stopping()) {
            if (GetElementName() != "server") {
                continue;
            }
            Server server;
            ReadAttributes(server, fields);
            servers.AddTail(std::move(server));
        }
        LeaveElement();
    }
}
