#pragma once

// Large game lists for the benchmarks, shaped like the lists the game-list service publishes:
// GBK-encoded and declared GB2312, Chinese labels, a ping server and a timestamp. Each category
// holds kEntriesPerCategory entries; every tenth entry is a game with two servers and a
// registration entry, the rest are web-link items (so nine in ten entries show in the tree).

#include <fstream>
#include <string>

#include "platform/Text.h"

namespace vozbench {

inline constexpr int kEntriesPerCategory = 100;

// Writes a list of categories x kEntriesPerCategory entries to path (replacing the file).
// False when the file could not be written in full.
inline bool WriteGameList(const std::string& path, int categories) {
    const std::string itemName = voz::Utf8ToAnsi("熱門遊戲網頁");
    const std::string gameName = voz::Utf8ToAnsi("鬥地主");
    const std::string serverName = voz::Utf8ToAnsi("電信一區");
    const std::string categoryName = voz::Utf8ToAnsi("棋牌遊戲");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n<organization>\n";
    int unid = 1;
    for (int c = 0; c < categories; ++c) {
        out << "  <category unid=\"" << unid++ << "\" name=\"" << categoryName << c
            << "\" IsSaveState=\"1\" color=\"FF0000\" UserNum=\"" << c * 7 << "\">\n";
        for (int e = 0; e < kEntriesPerCategory; ++e) {
            const int id = unid++;
            if (e % 10 == 9) {
                out << "    <game unid=\"" << id << "\" Gamelist=\"" << gameName << id
                    << "\" GameEName=\"game" << id << "\" GameCode=\"" << id % 97
                    << "\" GameVersion=\"1.0." << id % 13 << "\" DownFile=\"game" << id
                    << ".exe\" PatchURL=\"http://www.example.com/patch/" << id
                    << "/\" WebURL=\"http://www.example.com/games/" << id
                    << "/\" HelpURL=\"http://www.example.com/help/" << id
                    << ".html\" ClubURL=\"http://www.example.com/club/" << id
                    << "/\" ForumURL=\"http://www.example.com/bbs/" << id
                    << "/\" BkColor=\"FFFFFF\" color=\"000000\" IsExGame=\"0\" LoginRegexp=\"\" "
                       "RegErrorMsg=\"\" WebIcon=\"http://www.example.com/icons/"
                    << id << ".png\" StartMode=\"1\" IsForbidFCM=\"0\" UserNum=\"" << id % 1000
                    << "\">\n";
                for (int s = 1; s <= 2; ++s) {
                    out << "      <server unid=\"" << id << s << "\" NO=\"" << s << "\" GameCode=\""
                        << id % 97 << "\" ServerCode=\"" << s
                        << "\" UserNum=\"100\" ServerIP=\"127.0.0.1\" ServerPort=\"" << 5000 + s
                        << "\" ServerPart=\"1\" ServerName=\"" << serverName << s
                        << "\" MaxNum=\"2000\"/>\n";
                }
                out << "      <registentry unid=\"" << id
                    << "9\" name=\"reg\" url=\"http://www.example.com/register/" << id
                    << ".html\"/>\n    </game>\n";
            } else {
                out << "    <Item unid=\"" << id << "\" name=\"" << itemName << id
                    << "\" weblink=\"http://www.example.com/items/" << id << ".html\" color=\""
                    << (e % 3 == 0 ? "C00000" : "") << "\"/>\n";
            }
        }
        out << "  </category>\n";
    }
    out << "  <PingServer><servers><server no=\"1\" ip=\"127.0.0.1\" mask=\"255.255.255.0\"/>"
           "</servers></PingServer>\n"
           "  <timestamp time=\"2026-12-01 08:00:00\"/>\n</organization>\n";
    out.close();
    return static_cast<bool>(out);
}

}  // namespace vozbench
