/*
 * Wraps the catalogue's XML parsing so that CComError and out-of-memory failures come back as
 * kParseLoadFailed rather than as exceptions, and swaps a parsed catalogue into the live one.
 * ReadCatalogueTimestamp loads a document of its own and reads only the timestamp, building no
 * records.
 */
#include "catalogue/CatalogueFile.h"

#include <new>

#include "catalogue/GameXml.h"
#include "xml/ComError.h"

namespace voz {

std::int32_t ParseCatalogueFile(CGameXml& document, const std::string& path,
                                const std::atomic<bool>* stop) {
    document.SetPath(path);
    document.SetStopFlag(stop);
    try {
        return document.ParseGameList();
    } catch (const CComError&) {
        return kParseLoadFailed;
    } catch (const std::bad_alloc&) {
        return kParseLoadFailed;
    }
}

std::int32_t ReadCatalogueTimestamp(const std::string& path, std::string* time,
                                    const std::atomic<bool>* stop) {
    try {
        CMarkupMSXML document;
        if (!document.Load(path, stop)) {
            // A failed load counts as stopped only when the stop flag is set, which tells a stop
            // apart from a broken file.
            return stop != nullptr && stop->load() ? kParseStopped : kParseLoadFailed;
        }
        if (!document.FindElement("organization")) {
            return kParseNoOrganization;
        }
        document.EnterElement();
        std::string last;
        // Every timestamp element is visited and the last one's time is kept; with none, time
        // becomes empty and the result is still kParseOk.
        while (document.FindElement("timestamp")) {
            last = document.GetAttribute("time");
        }
        *time = std::move(last);
        return kParseOk;
    } catch (const CComError&) {
        return kParseLoadFailed;
    } catch (const std::bad_alloc&) {
        return kParseLoadFailed;
    }
}

void AdoptParsedCatalogue(CVemta& live, CVemta& parsed) {
    // The categories list's lock also covers the three texts, which have no list of their own.
    CComAutoLock lock(&live.gameList.categories);
    live.gameList.categories.ReplaceWith(std::move(parsed.gameList.categories));
    live.pingServers.ReplaceWith(std::move(parsed.pingServers));
    live.downServers.ReplaceWith(std::move(parsed.downServers));
    // An empty text in the new catalogue keeps the live value rather than wiping it.
    if (!parsed.avatar.PatchURL.empty()) {
        live.avatar.PatchURL = parsed.avatar.PatchURL;
    }
    if (!parsed.timestamp.time.empty()) {
        live.timestamp.time = parsed.timestamp.time;
    }
    if (!parsed.hashString.value.empty()) {
        live.hashString.value = parsed.hashString.value;
    }
}

}  // namespace voz
