#pragma once

// CMavoLogin signs the user in to the lobby service and fetches the account record: on a worker
// thread it posts the user id and passcode to "/lobby/lobbyloginEx.asp" through a CAutoDownload,
// which stores the reply in "UserInfo.txt" in the directory "DownCache" under the host's data
// directory ("datapath"); the reply is parsed into the account record (ParseUserInfoFile) and
// the file is deleted.
//
// States (GetState):
//   kLobbyLoginPrepared (0)  constructed, or a Login is preparing its worker
//   kLobbyLoginRunning (1)   the worker runs
//   kLobbyLoginSucceeded (3) the reply was read and accepted; the record is filled
//   kLobbyLoginFailed (4)    the reply was refused (error text from its reason code), the
//                            avatar was malformed ("Avatar数据错误", the other fields filled),
//                            the reply could not be fetched ("网络超时！"), or the reply file
//                            could not be read (error text unchanged)
// A new Login starts from any state. The error text is only ever set, never cleared: after a
// success it still holds the text of an earlier failure. Every Login zeroes the record.
//
// Threads: Login, Stop, Wait and the destructor belong to the owner's thread (the host's UI
// thread); Login calls are exclusive of each other. The login runs on the object's worker thread,
// which writes the state, the error text and the record under the object's result lock; the
// downloader runs on a thread of its own while the worker waits for it. GetState and Snapshot
// are thread-safe. A Login while an earlier one still runs cancels that one and waits for its
// worker to end (promptly), so two workers never write one record. The completion callback runs on the worker thread and must
// not call Login, Stop or Wait of the same object (they refuse or return at once there).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "loading/AutoDownload.h"
#include "login/UserInfo.h"
#include "platform/ConfigSource.h"
#include "platform/WorkerThread.h"

// Called once when a login ends, with the context given to Login.
using LobbyLoginCallback = void (*)(std::uintptr_t context);

inline constexpr std::int32_t kLobbyLoginPrepared = 0;
inline constexpr std::int32_t kLobbyLoginRunning = 1;
inline constexpr std::int32_t kLobbyLoginSucceeded = 3;
inline constexpr std::int32_t kLobbyLoginFailed = 4;

// The configuration key of the host's data directory, and the reply file under it.
inline constexpr const char* kDataPathKey = "datapath";
inline constexpr char kReplyCacheDirectory[] = "DownCache";
inline constexpr char kReplyFileName[] = "UserInfo.txt";

// The reply file's path must fit the system's 260-character path buffer with its terminator.
inline constexpr std::size_t kMaxReplyPathLength = 259;

// Seconds without progress after which the reply's download gives up.
inline constexpr std::int32_t kLobbyLoginStallSeconds = 15;

// What the login has produced so far, copied at one moment.
struct STRU_LOBBY_LOGIN_RESULT {
    std::int32_t state = kLobbyLoginPrepared;
    std::string errorText;  // GBK
    STRU_USER_INFO record;
};

class CMavoLogin {
public:
    // config: where the lobby server's address and the data directory are read at each login
    // (borrowed; it must outlive this object).
    explicit CMavoLogin(const voz::IConfigSource& config) : config_(config) {}
    // Stops a running login (Stop) and releases its thread before the members go.
    virtual ~CMavoLogin();
    CMavoLogin(const CMavoLogin&) = delete;
    CMavoLogin& operator=(const CMavoLogin&) = delete;

    // Starts a login of userId with password (zero-terminated texts; null reads as empty).
    // A login that still runs is superseded first: its transfer is cancelled and its worker
    // joined (its callback is not called). Stores the callback (null for none), its context
    // and the wait flag, sets the address of the lobby login, zeroes the record, puts the user
    // id and password (at most 63 bytes each) into it and starts the worker; with wait non-zero,
    // returns only once the worker has ended. When no thread can be started the login ends at
    // once in state 4 with "网络超时！" and the callback runs on the calling thread. Returns
    // false, doing nothing, only when called from the worker itself (from the callback).
    bool Login(const char* userId, const char* password, std::int32_t wait = 0,
               LobbyLoginCallback callback = nullptr, std::uintptr_t context = 0);

    // Cancels a running login and waits for its worker: the download ends within a tenth of a
    // second and the login ends in state 4 with "网络超时！" unless its reply was already in;
    // the callback is not called for a stopped login. No-op when none runs.
    void Stop();

    // Waits for a running login to end. No-op when none runs.
    void Wait();

    // The user logged out: stops a running login (as Stop), wipes the account record and the
    // password, clears the error text and returns to state 0. No-op from the worker itself.
    void Clear();

    std::int32_t GetState() const { return state_.load(); }
    STRU_LOBBY_LOGIN_RESULT Snapshot() const;

private:
    void StartLoginThread(const char* userId, const char* password);
    void ThreadEntry();
    void RunLobbyLogin();
    // Ends the login: the state, the error text when one is given.
    void Finish(std::int32_t state, const char* errorText);
    void TraceEnd() const;
    bool OnWorkerThread() const;

    const voz::IConfigSource& config_;
    CAutoDownload downloader_;  // used by the worker only, Cancel excepted
    // Written by Login while no worker runs; read by the worker.
    LobbyLoginCallback callback_ = nullptr;
    std::uintptr_t context_ = 0;
    std::int32_t wait_ = 1;
    std::mutex lock_;  // makes Login calls exclusive
    std::atomic<std::int32_t> state_{kLobbyLoginPrepared};
    std::string errorText_;  // guarded by resultLock_
    std::string url_;        // written by Login while no worker runs
    STRU_USER_INFO record_;  // guarded by resultLock_; read without it by its only writer
    mutable std::mutex resultLock_;
    // The whole password for the passcode (the record's field holds at most 63 bytes). Written
    // by Login while no worker runs; wiped by the worker as soon as the passcode is made.
    std::string password_;
    // Orders Stop's cancel with the worker's preparation of the download, so that a cancel is
    // never cleared by the download's Init.
    std::mutex stopLock_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::thread::id> workerId_{};
    voz::CWorkerThread thread_;
};
