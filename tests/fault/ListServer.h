#pragma once

// A game-list server for fault tests, run in the test process on 127.0.0.1 with a port the
// system assigns. Each request is answered by a script (request number, path -> reply), so a
// test can alternate lists, and a reply can misbehave in the ways a real server or network does:
// announce a length it never sends, stop part-way (closing or holding the connection), cut a
// chunked body short, stall before answering, redirect for ever. Bodies can be streamed from a
// list generator, so a 100 MB list is never held in memory.
//
// CFullBacklogListener is a port that accepts no connection: its queue is full, so a client's
// connect neither completes nor fails (the stage "before connect" of a transfer).
//
// Thread-safe. The destructor lets every held reply end (closing its connection) and joins.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fault/GameLists.h"

namespace voztest {

struct ListReply {
    int status = 200;
    std::string contentType = "text/xml";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // When set, the body is this generated list (streamed) instead of body.
    std::optional<ListRecipe> streamed;
    // The Content-Length announced instead of the body's size (the rest never comes).
    std::optional<std::uint64_t> announcedLength;
    bool chunked = false;
    std::optional<std::uint64_t> closeAfter;  // send this many body bytes, then close
    std::optional<std::uint64_t> stallAfter;  // send this many body bytes, then hold
    bool stallBeforeReply = false;            // hold before any reply

    static ListReply Ok(std::string body);
    static ListReply List(const ListRecipe& recipe) { return Ok(MakeGameList(recipe)); }
    static ListReply Status(int status, std::string body);
    static ListReply Redirect(std::string location);
};

class CListServer {
public:
    // index: how many requests of the same path came before this one since the script was set.
    using Script = std::function<ListReply(std::size_t index, const std::string& path)>;

    CListServer();
    ~CListServer();
    CListServer(const CListServer&) = delete;
    CListServer& operator=(const CListServer&) = delete;

    // "http://127.0.0.1:<port>" + path (every path is answered alike).
    std::string Url(const std::string& path = "/gamelist.xml") const;

    // Every request gets reply / the script's reply.
    void Serve(ListReply reply);
    void Serve(Script script);

    // Held replies go on (and later ones are not held).
    void Release();

    std::size_t RequestCount() const;
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds deadline);
    // Waits until a reply is being held.
    bool WaitForStall(std::chrono::milliseconds deadline);
    // Replies whose whole body has been handed to the connection.
    std::size_t CompletedBodies() const;
    bool WaitForCompletedBodies(std::size_t count, std::chrono::milliseconds deadline);

private:
    struct Impl;
    // Holds the calling reply until Release or the server's end; true when released.
    bool Hold();
    void CountCompleted();

    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::thread listener_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Script script_;
    std::size_t requests_ = 0;
    std::map<std::string, std::size_t> perPath_;  // requests of each path since Serve
    std::size_t completed_ = 0;
    int held_ = 0;
    bool released_ = false;
    bool stopping_ = false;
};

class CFullBacklogListener {
public:
    CFullBacklogListener();
    ~CFullBacklogListener();
    CFullBacklogListener(const CFullBacklogListener&) = delete;
    CFullBacklogListener& operator=(const CFullBacklogListener&) = delete;

    std::string Url(const std::string& path = "/gamelist.xml") const;

private:
    int listenFd_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace voztest
