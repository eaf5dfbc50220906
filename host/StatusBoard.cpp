/*
 * Turns trace events and service log lines into the fixed set of status lines a host shows. Feed
 * dispatches on an event's "event" name and rewrites one or more StatusLine fields, keeping each
 * label and replacing its text and tone. ServiceLine does the same for the publication line and
 * the last request. Lines lists the fields in a fixed order and skips optional ones that are still
 * empty. The helpers read fields leniently: a missing or mistyped field yields an empty string, a
 * fallback number or false.
 */
#include "host/StatusBoard.h"

#include <cstdint>
#include <ctime>

namespace vozhost {
namespace {

// Maps a download status to the words shown on the Download line. Any status not listed, including
// ones between the listed values such as 16 or 18, reads "failed".
const char* DownloadStatusName(std::int64_t status) {
    switch (status) {
        case 11:
            return "complete";
        case 12:
            return "cancelled";
        case 13:
            return "timed out";
        case 14:
            return "cannot write the file";
        case 15:
            return "no session";
        case 17:
            return "cannot connect";
        case 19:
            return "cannot send the request";
        case 20:
            return "no reply status";
        case 21:
            return "proxy authentication required";
        case 22:
            return "unauthorised";
        case 23:
            return "bad reply status";
        case 24:
            return "cannot read the reply";
        default:
            return "failed";
    }
}

constexpr int kDownloadComplete = 11;
constexpr int kLobbyLoginSucceeded = 3;
constexpr int kInstallInstalled = 0;
constexpr int kInstallNotNewer = 1;

std::string Text(const nlohmann::ordered_json& event, const char* key) {
    auto it = event.find(key);
    return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Takes a number of any JSON numeric type, converted to a 64-bit integer. A missing field, or one
// holding a string, gives fallback.
std::int64_t Number(const nlohmann::ordered_json& event, const char* key, std::int64_t fallback) {
    auto it = event.find(key);
    return it != event.end() && it->is_number() ? it->get<std::int64_t>() : fallback;
}

// A yes/no field, written as true/false or as a number (non-zero: yes).
bool Flag(const nlohmann::ordered_json& event, const char* key) {
    auto it = event.find(key);
    if (it == event.end()) {
        return false;
    }
    if (it->is_boolean()) {
        return it->get<bool>();
    }
    // Reading the value as a double accepts integer and floating values alike, so 0.5 counts as
    // yes and 0 or 0.0 as no.
    return it->is_number() && it->get<double>() != 0;
}

// The last two parts of a path ("program/Zivaruved.xml"), which is what tells the local
// catalogue from the fallback one.
std::string ShortPath(const std::string& path) {
    std::size_t last = path.rfind('/');
    // A single leading slash, as in "/c.xml", keeps the path whole and also keeps last - 1 from
    // wrapping below zero. For example, "/a/b/c.xml" gives "b/c.xml".
    if (last == std::string::npos || last == 0) {
        return path;
    }
    std::size_t before = path.rfind('/', last - 1);
    return before == std::string::npos ? path : path.substr(before + 1);
}

}  // namespace

StatusBoard::StatusBoard(std::string gameListUrl) : gameListUrl_(std::move(gameListUrl)) {}

void StatusBoard::Feed(const nlohmann::ordered_json& event, const std::string& clock) {
    const std::string name = Text(event, "event");
    if (name == "login") {
        // A login restarts the cookie login, the lobby login and the game-list download, so those
        // lines go busy and the old account summary is dropped. The catalogue, install and update
        // lines are left as they were.
        session_ = {session_.label, "logged in at " + clock, Tone::kGood};
        cookie_ = {cookie_.label, "waiting for the reply", Tone::kBusy};
        lobby_ = {lobby_.label, "waiting for the reply", Tone::kBusy};
        account_.clear();
        download_ = {download_.label, "downloading the game list", Tone::kBusy};
    } else if (name == "logout") {
        session_ = {session_.label, "logged out at " + clock, Tone::kPlain};
    } else if (name == "cookie-login") {
        // The total field is shown on both outcomes, but the cookies field only on success, e.g.
        // "ok, 4 cookies received (9 held)".
        const std::string held = std::to_string(Number(event, "total", 0)) + " held";
        if (Flag(event, "success")) {
            cookie_ = {cookie_.label,
                       "ok, " + std::to_string(Number(event, "cookies", 0)) +
                           " cookies received (" + held + ")",
                       Tone::kGood};
        } else {
            const std::string reason = Text(event, "reason");
            cookie_ = {
                cookie_.label,
                "failed" + (reason.empty() ? std::string() : ": " + reason) + " (" + held + ")",
                Tone::kBad};
        }
    } else if (name == "lobby-login") {
        const std::int64_t state = Number(event, "state", 0);
        if (state == kLobbyLoginSucceeded) {
            lobby_ = {lobby_.label, "ok (state 3)", Tone::kGood};
            // Missing string fields leave gaps after their labels rather than dropping the labels,
            // e.g. "vemtaid , gender 0".
            account_ = "uniqueid " + Text(event, "uniqueid") + ", vemtaid " +
                       Text(event, "vemtaid") + ", gender " +
                       std::to_string(Number(event, "gender", 0)) + ", born " +
                       Text(event, "birthday") + ", enrolled " + Text(event, "enrolltime") +
                       (Flag(event, "filled") ? ", profile filled" : ", profile not filled") +
                       (Flag(event, "newFcmUser") ? ", new FCM user" : "");
        } else {
            const std::string error = Text(event, "error");
            lobby_ = {lobby_.label,
                      "failed (state " + std::to_string(state) + ")" +
                          (error.empty() ? std::string() : ": " + error),
                      Tone::kBad};
            // A failed lobby login hides the Account line, because Lines shows that line only
            // while account_ is non-empty.
            account_.clear();
        }
    } else if (name == "catalogue-load") {
        const std::string path = ShortPath(Text(event, "path"));
        // A missing result falls back to -1 and counts as a failure; only a positive result counts
        // as loaded.
        if (Number(event, "result", -1) > 0) {
            catalogue_ = {catalogue_.label,
                          path + ": " + std::to_string(Number(event, "categories", 0)) +
                              " categories, " + std::to_string(Number(event, "entries", 0)) +
                              " entries",
                          Tone::kGood};
        } else {
            catalogue_ = {catalogue_.label,
                          "cannot read " + path + " (result " +
                              std::to_string(Number(event, "result", 0)) + ")",
                          Tone::kBad};
        }
    } else if (name == "download") {
        const std::string url = Text(event, "url");
        // Downloads of any other address are skipped, so they cannot overwrite the game-list
        // status.
        if (!gameListUrl_.empty() && url != gameListUrl_) {
            return;  // the lobby login's reply
        }
        const std::int64_t status = Number(event, "status", 0);
        if (status == kDownloadComplete) {
            download_ = {download_.label,
                         "complete at " + clock + ", " + std::to_string(Number(event, "bytes", 0)) +
                             " bytes",
                         Tone::kGood};
        } else {
            download_ = {download_.label,
                         std::string(DownloadStatusName(status)) + " (status " +
                             std::to_string(status) + ") at " + clock + ", " + url,
                         Tone::kBad};
        }
    } else if (name == "install") {
        // A missing result becomes -1, which lands in the failure branch along with every value
        // other than 0 and 1.
        const std::int64_t result = Number(event, "result", -1);
        const std::string reason = Text(event, "reason");
        if (result == kInstallInstalled) {
            install_ = {install_.label, "installed at " + clock + " (" + reason + ")", Tone::kGood};
        } else if (result == kInstallNotNewer) {
            install_ = {install_.label, "kept the local list at " + clock + " (" + reason + ")",
                        Tone::kPlain};
        } else {
            install_ = {install_.label, "failed at " + clock + ": " + reason, Tone::kBad};
        }
    } else if (name == "reload") {
        // Only a failed reload changes the Install line; a successful one leaves the installed or
        // kept text in place.
        if (Number(event, "result", 0) <= 0) {
            install_ = {install_.label,
                        "the installed list did not parse (" + ShortPath(Text(event, "path")) + ")",
                        Tone::kBad};
        }
    } else if (name == "tree-refill") {
        const std::string branch = Text(event, "branch");
        update_ = {
            update_.label,
            clock + ", " + (branch == "all" ? std::string("whole tree") : branch) + " refilled",
            Tone::kGood};
    } else if (name == "refresh-request") {
        refresh_ = Text(event, "category") + " requested at " + clock;
        // A refresh request starts a new game-list download, so the Download line stays busy until
        // the matching download event arrives.
        download_ = {download_.label, "downloading the game list", Tone::kBusy};
    }
}

void StatusBoard::ServiceLine(const std::string& line, const std::string& clock) {
    const std::string kPublished = "published the game list, ";
    const std::string kPublishingFailed = "publishing the game list failed: ";
    // rfind from position 0 only tests whether line starts with the prefix. For example,
    // "published the game list, 42 entries" seen at 12:00:00 shows "12:00:00, 42 entries".
    if (line.rfind(kPublished, 0) == 0) {
        publication_.text = clock + ", " + line.substr(kPublished.size());
        publication_.tone = Tone::kGood;
    } else if (line.rfind(kPublishingFailed, 0) == 0) {
        publication_.text = "failed at " + clock + ": " + line.substr(kPublishingFailed.size());
        publication_.tone = Tone::kBad;
    } else {
        // Any other line replaces the previous one, so only the latest request is kept.
        request_ = clock + " " + line;
    }
}

std::vector<StatusLine> StatusBoard::Lines() const {
    // Session, cookie and lobby always come first, with the optional Account line directly after
    // them. Service is always present, while Account, Refresh, Published and Last request appear
    // only once they have text.
    std::vector<StatusLine> lines{session_, cookie_, lobby_};
    if (!account_.empty()) {
        lines.push_back({"Account", account_, Tone::kPlain});
    }
    lines.push_back(catalogue_);
    lines.push_back(download_);
    lines.push_back(install_);
    lines.push_back(update_);
    if (!refresh_.empty()) {
        lines.push_back({"Refresh", refresh_, Tone::kPlain});
    }
    lines.push_back({"Service", serviceNote_, Tone::kPlain});
    if (!publication_.text.empty()) {
        lines.push_back(publication_);
    }
    if (!request_.empty()) {
        lines.push_back({"Last request", request_, Tone::kPlain});
    }
    return lines;
}

std::string ClockText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

}  // namespace vozhost
