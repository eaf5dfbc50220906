/*
 * Turns a parsed CVemta catalogue into text so tests can compare whole catalogues as strings.
 * DumpCatalogue writes every field of each category, its items and games, and each game's
 * registration entry and servers. It then writes the ping and download servers and a closing line
 * with the avatar, time and hash texts. Outline keeps only ids, orders and numbers, to show
 * structure in a single line. Both walk each list by index up to GetCount.
 */
#pragma once

// Text forms of a parsed catalogue for comparisons in tests. Both read the records through the
// lists' own operations (GetCount, GetAt into fresh records), as readers of the catalogue do.

#include <string>

#include "catalogue/Vemta.h"

namespace voztest {

// Every field of every record, one record a line.
inline std::string DumpCatalogue(const CVemta& root) {
    // Each record line starts with its kind, followed by " name=value" pairs, and ends in a
    // newline.
    std::string out;
    // Appends one pair with a leading space; the value is written as is, unquoted.
    auto field = [&out](const char* name, const std::string& value) {
        out += std::string(" ") + name + "=" + value;
    };
    const auto& categories = root.gameList.categories;
    for (int i = 0; i < categories.GetCount(); ++i) {
        CCategory c;
        // GetAt fills a fresh local each time, so no field from the previous record can carry into
        // this line.
        categories.GetAt(i, c);
        out += "category";
        field("unid", c.unid);
        field("name", c.name);
        field("IsSaveState", c.IsSaveState);
        field("color", c.color);
        field("UserNum", c.UserNum);
        out += "\n";
        for (int j = 0; j < c.items.GetCount(); ++j) {
            CWebLink w;
            c.items.GetAt(j, w);
            // Items and games are indented by one space under their category, and servers and the
            // registration entry by two.
            out += " item";
            field("unid", w.unid);
            field("name", w.name);
            field("weblink", w.weblink);
            field("color", w.color);
            field("Order", w.Order);
            out += "\n";
        }
        for (int j = 0; j < c.games.GetCount(); ++j) {
            CGame g;
            c.games.GetAt(j, g);
            out += " game";
            // The table fixes the order in which game fields are written, so dumps compare line
            // for line; each CCompactText is passed to field, which takes a std::string, so it
            // must convert to one.
            for (const auto& [name, value] :
                 {std::pair<const char*, const CCompactText*>{"unid", &g.unid},
                  {"Gamelist", &g.Gamelist},
                  {"GameEName", &g.GameEName},
                  {"GameCode", &g.GameCode},
                  {"GameVersion", &g.GameVersion},
                  {"DownFile", &g.DownFile},
                  {"PatchURL", &g.PatchURL},
                  {"WebURL", &g.WebURL},
                  {"HelpURL", &g.HelpURL},
                  {"ClubURL", &g.ClubURL},
                  {"ForumURL", &g.ForumURL},
                  {"BkColor", &g.BkColor},
                  {"color", &g.color},
                  {"IsExGame", &g.IsExGame},
                  {"LoginRegexp", &g.LoginRegexp},
                  {"RegErrorMsg", &g.RegErrorMsg},
                  {"WebIcon", &g.WebIcon},
                  {"StartMode", &g.StartMode},
                  {"IsForbidFCM", &g.IsForbidFCM},
                  {"UserNum", &g.UserNum},
                  {"Flag", &g.Flag},
                  {"Order", &g.Order}}) {
                field(name, *value);
            }
            // The registration entry gets its own indented line after the game's fields, even when
            // its values are empty.
            out += "\n  registentry";
            field("unid", g.registentry.unid);
            field("name", g.registentry.name);
            field("url", g.registentry.url);
            out += "\n";
            for (int k = 0; k < g.servers.GetCount(); ++k) {
                CServer s;
                g.servers.GetAt(k, s);
                out += "  server";
                for (const auto& [name, value] :
                     {std::pair<const char*, const CCompactText*>{"unid", &s.unid},
                      {"NO", &s.NO},
                      {"GameCode", &s.GameCode},
                      {"ServerCode", &s.ServerCode},
                      {"UserNum", &s.UserNum},
                      {"ServerIP", &s.ServerIP},
                      {"ServerPort", &s.ServerPort},
                      {"ServerPart", &s.ServerPart},
                      {"ServerName", &s.ServerName},
                      {"MaxNum", &s.MaxNum},
                      {"Extra1", &s.Extra1},
                      {"Extra2", &s.Extra2}}) {
                    field(name, *value);
                }
                out += "\n";
            }
        }
    }
    // Ping and download servers are top-level lists, written after all categories with no
    // indentation.
    for (int i = 0; i < root.pingServers.GetCount(); ++i) {
        CPingServer p;
        root.pingServers.GetAt(i, p);
        out += "ping";
        field("no", p.no);
        field("ip", p.ip);
        field("mask", p.mask);
        out += "\n";
    }
    for (int i = 0; i < root.downServers.GetCount(); ++i) {
        CDownServer d;
        root.downServers.GetAt(i, d);
        out += "download";
        field("no", d.no);
        field("name", d.name);
        field("url", d.url);
        out += "\n";
    }
    // This last line is always written; with all three texts empty it reads "avatar= time= hash=".
    out += "avatar=" + root.avatar.PatchURL + " time=" + root.timestamp.time +
           " hash=" + root.hashString.value + "\n";
    return out;
}

// The catalogue's shape in one line: categories as unid[children], items as i<unid>@<Order>,
// games as g<unid>@<Order>(servers s<unid>/<NO>, registration r<unid>), ping servers p<no>,
// download servers d<no>, then the avatar, time and hash texts when set.
inline std::string Outline(const CVemta& root) {
    std::string out;
    const auto& categories = root.gameList.categories;
    for (int i = 0; i < categories.GetCount(); ++i) {
        CCategory c;
        categories.GetAt(i, c);
        // For example, category 7 with item 3 at order 1 and game 5 at order 2, holding server 9
        // numbered 1 and registration 4, gives "7[i3@1 g5@2(s9/1 r4) ] ".
        out += c.unid + "[";
        for (int j = 0; j < c.items.GetCount(); ++j) {
            CWebLink w;
            c.items.GetAt(j, w);
            out += "i" + w.unid + "@" + w.Order + " ";
        }
        for (int j = 0; j < c.games.GetCount(); ++j) {
            CGame g;
            c.games.GetAt(j, g);
            out += "g" + g.unid + "@" + g.Order + "(";
            for (int k = 0; k < g.servers.GetCount(); ++k) {
                CServer s;
                g.servers.GetAt(k, s);
                out += "s" + s.unid + "/" + s.NO + " ";
            }
            // The registration is left out when its unid is empty, unlike in DumpCatalogue, which
            // always writes it.
            if (!g.registentry.unid.empty()) {
                out += "r" + g.registentry.unid;
            }
            out += ") ";
        }
        out += "] ";
    }
    for (int i = 0; i < root.pingServers.GetCount(); ++i) {
        CPingServer p;
        root.pingServers.GetAt(i, p);
        out += "p" + p.no + " ";
    }
    for (int i = 0; i < root.downServers.GetCount(); ++i) {
        CDownServer d;
        root.downServers.GetAt(i, d);
        out += "d" + d.no + " ";
    }
    // Each trailing text appears only when non-empty, so an unset value leaves no marker at all.
    if (!root.avatar.PatchURL.empty()) {
        out += "a=" + root.avatar.PatchURL + " ";
    }
    if (!root.timestamp.time.empty()) {
        out += "t=" + root.timestamp.time + " ";
    }
    if (!root.hashString.value.empty()) {
        out += "h=" + root.hashString.value + " ";
    }
    // Every token ends with a space, so dropping the last character removes the final one, turning
    // "p1 d2 " into "p1 d2"; an empty catalogue stays an empty string.
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

}  // namespace voztest
