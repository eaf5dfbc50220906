#pragma once

// The game-list desk of the stand-in lobby service: what the game-list path serves, the
// editions published from it, and the publisher that makes them on its own. It knows nothing
// of HTTP.
//
// The served list is the game-list file's bytes, re-read whenever the file's modification
// time, size or identity changes. A published edition (see GameListPublisher.h) is served
// instead of the file until the file changes; the file itself is never written. Every served
// list carries its validators: an entity tag made from its bytes, and its modification time
// (the file's, or the moment the edition was published).
//
// Threads: thread-safe. One lock guards the served list and the publisher's state; the file is
// read, hashed and edited without it, and the log callback is called without it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>

namespace vozlobby {

// A served list and its validators.
struct GameListCopy {
    std::shared_ptr<const std::string> bytes;  // never null
    // A strong entity tag, quoted as HTTP writes it: made from the bytes alone, so the same
    // bytes always have the same tag and any other bytes have another.
    std::string etag;
    // When these bytes became what is served, in seconds since the epoch (UTC); never later
    // than the moment the list was read or published.
    std::time_t lastModified = 0;
};

// The entity tag of bytes (see GameListCopy::etag).
std::string GameListEtag(std::string_view bytes);

class GameListDesk {
public:
    // file: the game-list file (a path in UTF-8); empty: no game list. publishEvery: how often
    // the publisher makes a new edition (0: it never runs). log: receives one line per
    // publication and per failed publication of the publisher; may be null.
    GameListDesk(std::string file, std::chrono::seconds publishEvery,
                 std::function<void(const std::string&)> log);
    ~GameListDesk();  // StopPublisher()
    GameListDesk(const GameListDesk&) = delete;
    GameListDesk& operator=(const GameListDesk&) = delete;

    // What is served now; nullopt when there is no game-list file or it cannot be read.
    std::optional<GameListCopy> Current();

    // Publishes the next edition now, made from what is served: a later timestamp and the
    // "TOP 10" entries reshuffled. Returns false, with a one-line reason in *error and the
    // served list unchanged, when there is no game-list file or it cannot be edited.
    bool Publish(std::string* error = nullptr);

    // Starts the publisher thread (no-op when publishEvery is 0 or it runs already); stops it
    // and joins it (no-op when it does not run). A publication under way is finished first.
    void StartPublisher();
    void StopPublisher();

private:
    // What identifies the content of a file: replacing it (a rename over it) or rewriting it
    // changes at least one of these.
    struct FileStamp {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
        bool operator==(const FileStamp&) const = default;
    };

    std::optional<FileStamp> StatFile() const;
    // Current(), and the generation of the served list it returned.
    std::optional<GameListCopy> CurrentAndGeneration(std::uint64_t* generation);
    void RunPublisher();

    const std::string file_;
    const std::chrono::seconds publishEvery_;
    const std::function<void(const std::string&)> log_;

    std::mutex mutex_;
    // The file's stamp when it was last read, and what is served: the file's bytes or an
    // edition made from them. generation_ counts changes of what is served, so that a result
    // worked out without the lock is only installed over what it was worked out from.
    std::optional<FileStamp> fileStamp_;
    std::optional<GameListCopy> served_;
    std::uint64_t generation_ = 0;
    std::mt19937_64 random_;
    std::thread publisher_;
    bool stopPublisher_ = false;
    std::condition_variable publisherWake_;
};

}  // namespace vozlobby
