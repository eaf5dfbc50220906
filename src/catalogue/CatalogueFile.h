#pragma once

// Reading a catalogue file into records and making them live.

#include <atomic>
#include <cstdint>
#include <string>

class CGameXml;
class CVemta;

namespace voz {

// "Zivaruved.xml": the local catalogue's file name, appended to the data and program directories.
inline constexpr const char* kLocalCatalogueName = "Zivaruved.xml";

// Parses the game list at path into document (which should be fresh), containing the XML
// layer's exception as a failed parse: returns the parse result (1, or negative on failure).
// stop, when given, ends a long parse early (negative result).
std::int32_t ParseCatalogueFile(CGameXml& document, const std::string& path,
                                const std::atomic<bool>* stop = nullptr);

// Reads only what deciding on an install needs of a game-list file: whether it parses as a game
// list (well-formed, document element "organization") and its timestamp text (the last
// "timestamp" element's "time"; empty without one). No records are built. Returns kParseOk,
// kParseLoadFailed, kParseNoOrganization or kParseStopped like ParseGameList; *time is written
// only on kParseOk.
std::int32_t ReadCatalogueTimestamp(const std::string& path, std::string* time,
                                    const std::atomic<bool>* stop = nullptr);

// Makes the records of a freshly parsed catalogue the live catalogue's: the categories, ping and
// download servers are exchanged under their lists' locks, so a reader sees the old or the new
// catalogue, never a half-filled one; the avatar, timestamp and hash string are taken when the
// new list gives them. parsed is left empty.
void AdoptParsedCatalogue(CVemta& live, CVemta& parsed);

}  // namespace voz
