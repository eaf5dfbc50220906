/*
 * Serves the game-list file's bytes from a cache held under one mutex, re-reading the file only
 * when a stat of it gives a different stamp, and lets Publish put an edition made from those bytes
 * in their place. Every change of what is served increments generation_. Current and Publish do
 * their slow work (reading, hashing, editing) without the lock. They then install the result only
 * if generation_ still has the value they saw before, so a newer list is never overwritten by an
 * older result. The publisher thread sleeps on publisherWake_ for publishEvery_ between calls to
 * Publish and ends once StopPublisher sets stopPublisher_ and wakes it.
 */
#include "lobby/GameListDesk.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "lobby/GameListPublisher.h"

namespace vozlobby {
namespace {

// A new edition is made from what is served without holding the lock; when the served list
// changed meanwhile (the file was replaced, or another edition came first), the work is done
// again from the new list, at most this often.
constexpr int kPublishAttempts = 3;

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// Gives nullopt when the file cannot be opened or the stream fails while copying; an empty file
// gives an empty string, not nullopt.
std::optional<std::string> ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) {
        return std::nullopt;
    }
    return content.str();
}

GameListCopy MakeCopy(std::string bytes, std::time_t modified) {
    GameListCopy copy;
    copy.etag = GameListEtag(bytes);
    copy.bytes = std::make_shared<const std::string>(std::move(bytes));
    // A modification time in the future (a clock set ahead, a copied file) is clamped to now,
    // which keeps the header's promise that lastModified is never later than the moment of
    // reading.
    copy.lastModified = std::min(modified, std::time(nullptr));
    return copy;
}

}  // namespace

std::string GameListEtag(std::string_view bytes) {
    // 64-bit FNV-1a over the bytes, and their length: a change that kept the hash would also
    // have to keep the length.
    std::uint64_t hash = kFnvOffsetBasis;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
    }
    // The tag is the 16 hex digits of the hash, a dash and the length in hex, all in quotes; a
    // 26-byte list gives a tag ending in "-1a"", far within 64 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "\"%016llx-%zx\"", static_cast<unsigned long long>(hash),
                  bytes.size());
    return text;
}

GameListDesk::GameListDesk(std::string file, std::chrono::seconds publishEvery,
                           std::function<void(const std::string&)> log)
    : file_(std::move(file)),
      publishEvery_(publishEvery),
      log_(std::move(log)),
      random_(std::random_device{}()) {}

GameListDesk::~GameListDesk() {
    StopPublisher();
}

std::optional<GameListDesk::FileStamp> GameListDesk::StatFile() const {
    struct stat info {};
    // Anything but a regular file, such as a directory, a missing path or an empty file_, counts
    // as no game list.
    if (file_.empty() || ::stat(file_.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // Nanoseconds, so two rewrites within the same second that keep the size still give different
    // stamps.
    return FileStamp{
        static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::int64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

std::optional<GameListCopy> GameListDesk::Current() {
    std::uint64_t generation = 0;
    return CurrentAndGeneration(&generation);
}

std::optional<GameListCopy> GameListDesk::CurrentAndGeneration(std::uint64_t* generation) {
    const auto stamp = StatFile();
    std::uint64_t seen = 0;
    {
        std::lock_guard lock(mutex_);
        // The cached list is returned even when it is a published edition, since Publish leaves
        // fileStamp_ alone; only a changed file stamp makes the file be read again.
        if (stamp && stamp == fileStamp_ && served_) {
            *generation = generation_;
            return served_;
        }
        if (!stamp) {
            // The generation moves only when something was served, so repeated calls while the
            // file is missing do not keep cancelling a concurrent Publish.
            if (fileStamp_ || served_) {
                fileStamp_.reset();
                served_.reset();
                ++generation_;
            }
            *generation = generation_;
            return std::nullopt;
        }
        // The generation before reading; if it has changed by the time the result is installed,
        // another caller's newer result wins.
        seen = generation_;
    }
    // The stamp was taken before reading: a file changed while it is read differs from it and
    // is read again next time.
    std::optional<std::string> bytes = ReadFile(file_);
    std::optional<GameListCopy> copy;
    if (bytes) {
        // The file's time in whole seconds, as HTTP dates carry no fractions.
        copy = MakeCopy(std::move(*bytes), static_cast<std::time_t>(stamp->mtimeNs / 1000000000));
    }
    std::lock_guard lock(mutex_);
    if (generation_ == seen) {
        // On a read failure the stamp is cleared too, so the next call reads the file again
        // instead of taking the fast path.
        fileStamp_ = copy ? stamp : std::nullopt;
        served_ = std::move(copy);
        ++generation_;
    }
    // Otherwise another caller changed what is served meanwhile; that is what this one serves.
    *generation = generation_;
    return served_;
}

bool GameListDesk::Publish(std::string* error) {
    for (int attempt = 0; attempt < kPublishAttempts; ++attempt) {
        std::uint64_t generation = 0;
        const std::optional<GameListCopy> current = CurrentAndGeneration(&generation);
        if (!current) {
            if (error != nullptr) {
                *error = file_.empty() ? "no game-list file is configured"
                                       : "cannot read the game-list file " + file_;
            }
            return false;
        }
        std::uint64_t seed = 0;
        {
            // random_ is shared by all callers, so only the draw of a seed is locked; the edition
            // is then made with a local engine outside the lock.
            std::lock_guard lock(mutex_);
            seed = random_();
        }
        std::mt19937_64 random(seed);
        GameListEdition edition;
        if (!MakeNextEdition(*current->bytes, CurrentLocalTime(), random, &edition, error)) {
            return false;
        }
        // An edition's modification time is the moment it was made, not the file's.
        GameListCopy copy = MakeCopy(std::move(edition.bytes), std::time(nullptr));
        bool installed = false;
        {
            std::lock_guard lock(mutex_);
            // Installed only over the list it was made from; if the file was re-read or another
            // edition came first, the loop starts again from the new list.
            if (generation_ == generation) {
                served_ = std::move(copy);
                ++generation_;
                installed = true;
            }
        }
        if (installed) {
            if (log_) {
                log_("published the game list, timestamp " + edition.time + ", " +
                     std::to_string(edition.topItems) + " TOP 10 entries reshuffled");
            }
            return true;
        }
    }
    if (error != nullptr) {
        *error = "the game list kept changing while a new edition was made";
    }
    return false;
}

void GameListDesk::StartPublisher() {
    // publishEvery_ is const, so it is checked without the lock.
    if (publishEvery_.count() <= 0) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (publisher_.joinable()) {
        return;
    }
    // StopPublisher leaves the flag set, so a restart must clear it before the new thread first
    // waits.
    stopPublisher_ = false;
    publisher_ = std::thread([this] { RunPublisher(); });
}

void GameListDesk::StopPublisher() {
    std::thread publisher;
    {
        std::lock_guard lock(mutex_);
        stopPublisher_ = true;
        // The thread is moved out under the lock but joined without it, since RunPublisher needs
        // the lock to see the flag and finish.
        publisher = std::move(publisher_);
    }
    publisherWake_.notify_all();
    if (publisher.joinable()) {
        publisher.join();
    }
}

void GameListDesk::RunPublisher() {
    std::unique_lock lock(mutex_);
    // wait_for returns false on a timeout with the flag unset, which triggers one publication; it
    // returns true, ending the loop, as soon as stopPublisher_ is set, including when it was set
    // during the last publication.
    while (!publisherWake_.wait_for(lock, publishEvery_, [this] { return stopPublisher_; })) {
        // Publish takes mutex_ itself, and std::mutex is not recursive, so holding it here would
        // deadlock.
        lock.unlock();
        std::string error;
        if (!Publish(&error) && log_) {
            log_("publishing the game list failed: " + error);
        }
        lock.lock();
    }
}

}  // namespace vozlobby
