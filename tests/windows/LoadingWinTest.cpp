// The downloader and the form post over the WinINet transport, under wine (or Windows), against
// voz_routeserver (VOZ_ROUTES_URL; every case skipped without it).

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loading/AutoDownload.h"
#include "loading/PostForm.h"
#include "windows/Routes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPromptBound = std::chrono::seconds(2);
constexpr auto kStopAfter = std::chrono::milliseconds(550);

// Every status the downloader reports, in order.
class CStatusLog {
public:
    static std::int32_t Callback(void* context, CAutoDownload* downloader) {
        auto* log = static_cast<CStatusLog*>(context);
        std::lock_guard lock(log->mutex_);
        log->statuses_.push_back(downloader->GetStatus());
        return 0;
    }

    std::vector<std::int32_t> Statuses() const {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::int32_t> statuses_;
};

std::string ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LoadingWin : public ::testing::Test {
protected:
    void SetUp() override {
        const char* base = std::getenv("VOZ_ROUTES_URL");
        if (base == nullptr || *base == '\0') {
            GTEST_SKIP() << "VOZ_ROUTES_URL is not set (start voz_routeserver first)";
        }
        base_ = base;
        scratch_ = std::filesystem::temp_directory_path() /
                   ("voz-loading-win-" + std::to_string(GetCurrentProcessId()));
        std::filesystem::create_directories(scratch_);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }

    std::string Out() const { return (scratch_ / "out.bin").string(); }

    // Runs one download to its end and returns its final status.
    std::int32_t Fetch(const std::string& path, CStatusLog& log, bool follow = false,
                       std::int32_t timeLimit = -1) {
        CAutoDownload downloader;
        EXPECT_EQ(downloader.Init(base_ + path, Out(), &log, &CStatusLog::Callback, timeLimit), 1);
        downloader.SetFollowRedirects(follow);
        EXPECT_EQ(downloader.Start(true), 1);
        return downloader.GetStatus();
    }

    std::string base_;
    std::filesystem::path scratch_;
};

TEST_F(LoadingWin, ADownloadReportsEveryStepAndWritesTheBodyByteExact) {
    CStatusLog log;
    EXPECT_EQ(Fetch("/big", log), kDownloadComplete);
    EXPECT_TRUE(ReadFileBytes(Out()) == vozroutes::BigBody());
    std::vector<std::int32_t> statuses = log.Statuses();
    ASSERT_GE(statuses.size(), 9u);
    EXPECT_EQ(std::vector<std::int32_t>(statuses.begin(), statuses.begin() + 8),
              (std::vector<std::int32_t>{kDownloadAccepted, kDownloadStarted, kDownloadResolving,
                                         kDownloadResolved, kDownloadConnecting, kDownloadConnected,
                                         kDownloadReplyOk, kDownloadReceiving}));
    EXPECT_EQ(statuses.back(), kDownloadComplete);
}

TEST_F(LoadingWin, ADownloadEndsWithTheStatusOfWhatTheServerDid) {
    struct Case {
        const char* path;
        bool follow;
        std::int32_t status;
    } cases[] = {
        {"/redirect", true, kDownloadComplete}, {"/redirect", false, kDownloadBadStatus},
        {"/late", false, kDownloadComplete},    {"/missing", false, kDownloadBadStatus},
        {"/etag", false, kDownloadNotModified}, {"/short", false, kDownloadReadFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.follow ? " (following)" : ""));
        CStatusLog log;
        EXPECT_EQ(Fetch(c.path, log, c.follow), c.status);
        if (c.status == kDownloadComplete) {
            EXPECT_EQ(ReadFileBytes(Out()), vozroutes::kSmallBody);
        }
    }
}

TEST_F(LoadingWin, ADownloadWithoutProgressTimesOutAtItsLimit) {
    CStatusLog log;
    const Clock::time_point began = Clock::now();
    EXPECT_EQ(Fetch("/stall-body", log, false, 1), kDownloadTimedOut);
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
}

TEST_F(LoadingWin, ACancelEndsAHungDownloadPromptly) {
    for (const char* path : {"/stall-headers", "/stall-body"}) {
        SCOPED_TRACE(path);
        CAutoDownload downloader;
        ASSERT_EQ(downloader.Init(base_ + path, Out(), nullptr, nullptr), 1);
        ASSERT_EQ(downloader.Start(false), 1);
        std::this_thread::sleep_for(kStopAfter);
        const Clock::time_point cancelled = Clock::now();
        downloader.Cancel();
        downloader.Wait();
        const auto latency = Clock::now() - cancelled;
        std::printf("[ cancel   ] download %s: over %.0f ms after Cancel\n", path,
                    std::chrono::duration<double, std::milli>(latency).count());
        EXPECT_EQ(downloader.GetStatus(), kDownloadCancelled);
        EXPECT_LT(latency, kPromptBound);
    }
}

TEST_F(LoadingWin, AFormPostSendsItsBodyAndReturnsTheReplyExactly) {
    const std::string form = "user=%E9%AB%94&pass=a+b&x=" + std::string(3000, 'x');
    std::string reply;
    EXPECT_EQ(voz::PostForm(base_ + "/echo", form.data(), form.size(), reply), 1);
    EXPECT_TRUE(reply == form) << reply.size() << " bytes came back";

    EXPECT_EQ(voz::PostForm(base_ + "/missing", form.data(), form.size(), reply), 0);
    EXPECT_EQ(reply, "");
}

TEST_F(LoadingWin, ACancelledFormPostReturnsPromptly) {
    std::atomic<bool> cancel{false};
    std::string reply;
    std::thread canceller([&] {
        std::this_thread::sleep_for(kStopAfter);
        cancel = true;
    });
    const Clock::time_point began = Clock::now();
    EXPECT_EQ(voz::PostForm(base_ + "/stall-headers", "a=1", 3, reply, &cancel), 0);
    const auto latency = Clock::now() - began - kStopAfter;
    canceller.join();
    std::printf("[ cancel   ] form post: returned %.0f ms after the cancel\n",
                std::chrono::duration<double, std::milli>(latency).count());
    EXPECT_LT(latency, kPromptBound);
}

}  // namespace
