// The game-list parser on arbitrary file contents: the bytes are written to a file of this
// process in the private temporary directory and read through CGameXml, exactly as a downloaded
// list is. Then the records are walked the way the panel reads them (a copy of the list, every
// element copied out) and looked up with FindNode.
//
// Properties checked besides memory safety:
// - the result is one of the documented ones, and a failed parse adds nothing;
// - every game's Flag is "FALSE", and in each category the Order texts of its items and games
//   together are 0 to n-1, each once;
// - FindNode finds every category and item whose unid is the decimal text of a number, returns
//   a record of the right class with that unid, and never touches *out with categoriesOnly.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "catalogue/GameXml.h"
#include "platform/TempDir.h"

namespace {

// At most this many numbers are looked up per input; each look-up copies records.
constexpr std::size_t kMaxLookups = 8;

const std::string& InputPath() {
    static const std::string path =
        voz::PrivateTempDirectory() + "fuzz_gamelist-" + std::to_string(::getpid()) + ".xml";
    return path;
}

void RemoveInputFile() {
    std::remove(InputPath().c_str());
}

bool WriteInputFile(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(InputPath().c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

// The number whose decimal text is exactly unid, if there is one (what FindNode compares).
bool UnidNumber(const std::string& unid, std::int32_t* number) {
    if (unid.empty() || unid.size() > 11) {
        return false;
    }
    const long long value = std::strtoll(unid.c_str(), nullptr, 10);
    if (value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    if (std::to_string(value) != unid) {
        return false;
    }
    *number = static_cast<std::int32_t>(value);
    return true;
}

// Checks that the Order texts of one category's items and games are 0 to n-1, each once.
class COrderCheck {
public:
    explicit COrderCheck(std::size_t count) : seen_(count, false) {}

    void See(const std::string& order) {
        FUZZ_CHECK(!order.empty() && order.size() <= 10);
        for (char c : order) {
            FUZZ_CHECK(c >= '0' && c <= '9');
        }
        const std::size_t position = std::stoul(order);
        FUZZ_CHECK(std::to_string(position) == order);
        FUZZ_CHECK(position < seen_.size());
        FUZZ_CHECK(!seen_[position]);
        seen_[position] = true;
    }

private:
    std::vector<bool> seen_;
};

struct Lookup {
    std::int32_t number;
    bool category;  // a category holds it (not only an item)
};

void AddLookup(std::vector<Lookup>& lookups, const std::string& unid, bool category) {
    std::int32_t number = 0;
    if (lookups.size() < kMaxLookups && UnidNumber(unid, &number)) {
        lookups.push_back({number, category});
    }
}

void WalkCatalogue(const CVemta& root) {
    // The panel works on a copy of the list.
    const CGameList copy(root.gameList);
    const std::int32_t categories = copy.categories.GetCount();
    FUZZ_CHECK(categories == root.gameList.categories.GetCount());

    std::vector<Lookup> lookups;
    for (std::int32_t i = 0; i < categories; ++i) {
        CCategory category;
        FUZZ_CHECK(copy.categories.GetAt(i, category));
        FUZZ_CHECK(category.TypeCode() == CCategory::kTypeCode);
        AddLookup(lookups, category.unid, true);

        const std::int32_t items = category.items.GetCount();
        const std::int32_t games = category.games.GetCount();
        COrderCheck order(static_cast<std::size_t>(items) + static_cast<std::size_t>(games));
        for (std::int32_t j = 0; j < items; ++j) {
            CWebLink item;
            FUZZ_CHECK(category.items.GetAt(j, item));
            FUZZ_CHECK(item.TypeCode() == CWebLink::kTypeCode);
            order.See(item.Order);
            AddLookup(lookups, item.unid, false);
        }
        for (std::int32_t j = 0; j < games; ++j) {
            CGame game;
            FUZZ_CHECK(category.games.GetAt(j, game));
            FUZZ_CHECK(game.TypeCode() == CGame::kTypeCode);
            FUZZ_CHECK(game.Flag == "FALSE");
            order.See(game.Order);
            for (std::int32_t k = 0; k < game.servers.GetCount(); ++k) {
                CServer server;
                FUZZ_CHECK(game.servers.GetAt(k, server));
            }
        }
    }

    // The numbers seen as unids, then a few that may or may not be there.
    const std::size_t seenCount = lookups.size();
    lookups.push_back({-1, false});
    lookups.push_back({0, false});
    lookups.push_back({1, false});
    for (std::size_t i = 0; i < lookups.size(); ++i) {
        const Lookup& lookup = lookups[i];
        CComXmlNode* found = nullptr;
        const std::int32_t result = root.FindNode(lookup.number, &found, 0);
        if (result == 1) {
            FUZZ_CHECK(found != nullptr);
            FUZZ_CHECK(found->TypeCode() == CCategory::kTypeCode ||
                       found->TypeCode() == CWebLink::kTypeCode);
            FUZZ_CHECK(found->unid == std::to_string(lookup.number));
            delete found;
        } else {
            FUZZ_CHECK(result == 0);
            FUZZ_CHECK(found == nullptr);
        }

        CComXmlNode* untouched = nullptr;
        const std::int32_t categoryResult = root.FindNode(lookup.number, &untouched, 1);
        FUZZ_CHECK(untouched == nullptr);
        FUZZ_CHECK(categoryResult == 0 || categoryResult == 1);
        if (lookup.category) {
            FUZZ_CHECK(categoryResult == 1);
        }
        // Every number seen as a unid is found; a category is also an answer without it.
        if (i < seenCount) {
            FUZZ_CHECK(result == 1);
        }
        if (categoryResult == 1) {
            FUZZ_CHECK(result == 1);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!WriteInputFile(data, size)) {
        std::fprintf(stderr, "cannot write %s\n", InputPath().c_str());
        std::abort();
    }

    CGameXml document;
    document.SetPath(InputPath());
    std::int32_t result = 0;
    bool raised = false;
    try {
        result = document.ParseGameList();
    } catch (const CComError&) {
        // No document object: the callers contain this and keep what was appended before.
        raised = true;
    }
    // Removed at once: nothing is left behind, and creating a file is cheaper than truncating
    // one that holds data.
    RemoveInputFile();
    if (raised) {
        WalkCatalogue(document.Root());
        return 0;
    }

    const CVemta& root = document.Root();
    FUZZ_CHECK(result == kParseOk || result == kParseLoadFailed || result == kParseNoOrganization);
    if (result != kParseOk) {
        FUZZ_CHECK(root.gameList.categories.GetCount() == 0);
        FUZZ_CHECK(root.pingServers.GetCount() == 0);
        FUZZ_CHECK(root.downServers.GetCount() == 0);
        FUZZ_CHECK(root.avatar.PatchURL.empty());
        FUZZ_CHECK(root.timestamp.time.empty());
        FUZZ_CHECK(root.hashString.value.empty());
    }
    for (std::int32_t i = 0; i < root.pingServers.GetCount(); ++i) {
        CPingServer server;
        FUZZ_CHECK(root.pingServers.GetAt(i, server));
    }
    for (std::int32_t i = 0; i < root.downServers.GetCount(); ++i) {
        CDownServer server;
        FUZZ_CHECK(root.downServers.GetAt(i, server));
    }
    WalkCatalogue(root);
    return 0;
}
