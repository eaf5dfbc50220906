// The catalogue update through the host kit against a game-list server that misbehaves: broken
// transfers, bodies that are not game lists, a very large list, and a local catalogue that
// cannot be written. After each, the local catalogue still parses and holds the old list or the
// new one in full, and the next attempt overwrites whatever a failed transfer left behind.

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "loading/GameListUpdater.h"
#include "support/ComponentHarness.h"
#include "support/LoopbackPorts.h"
#include "support/ScriptedServer.h"

namespace voztest {
namespace {

using namespace std::chrono_literals;

// Lowers the largest file this process may write while it lives (SIGXFSZ ignored, so a write
// past the limit fails with EFBIG): a disk that fills up, which also binds the superuser.
class CFileSizeLimit {
public:
    explicit CFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_;
        small.rlim_cur = bytes;
        active_ = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~CFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, oldHandler_);
    }
    bool Active() const { return active_; }

private:
    struct rlimit old_ {};
    sighandler_t oldHandler_ = SIG_DFL;
    bool active_ = false;
};

class CatalogueFaults : public ComponentHarness {
protected:
    // Waits for the installed list to reach the tree, then checks the local catalogue and the
    // tree against the recipe, and that the file of the attempt that brought it is gone.
    void ExpectInstalled(const ListRecipe& recipe, std::size_t from,
                         const char* downloadName = kFirstDownloadName) {
        ASSERT_TRUE(WaitForInstall(from)) << "the list was never installed";
        kit_->Pump();
        CatalogueView local = ReadCatalogue(LocalPath());
        EXPECT_EQ(local.result, 1);
        EXPECT_EQ(local.time, *recipe.time);
        EXPECT_EQ(local.labels, ExpectedLabels(recipe)) << "the whole list, nothing else";
        EXPECT_EQ(TreeLabels(*kit_->Tree()), ExpectedLabels(recipe));
        EXPECT_FALSE(DownloadLeftover(downloadName));
    }

    // The local catalogue still holds exactly bytes, and the tree shows the old list.
    void ExpectUntouched(const std::string& bytes) {
        EXPECT_EQ(ReadBytes(LocalPath()), bytes);
        EXPECT_EQ(TreeLabels(*kit_->Tree()), ExpectedLabels(kOld));
        EXPECT_EQ(StrayFiles(dir_.Path(), {"Zivaruved.xml", "DownCache"}), "")
            << "no half-written catalogue beside the real one";
    }

    CScriptedServer server_;
};

TEST_F(CatalogueFaults, BrokenTransfersLeaveTheCatalogueWholeAndTheNextAttemptOverwritesThem) {
    // Bodies of broken transfers are far longer than the list that follows them, so a leftover
    // that the next download did not overwrite from its start would spoil that list.
    const std::string padded = MakeGameList(ListRecipe{
        .edition = "Padded", .time = "2026-06-01 12:00:00", .items = 100, .padding = 1000});
    const Reply closesMidBody = Reply::Ok(padded, "text/xml").CloseAfter(padded.size() / 2);
    const Reply chunkedCutShort =
        Reply::Ok(padded, "text/xml").Chunked().CloseAfter(padded.size() / 3);
    const Reply gzipCutShort =
        Reply::Ok(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) +
                      PatternBody(200'000, 3),
                  "text/xml")
            .Header("Content-Encoding", "gzip")
            .CloseAfter(100'000);
    const Reply fiveGigabytes =
        Reply::Ok(padded.substr(0, 4096), "text/xml").AnnounceLength(5ULL << 30);
    ListRecipe wrongElement = kNew;
    wrongElement.documentElement = "html";
    ListRecipe noTimestamp = kNew;
    noTimestamp.time.reset();

    struct Case {
        const char* what;
        Reply reply;
        std::string raw;    // bytes a raw server sends instead of HTTP (reply then unused)
        int attempts;       // transfers of the list in the failed pass
        int installResult;  // of each install step; -1: no transfer completes
    } cases[] = {
        {"server closes mid-body", closesMidBody, "", 2, -1},
        {"garbage body", Reply::Ok(PatternBody(150'000, 1), "text/xml"), "", 2, 2},
        {"garbage instead of HTTP",
         {},
         "\x16\x03\x01garbage\r\n\r\n" + PatternBody(5000, 2),
         2,
         -1},
        {"chunked body cut short", chunkedCutShort, "", 2, -1},
        {"gzip body cut short", gzipCutShort, "", 2, -1},
        {"redirect loop", Reply::Redirect(server_.Url("/loop")), "", 2, -1},
        {"5 GB announced, 4 KB sent, closed", fiveGigabytes, "", 2, -1},
        {"server error page", Reply::Status(500, "<html><body>busy</body></html>"), "", 2, -1},
        {"valid XML, not a game list", ListReply(wrongElement), "", 2, 2},
        {"game list without timestamp", ListReply(noTimestamp), "", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteLocal(kOld);
        const std::string oldBytes = ReadBytes(LocalPath());
        std::optional<CRawTcpServer> raw;
        std::string url = server_.Url(kGameListPath);
        if (!c.raw.empty()) {
            raw.emplace(c.raw);
            url = raw->Url(kGameListPath);
        } else {
            server_.SetReply(c.reply);
        }
        const std::size_t from = trace_.Events().size();
        ASSERT_NO_FATAL_FAILURE(StartLibrary(url));
        Login();
        ASSERT_TRUE(PumpUntil([&] {
            return Downloads(url, from) >= static_cast<std::size_t>(c.attempts) &&
                   (c.installResult < 0 ||
                    Count("install", from) >= static_cast<std::size_t>(c.attempts));
        }));
        for (const auto& event : Events("install", from)) {
            EXPECT_EQ(event.value("result", -1), c.installResult) << event.dump();
        }
        EXPECT_EQ(Refills(), 0u);
        ExpectUntouched(oldBytes);

        // A later login asks for the next pass at once. Where the failed pass made two attempts,
        // this pass's first attempt fails alike and its second one gets a good list into the
        // file that still holds the longer leftover of the failed pass.
        const bool secondAttempt = c.raw.empty() && c.attempts == 2;
        if (secondAttempt) {
            server_.SetScript([broken = c.reply, good = ListReply(kNew)](
                                  const RecordedRequest& request, std::size_t nth) {
                return request.path == kGameListPath && nth >= 1 ? good : broken;
            });
        } else {
            server_.SetReply(ListReply(kNew));
        }
        kit_->Service().Set("basesystem", "zed_izezuriro", server_.Url(kGameListPath));
        const std::size_t next = trace_.Events().size();
        Login();
        ExpectInstalled(kNew, next, secondAttempt ? kSecondDownloadName : kFirstDownloadName);
        Release();
        kit_.reset();
    }
}

TEST_F(CatalogueFaults, AHundredMegabyteListInstallsOrFailsCleanly) {
    // About 1 KB per link: 100 MB in a release build, less under the sanitizers.
    const ListRecipe big{.edition = "Big",
                       .time = "2026-06-01 12:00:00",
                       .categories = 100,
                       .items = ForBuild(1000, 200, 100),
                       .padding = 900};
    WriteLocal(kOld);
    const std::string oldBytes = ReadBytes(LocalPath());
    server_.SetReply(StreamedListReply(big));
    ASSERT_NO_FATAL_FAILURE(StartLibrary(server_.Url(kGameListPath)));
    Login();
    ASSERT_TRUE(PumpUntil([&] { return Count("install") >= 1; }, 4 * kPatience));
    const int result = Events("install").front().value("result", -1);
    std::printf("[ info ] %llu-byte list: install result %d\n",
                static_cast<unsigned long long>(CGameListStream::SizeOf(big)), result);
    if (result == 0) {
        ExpectInstalled(big, 0);
    } else {
        EXPECT_EQ(result, 2);
        ASSERT_TRUE(PumpUntil([&] { return Count("install") >= 2; }, 4 * kPatience));
        ExpectUntouched(oldBytes);
        EXPECT_TRUE(DownloadLeftovers().empty());
    }
}

TEST_F(CatalogueFaults, AFullDiskLeavesTheCatalogueAsItWasAndTheNextAttemptInstalls) {
    // Without an XML declaration the download is 22 bytes shorter than the catalogue written
    // from it (which gains one), so a limit of the download's size lets the download through and
    // stops the catalogue's write. Both stay far above the trace's size.
    ListRecipe list{.edition = "New",
                  .time = "2026-06-01 12:00:00",
                  .declaration = false,
                  .items = 50,
                  .padding = 1000};
    const std::string body = MakeGameList(list);
    struct Case {
        const char* what;
        std::size_t limit;
        int installResult;  // -1: no download completes
    } cases[] = {
        {"while the list is downloaded", body.size() / 2, -1},
    };
    server_.SetReply(Reply::Ok(body, "text/xml"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteLocal(kOld);
        const std::string oldBytes = ReadBytes(LocalPath());
        const std::size_t from = trace_.Events().size();
        {
            CFileSizeLimit limit(c.limit);
            ASSERT_TRUE(limit.Active());
            ASSERT_NO_FATAL_FAILURE(StartLibrary(server_.Url(kGameListPath)));
            Login();
            ASSERT_TRUE(PumpUntil([&] {
                return Downloads(server_.Url(kGameListPath), from) >= 2 &&
                       (c.installResult < 0 || Count("install", from) >= 2);
            }));
        }
        for (const auto& event : Events("install", from)) {
            EXPECT_EQ(event.value("result", -1), c.installResult) << event.dump();
            EXPECT_EQ(event.value("reason", ""), "local catalogue not written");
        }
        ExpectUntouched(oldBytes);

        const std::size_t next = trace_.Events().size();
        Login();
        ExpectInstalled(list, next);
        Release();
        kit_.reset();
    }
}

TEST_F(CatalogueFaults, AReadOnlyCatalogueFileIsStillReplaced) {
    // Each login makes the catalogue writable for its owner again before anything else.
    WriteLocal(kOld);
    ASSERT_EQ(::chmod(LocalPath().c_str(), 0444), 0);
    server_.SetReply(ListReply(kNew));
    ASSERT_NO_FATAL_FAILURE(StartLibrary(server_.Url(kGameListPath)));
    Login();
    ExpectInstalled(kNew, 0);
}

TEST_F(CatalogueFaults, AnUnwritableDataDirectoryLeavesTheCatalogueAsItWas) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not bind the superuser; the full-disk case covers a "
                        "catalogue that cannot be written";
    }
    WriteLocal(kOld);
    const std::string oldBytes = ReadBytes(LocalPath());
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0555), 0);
    server_.SetReply(ListReply(kNew));
    ASSERT_NO_FATAL_FAILURE(StartLibrary(server_.Url(kGameListPath)));
    Login();
    ASSERT_TRUE(PumpUntil([&] { return Count("install") >= 2; }));
    for (const auto& event : Events("install")) {
        EXPECT_EQ(event.value("result", -1), 2) << event.dump();
    }
    ASSERT_EQ(::chmod(dir_.Path().c_str(), 0755), 0);
    ExpectUntouched(oldBytes);

    const std::size_t next = trace_.Events().size();
    Login();
    ExpectInstalled(kNew, next);
}

}  // namespace
}  // namespace voztest
