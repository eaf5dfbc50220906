#pragma once

// The status board of the hosts: what the component reported through its trace, turned into
// labelled lines (login states, catalogue, last download and install, ...). Plain data and text,
// free of any user-interface library, so every face of a host (the terminal, a desktop window)
// shows the same lines.
//
// Threads: an object is used from one thread at a time (the host's UI thread).

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vozhost {

enum class Tone { kPlain, kGood, kBad, kBusy };

struct StatusLine {
    std::string label;
    std::string text;
    Tone tone = Tone::kPlain;
};

// What the component reported through its trace, as lines for the status area: the session
// (login, logout), the cookie login (cookie count), the lobby login (state, error text and the
// account summary), the catalogue (load, game-list download, install, the last update and
// refresh requests), and the demo service's publications and requests.
class StatusBoard {
public:
    // gameListUrl: the address the catalogue updater downloads, to tell its downloads from the
    // lobby login's (empty: every download counts as the updater's).
    explicit StatusBoard(std::string gameListUrl = "");

    // One trace event; clock is the local time it was seen ("HH:MM:SS"). Unknown events and
    // fields of the wrong type are ignored.
    void Feed(const nlohmann::ordered_json& event, const std::string& clock);
    // One log line of the embedded service.
    void ServiceLine(const std::string& line, const std::string& clock);
    // What the service line says when there is no embedded service.
    void SetServiceNote(std::string note) { serviceNote_ = std::move(note); }

    std::vector<StatusLine> Lines() const;

private:
    std::string gameListUrl_;
    StatusLine session_{"Session", "not logged in", Tone::kPlain};
    StatusLine cookie_{"Cookie login", "-", Tone::kPlain};
    StatusLine lobby_{"Lobby login", "-", Tone::kPlain};
    std::string account_;
    StatusLine catalogue_{"Catalogue", "-", Tone::kPlain};
    StatusLine download_{"Download", "-", Tone::kPlain};
    StatusLine install_{"Install", "-", Tone::kPlain};
    StatusLine update_{"Last update", "none yet", Tone::kPlain};
    std::string refresh_;
    StatusLine publication_{"Published", "", Tone::kPlain};
    std::string request_;
    std::string serviceNote_ = "-";
};

// The local time of day as the status lines show it ("HH:MM:SS").
std::string ClockText();

}  // namespace vozhost
