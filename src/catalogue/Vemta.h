#pragma once

// The game catalogue's value records and their root, CVemta.
//
// A parsed game list is one CVemta: the game list's categories (each with its web-link items and
// its games, each game with its servers and registration entry), the catalogue-wide ping and
// download servers, and the avatar, timestamp and hash-string texts. CGameXml fills it; the
// guild panel reads it by copying lists out element by element and looks single records up with
// FindNode.
//
// Every text is 8-bit GBK, empty after construction, held as a CCompactText (CompactText.h): a
// value that reads like a std::string but takes one pointer's width, so that the records of a
// list take about 1.3 times its file. Every record owns its embedded records and
// its lists; nothing points anywhere else.
//
// Copying and moving are what the compiler makes of the members. The copy constructor gives a
// record holding exactly the source's texts and elements; the move constructor takes them over
// and leaves the source empty. Assignment, copying or moving, sets the texts and appends the
// source's list elements to the target's lists (the guarded-list assignment), so assign only to
// a freshly constructed record unless adding is meant. The type code of a record is always that
// of its class.
//
// Threads: records have no lock; their lists do. A record is shared between threads only through
// a list that holds it. Texts outside lists (the avatar, timestamp and hash string of the live
// CVemta) are written and read without a lock.

#include <cstdint>
#include <string>
#include <type_traits>

#include "catalogue/CompactText.h"
#include "catalogue/XmlNodeList.h"

// An entry ("Item") shown under a category.
class CWebLink : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 2;
    CWebLink() : CComXmlNode(kTypeCode) {}

    CCompactText name;     // the label
    CCompactText weblink;  // the address the entry opens, exactly as the list gives it
    CCompactText color;    // hexadecimal colour digits
    CCompactText Order;    // decimal position among the category's items and games, from 0
};

// One server of a game.
class CServer : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 5;
    CServer() : CComXmlNode(kTypeCode) {}

    CCompactText NO;
    CCompactText GameCode;
    CCompactText ServerCode;
    CCompactText UserNum;
    CCompactText ServerIP;
    CCompactText ServerPort;
    CCompactText ServerPart;
    CCompactText ServerName;
    CCompactText MaxNum;
    CCompactText Extra1;  // never filled
    CCompactText Extra2;  // never filled
};

// A game's registration entry.
class CRegistentry : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 11;
    CRegistentry() : CComXmlNode(kTypeCode) {}

    CCompactText name;
    CCompactText url;
};

// A game inside a category. Every text is the list's own; none is interpreted.
class CGame : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 4;
    CGame() : CComXmlNode(kTypeCode) {}

    CCompactText Gamelist;  // the game's label
    CCompactText GameEName;
    CCompactText GameCode;
    CCompactText GameVersion;
    CCompactText DownFile;
    CCompactText PatchURL;
    CCompactText WebURL;
    CCompactText HelpURL;
    CCompactText ClubURL;
    CCompactText ForumURL;
    CCompactText BkColor;
    CCompactText color;
    CCompactText IsExGame;
    CCompactText LoginRegexp;
    CCompactText RegErrorMsg;
    CCompactText WebIcon;
    CCompactText StartMode;
    CCompactText IsForbidFCM;
    CCompactText UserNum;
    CCompactText Flag;  // "FALSE" for every parsed game
    CRegistentry registentry;
    CXmlNodeList<CServer> servers;  // in document order
    CCompactText Order;             // as CWebLink::Order
};

// A branch of the game tree.
class CCategory : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 3;
    CCategory() : CComXmlNode(kTypeCode) {}

    CCompactText name;  // the branch label
    CCompactText color;
    CCompactText IsSaveState;
    CCompactText UserNum;
    CXmlNodeList<CWebLink> items;  // in document order
    CXmlNodeList<CGame> games;     // in document order
};

class CPingServer : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 15;
    CPingServer() : CComXmlNode(kTypeCode) {}

    CCompactText no;
    CCompactText ip;
    CCompactText mask;
};

class CDownServer : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 16;
    CDownServer() : CComXmlNode(kTypeCode) {}

    CCompactText no;
    CCompactText name;
    CCompactText url;
};

class CAvatar : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 17;
    CAvatar() : CComXmlNode(kTypeCode) {}

    CCompactText PatchURL;
};

class CTimeStamp : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 14;
    CTimeStamp() : CComXmlNode(kTypeCode) {}

    CCompactText time;  // the game list's publication time, compared by the catalogue loader
};

class CHashString : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 13;
    CHashString() : CComXmlNode(kTypeCode) {}

    CCompactText value;
};

// The records below are part of the catalogue's shape but nothing fills them; they are carried
// along, empty, with their owners. Their first text is the label a tree would show.

class CRecentItem : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 19;
    CRecentItem() : CComXmlNode(kTypeCode) {}

    CCompactText name;
    CCompactText text2;
    CCompactText text3;
};

class CRecentGames : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 12;
    CRecentGames() : CComXmlNode(kTypeCode) {}

    CCompactText name;
    CCompactText text2;
    CXmlNodeList<CRecentItem> items;
    CCompactText text3;
};

class CMyGameItem : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 18;
    CMyGameItem() : CComXmlNode(kTypeCode) {}

    CCompactText name;
    CCompactText text2;
};

class CMyGame : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 7;
    CMyGame() : CComXmlNode(kTypeCode) {}

    CCompactText name;
    CXmlNodeList<CMyGameItem> items;
};

class CMobileCategory : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 9;
    CMobileCategory() : CComXmlNode(kTypeCode) {}

    CCompactText name;
    CCompactText text2;
    CXmlNodeList<CWebLink> items;
};

// The catalogue's record part. Only the categories are filled by the parser. The panel works on
// a copy (CGameList copy = CGameList(live)), which copies each list under its own lock.
class CGameList : public CComXmlNode {
public:
    static constexpr std::int32_t kTypeCode = 0;
    CGameList() : CComXmlNode(kTypeCode) {}

    CCompactText text1;  // never filled
    CCompactText text2;  // never filled
    CRecentGames recentGames;
    CMyGame myGame;
    CXmlNodeList<CCategory> categories;  // in document order
    CXmlNodeList<CWebLink> weblinks;     // never filled
    CMobileCategory mobileCategory;
};

// The root of one parsed game list.
class CVemta {
public:
    CVemta() = default;
    CVemta(const CVemta&) = default;
    CVemta& operator=(const CVemta&) = default;
    virtual ~CVemta() = default;
    virtual void Walk() {}

    // Looks up the first category, or (unless categoriesOnly is non-zero) the first web-link
    // item, whose unid equals the decimal text of number. Categories are searched in list order,
    // each category's items before the next category; games are not searched. The comparison is
    // on text, so a unid "07" is not found by 7.
    //
    // Found with categoriesOnly 0: stores a new heap record in *out (a CCategory with its items
    // and games, or a CWebLink) and returns 1; the caller owns it, tells the two apart by
    // TypeCode() and deletes it through the base. Found a category with categoriesOnly non-zero:
    // returns 1 and leaves *out untouched. Not found: returns 0, *out untouched.
    //
    // Walks the live lists, copying each element under its list's lock; thread-safe with a
    // writer that appends categories.
    std::int32_t FindNode(std::int32_t number, CComXmlNode** out,
                          std::int32_t categoriesOnly) const;

    CGameList gameList;
    CXmlNodeList<CPingServer> pingServers;
    CXmlNodeList<CDownServer> downServers;
    CAvatar avatar;
    CTimeStamp timestamp;
    CHashString hashString;
};

// Lists relocate their elements when they grow; these moves must not fall back to copies.
static_assert(std::is_nothrow_move_constructible_v<CWebLink>);
static_assert(std::is_nothrow_move_constructible_v<CGame>);
static_assert(std::is_nothrow_move_constructible_v<CCategory>);
static_assert(std::is_nothrow_move_constructible_v<CGameList>);
