#pragma once

// The game-list document: reads one game-list XML file into the catalogue records it holds.
//
// The file's format: the document element "organization" holds, in any order and any number,
//   category (unid, name, IsSaveState, color, UserNum) with Item (unid, name, weblink, color) and
//     game (twenty attributes) children; a game holds server (ten attributes) and registentry
//     (unid, name, url) children;
//   PingServer / DownloadServer, each holding servers groups of server (no, ip, mask / no, name,
//     url) elements;
//   avatar (PatchURL), timestamp (time) and HashString (value), the last of each winning.
// Names are matched exactly, case included; every other element is skipped with its contents.
// Only attributes are read, each as text (absent: empty).
//
// Threads: one thread at a time uses the object (loads, parses, sets the path). The record lists
// of Root() may be read from other threads meanwhile: a category is built completely first and
// then appended whole under the categories list's lock, and ping and download servers are
// appended one at a time under their list's lock. The avatar, timestamp and hash-string texts
// are written without a lock.

#include <atomic>
#include <cstdint>
#include <string>

#include "catalogue/Vemta.h"
#include "xml/MarkupMSXML.h"

// Results of ParseGameList; callers treat every negative result as failure.
inline constexpr std::int32_t kParseOk = 1;
inline constexpr std::int32_t kParseLoadFailed = -1;      // missing or not well-formed file
inline constexpr std::int32_t kParseNoOrganization = -2;  // no "organization" document element
inline constexpr std::int32_t kParseStopped = -3;         // the stop flag was seen

class CGameXml : public CMarkupMSXML {
public:
    CGameXml() = default;
    ~CGameXml() override = default;

    // Replaces the path (ANSI) of the file that ParseGameList reads.
    void SetPath(std::string path) { path_ = std::move(path); }
    const std::string& GetPath() const { return path_; }

    // Reads the file at the path and appends what it holds to Root(): its categories (with
    // their items, games and servers, each item and game numbered in Order by its position among
    // the category's items and games, every game's Flag "FALSE"), ping servers and download
    // servers; overwrites the avatar, timestamp and hash string when the file has them. Nothing
    // is emptied first: a caller that re-parses into the same document removes the categories
    // itself.
    //
    // Returns kParseOk (1), kParseLoadFailed (-1: nothing added) or kParseNoOrganization
    // (-2: nothing added). With a stop flag set (SetStopFlag) that becomes true, the parse ends
    // within a few kilobytes of reading or at the next element (a category cut short is
    // dropped) and returns kParseStopped (-3); the categories and servers appended until then
    // stay. CComError from the document layer (no document object) passes
    // through to the caller; records appended before it stay.
    std::int32_t ParseGameList();

    // A flag that another thread may set to end a running parse early (null: none). It must
    // outlive every ParseGameList call made while it is set.
    void SetStopFlag(const std::atomic<bool>* stop) { stop_ = stop; }

    CVemta& Root() { return root_; }
    const CVemta& Root() const { return root_; }

private:
    // False when the stop flag was seen part-way (the category is then incomplete).
    bool ParseCategory(CCategory& category);
    bool Stopping() const;
    void ParseGame(CGame& game);
    template <typename Server, size_t N>
    void ParseServerGroups(CXmlNodeList<Server>& servers,
                           const std::pair<const char*, CCompactText Server::*> (&fields)[N]);
    template <typename Record, size_t N>
    void ReadAttributes(Record& record,
                        const std::pair<const char*, CCompactText Record::*> (&fields)[N]) const;

    std::string path_;
    CVemta root_;
    const std::atomic<bool>* stop_ = nullptr;
};
