// The component, loaded by the host kit, against hostile files and catalogues: links planted
// where it writes, leftovers of crashed runs, catalogue entries that point outside the web,
// a catalogue dated far ahead, and secrets in configured addresses.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/TempDir.h"
#include "support/ComponentHarness.h"
#include "support/ScriptedServer.h"

namespace voztest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kLobbyLoginPath = "/lobby/lobbyloginEx.asp";

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class HostileFiles : public ComponentHarness {
protected:
    std::string CacheDirectory() const { return dir_.Path() + "/DownCache"; }
    std::string ReplyFile() const { return CacheDirectory() + "/UserInfo.txt"; }

    int LobbyLoginState() {
        std::vector<nlohmann::ordered_json> ends = Events("lobby-login");
        return ends.empty() ? -1 : ends.back().value("state", -1);
    }

    // A catalogue whose one category holds entries with these addresses, named by position.
    void WriteCatalogueWithAddresses(const std::vector<std::string>& addresses) {
        std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<organization>"
                          "<category unid=\"1\" name=\"Links\">";
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            xml += "<Item unid=\"" + std::to_string(10 + i) + "\" name=\"e" + std::to_string(i) +
                   "\" weblink=\"" + addresses[i] + "\"/>";
        }
        xml += "</category><timestamp time=\"2026-01-01 00:00:00\"/></organization>\n";
        ASSERT_TRUE(WriteBytes(LocalPath(), xml));
    }
};

TEST_F(HostileFiles, TheLoginReplyIsTheUsersAloneAndNeverWrittenThroughALink) {
    // While the reply streams in, its directory and file are private.
    CScriptedServer front;
    front.SetScript([this](const RecordedRequest& request, std::size_t) {
        return Relayed(lobby_.BaseUrl(), request);
    });
    front.SetReply(kLobbyLoginPath, Reply::Ok(std::string(4096, 'x')).StallAfter(100));
    ASSERT_TRUE(::mkdir(CacheDirectory().c_str(), 0755) == 0) << "an earlier run's, too open";
    ASSERT_NO_FATAL_FAILURE(StartLibrary("http://127.0.0.1:1/gamelist.xml", front.Url()));
    Login();
    ASSERT_TRUE(front.WaitForStall(kPatience));
    EXPECT_EQ(ModeOf(CacheDirectory()), 0700u);
    EXPECT_EQ(ModeOf(ReplyFile()), 0600u);
    front.Release();
    ASSERT_TRUE(PumpUntil([&] { return LobbyLoginState() >= 0; }));
    EXPECT_FALSE(ReadWholeFile(ReplyFile()).has_value()) << "removed once read";
    Release();
    kit_.reset();

    // A link planted at the reply's path: the login fails and its target stays as it was.
    const std::string victim = dir_.Path() + "/victim.txt";
    ASSERT_TRUE(WriteBytes(victim, "keep me"));
    ASSERT_EQ(::symlink(victim.c_str(), ReplyFile().c_str()), 0);
    front.SetReply(kLobbyLoginPath, Reply::Ok("result=fail&reason=5"));
    const std::size_t from = trace_.Events().size();
    ASSERT_NO_FATAL_FAILURE(StartLibrary("http://127.0.0.1:1/gamelist.xml", front.Url()));
    Login();
    ASSERT_TRUE(PumpUntil([&] { return Count("lobby-login", from) >= 1; }));
    EXPECT_EQ(ReadBytes(victim), "keep me");

    // The directory itself replaced by a link: nothing is written through it either.
    Release();
    kit_.reset();
    std::filesystem::remove_all(CacheDirectory());
    const std::string elsewhere = dir_.Path() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), CacheDirectory().c_str()), 0);
    const std::size_t again = trace_.Events().size();
    ASSERT_NO_FATAL_FAILURE(StartLibrary("http://127.0.0.1:1/gamelist.xml", front.Url()));
    Login();
    ASSERT_TRUE(PumpUntil([&] { return Count("lobby-login", again) >= 1; }));
    EXPECT_EQ(Events("lobby-login", again).back().value("state", -1), 4);
    EXPECT_EQ(ListDirectory(elsewhere, {}), "") << "nothing written through the link";
}

TEST_F(HostileFiles, DownloadDirectoriesOfProcessesThatAreGoneAreRemoved) {
    // A child that has ended: its process id belongs to nobody now.
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string temp = voz::PrivateTempDirectory();
    ASSERT_FALSE(temp.empty());
    const std::string stale = temp + "updater-" + std::to_string(child) + "-crash1";
    const std::string live = temp + "updater-" + std::to_string(::getppid()) + "-alive1";
    for (const std::string& dir : {stale, live}) {
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_TRUE(WriteBytes(dir + "/zazadovozorizodar.xml", "<partial"));
    }

    CScriptedServer server;
    server.SetReply(kGameListPath, ListReply(kNew));
    WriteLocal(kOld);
    ASSERT_NO_FATAL_FAILURE(StartLibrary(server.Url(kGameListPath)));
    Login();
    ASSERT_TRUE(WaitForInstall(0));
    EXPECT_FALSE(std::filesystem::exists(stale)) << "its process is gone";
    EXPECT_TRUE(std::filesystem::exists(live)) << "its process still runs";
    std::filesystem::remove_all(live);
}

TEST_F(HostileFiles, OnlyWebAddressesReachTheWebPane) {
    const std::vector<std::string> addresses = {
        "javascript:alert(document.cookie)", "file:///etc/passwd", "data:text/html,x",
        "HTTP://www.example.com/upper", "https://www.example.com/secure", "ftp://example.com/",
        "http:no-slashes", "about:blank"};
    WriteCatalogueWithAddresses(addresses);
    ASSERT_NO_FATAL_FAILURE(StartLibrary("http://127.0.0.1:1/gamelist.xml"));
    Login();
    std::string error;
    std::vector<std::string> navigated;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        SCOPED_TRACE(addresses[i]);
        ASSERT_TRUE(kit_->SelectItem("Links/e" + std::to_string(i), &error)) << error;
        const std::size_t before = kit_->Commands().size();
        ASSERT_TRUE(kit_->NavigateSelection(&error)) << error;
        if (kit_->Commands().size() > before) {
            navigated.push_back(kit_->Commands().back().argument);
        }
    }
    EXPECT_EQ(navigated, (std::vector<std::string>{"HTTP://www.example.com/upper",
                                                   "https://www.example.com/secure"}));
    EXPECT_EQ(Count("navigate-refused"), addresses.size() - 2);
}

TEST_F(HostileFiles, ACatalogueDatedFarAheadCannotKeepRealListsOut) {
    CScriptedServer server;
    server.SetReply(kGameListPath, ListReply(kNew));  // dated in the past
    WriteLocal(ListRecipe{.edition = "Poison", .time = "9999-12-31 23:59:59"});
    ASSERT_NO_FATAL_FAILURE(StartLibrary(server.Url(kGameListPath)));
    Login();
    ASSERT_TRUE(WaitForInstall(0));
    EXPECT_EQ(ReadCatalogue(LocalPath()).time, *kNew.time);
    EXPECT_EQ(Events("install").front().value("reason", ""),
              "local catalogue dated ahead of the clock");
}

TEST_F(HostileFiles, TheTraceNeverShowsTheUserInformationOfAnAddress) {
    CScriptedServer server;
    server.SetReply(kGameListPath, ListReply(kNew));
    const std::string port = std::to_string(server.Port());
    ASSERT_NO_FATAL_FAILURE(StartLibrary("http://gamer:s3cr3t@127.0.0.1:" + port + kGameListPath,
                                         "http://gamer:s3cr3t@" + lobby_.BaseUrl().substr(7)));
    Login();
    ASSERT_TRUE(WaitForInstall(0));
    ASSERT_TRUE(PumpUntil([&] { return Count("lobby-login") >= 1 && Count("postform") >= 1; }));
    const std::string trace = ReadBytes(trace_.Path());
    EXPECT_EQ(trace.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(trace.find("gamer"), std::string::npos);
    EXPECT_NE(trace.find("127.0.0.1:" + port + kGameListPath), std::string::npos);
    // The first run of a client has no catalogue yet, which is no error.
    EXPECT_EQ(Events("install").front().value("reason", ""), "no local catalogue");
}

}  // namespace
}  // namespace voztest
