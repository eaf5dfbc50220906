/*
 * Tests the demo setup: DemoEnvironment::Start builds a data directory from the demo source
 * folder, starts a local service and writes a host configuration that points at it. The fixture
 * tests read back that configuration, the fallback and installed catalogues, and the page the
 * service serves for each catalogue entry. Each fixture test works in a per-process temporary root
 * that SetUp empties and creates and TearDown removes. The remaining tests check
 * DemoDataDirectory's environment lookup, and GameListTimestamp and WithGameListTimestamp on small
 * literal lists.
 */
#include "host/DemoSetup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>

#include "host/GameListTags.h"
#include "host/HostConfig.h"
#include "host/ProgramRunner.h"
#include "lobby/DemoPages.h"
#include "platform/Text.h"

namespace {

namespace fs = std::filesystem;

// The trailing slash is needed: file names are appended to it directly, as in kDemoSource +
// "Zivaruved.xml".
const std::string kDemoSource = std::string(VOZ_SOURCE_DIR) + "/demo/";

class DemoEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart; remove_all first
        // clears anything a crashed earlier run with the same id left behind.
        root_ = fs::temp_directory_path() / ("vozhost-demo-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    vozhost::DemoOptions Options() const {
        vozhost::DemoOptions options;
        options.sourceDirectory = kDemoSource;
        options.dataDirectory = (root_ / "demo").string();
        return options;
    }
    // The path has no trailing slash, while the environment writes directory names with one, so
    // the checks below append "/" for datapath and exepath.
    std::string DataFile(const std::string& name) const { return (root_ / "demo" / name).string(); }

    fs::path root_;
};

TEST_F(DemoEnvironmentTest, WritesAConfigurationThatPointsAtTheRunningService) {
    vozhost::DemoEnvironment demo;
    std::string error;
    ASSERT_TRUE(demo.Start(Options(), &error)) << error;
    EXPECT_FALSE(demo.Reused());
    // DataDirectory ends in "/" even though the option was given without one.
    EXPECT_EQ(demo.DataDirectory(), (root_ / "demo").string() + "/");
    EXPECT_EQ(demo.ConfigPath(), DataFile("host.ini"));
    ASSERT_TRUE(demo.Service().IsRunning());

    std::optional<vozhost::HostConfig> config =
        vozhost::HostConfig::LoadFile(demo.ConfigPath(), &error);
    ASSERT_TRUE(config) << error;
    const char* section = vozhost::kBaseSystemSection;
    EXPECT_EQ(config->GetInt64(section, "userid"), vozhost::kDemoUserId);
    EXPECT_EQ(config->Get(section, "datapath"), DataFile("data") + "/");
    EXPECT_EQ(config->Get(section, "exepath"), DataFile("program") + "/");
    EXPECT_EQ(config->Get(section, "zed_izezuriro"), demo.Service().GameListUrl());
    EXPECT_EQ(config->Get(section, "lobbyserver"), demo.Service().BaseUrl());
    std::optional<std::vector<std::uint8_t>> password = config->GetBinary(section, "passwordrc6");
    ASSERT_TRUE(password);
    EXPECT_FALSE(password->empty());
    // The password is stored as binary, and its size must be a whole number of 16-byte blocks,
    // e.g. 16 or 32 bytes, never 20.
    EXPECT_EQ(password->size() % 16, 0u) << "whole cipher blocks";

    struct stat info {};
    ASSERT_EQ(::stat(demo.ConfigPath().c_str(), &info), 0);
    // 0077 selects the group and other permission bits; every one must be clear, so only the owner
    // can read the file that holds the password.
    EXPECT_EQ(info.st_mode & 0077, 0u) << "the stored password is the user's own";

    // The fallback catalogue is the shipped one with its pages on the running service; the
    // served list is newer than it, so the component's first download installs it.
    const std::string shipped = voztest::ReadWhole(kDemoSource + "Zivaruved.xml");
    EXPECT_EQ(voztest::ReadWhole(DataFile("program/Zivaruved.xml")),
              vozlobby::WithDemoPagesAt(shipped, demo.Service().BaseUrl()));
    EXPECT_NE(shipped.find(vozlobby::kDemoPagesShippedOrigin), std::string::npos)
        << "the shipped catalogue names its pages on lobbyd's default address";
    std::optional<std::string> served = demo.Service().GameList();
    ASSERT_TRUE(served);
    // Times in the form "yyyy-mm-dd hh:mm:ss" compare as strings in time order, so a greater
    // string is a newer list.
    EXPECT_GT(vozhost::GameListTimestamp(*served), vozhost::GameListTimestamp(shipped));
}

TEST_F(DemoEnvironmentTest, LaterStartsReuseTheDirectoryAndServeANewerListThanTheInstalledOne) {
    std::string error;
    std::string firstUrl;
    {
        vozhost::DemoEnvironment first;
        ASSERT_TRUE(first.Start(Options(), &error)) << error;
        firstUrl = first.Service().BaseUrl();
    }
    // An earlier run installed a list from the far future, naming the pages on that run's
    // service.
    const std::string shipped = voztest::ReadWhole(kDemoSource + "Zivaruved.xml");
    // A far-future time makes the installed list newer than anything the shipped catalogue could
    // produce, so the served list must be derived from it.
    const std::string installed = vozhost::WithGameListTimestamp(shipped, "2099-01-01 00:00:00");
    // Written between the two starts, as a download by the first run would have left it.
    std::ofstream(DataFile("data/Zivaruved.xml"), std::ios::binary)
        << vozlobby::WithDemoPagesAt(installed, firstUrl);

    vozhost::DemoEnvironment second;
    ASSERT_TRUE(second.Start(Options(), &error)) << error;
    EXPECT_TRUE(second.Reused());
    EXPECT_EQ(voztest::ReadWhole(DataFile("data/Zivaruved.xml")),
              vozlobby::WithDemoPagesAt(installed, second.Service().BaseUrl()))
        << "the installed list's pages move to this run's service, and nothing else changes";
    std::optional<std::string> served = second.Service().GameList();
    ASSERT_TRUE(served);
    // The served list is one second past the installed one (00:00:00 becomes 00:00:01), so it is
    // newer even when the installed time is far in the future.
    EXPECT_EQ(vozhost::GameListTimestamp(*served), "2099-01-01 00:00:01");

    std::optional<vozhost::HostConfig> config =
        vozhost::HostConfig::LoadFile(second.ConfigPath(), &error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->Get(vozhost::kBaseSystemSection, "lobbyserver"), second.Service().BaseUrl())
        << "rewritten for this run's service (the first one was " << firstUrl << ")";
}

TEST_F(DemoEnvironmentTest, EveryEntryAndGameOfTheServedListOpensItsPageOnTheService) {
    vozhost::DemoEnvironment demo;
    std::string error;
    ASSERT_TRUE(demo.Start(Options(), &error)) << error;
    std::optional<std::string> served = demo.Service().GameList();
    ASSERT_TRUE(served);

    const std::string base = demo.Service().BaseUrl();
    // The five-second timeouts make a page that never answers fail the test instead of blocking
    // it.
    httplib::Client client(base);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    std::size_t pages = 0;
    // Two passes with different attribute names: Item elements keep the title in "name" and the
    // address in "weblink", game elements use "Gamelist" and "WebURL".
    for (const auto& [element, nameKey, addressKey] :
         {std::tuple{"Item", "name", "weblink"}, std::tuple{"game", "Gamelist", "WebURL"}}) {
        for (const std::string& tag : voztest::Tags(*served, element)) {
            // The list holds ANSI text, and the page titles are compared in UTF-8, so the name is
            // converted first.
            const std::string name = voz::AnsiToUtf8(voztest::Attribute(tag, nameKey));
            const std::string address = voztest::Attribute(tag, addressKey);
            SCOPED_TRACE(name + " " + address);
            // rfind(…, 0) == 0 is a prefix test; it also guarantees that the substr below cuts
            // exactly the base off.
            ASSERT_EQ(address.rfind(base + vozlobby::kDemoPagesPath, 0), 0u);
            httplib::Result reply = client.Get(address.substr(base.size()));
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 200);
            EXPECT_NE(reply->body.find("<title>" + name + "</title>"), std::string::npos)
                << reply->body;
            ++pages;
        }
    }
    // 25 is the catalogue's 20 entries plus its 5 games, so a tag that is skipped or counted twice
    // shows up here.
    EXPECT_EQ(pages, 25u) << "the demo catalogue's 20 entries and 5 games";
}

TEST_F(DemoEnvironmentTest, RefusesWhatItCannotUseWithAReason) {
    // A source folder whose user store lacks the demo user.
    fs::create_directories(root_ / "nouser");
    fs::copy_file(kDemoSource + "Zivaruved.xml", root_ / "nouser" / "Zivaruved.xml");
    // The store holds only user 10002, so the lookup of user 10001 fails.
    std::ofstream(root_ / "nouser" / "users.json")
        << R"({"users": [{"userid": 10002, "password": "x"}]})";
    // A file where the data directory should be.
    std::ofstream(root_ / "blocked") << "a file";

    struct Case {
        const char* what;
        std::string source;
        std::string data;
        std::string error;
    } cases[] = {
        {"no demo files", (root_ / "nowhere").string(), (root_ / "d1").string(),
         "cannot find the demo files"},
        {"no demo user", (root_ / "nouser").string(), (root_ / "d2").string(), "has no user 10001"},
        {"data directory blocked", kDemoSource, (root_ / "blocked").string(),
         "cannot create the directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vozhost::DemoOptions options;
        options.sourceDirectory = c.source;
        options.dataDirectory = c.data;
        vozhost::DemoEnvironment demo;
        std::string error;
        // Each case must fail, and the error must contain the expected phrase, not merely be
        // non-empty.
        EXPECT_FALSE(demo.Start(options, &error));
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

// An absolute XDG_DATA_HOME is used as given. A relative one is ignored, and so is an unset one;
// both then fall back to HOME/.local/share. HOME and XDG_DATA_HOME are saved first because the
// test changes the whole process's environment.
TEST(DemoDataDirectory, FollowsXdgDataHomeThenHome) {
    const char* savedXdg = std::getenv("XDG_DATA_HOME");
    const char* savedHome = std::getenv("HOME");
    const std::string xdg = savedXdg ? savedXdg : "";
    const std::string home = savedHome ? savedHome : "";

    ::setenv("XDG_DATA_HOME", "/data/home", 1);
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(vozhost::DemoDataDirectory(), "/data/home/vozudevuz-demo/");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(vozhost::DemoDataDirectory(), "/home/someone/.local/share/vozudevuz-demo/");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(vozhost::DemoDataDirectory(), "/home/someone/.local/share/vozudevuz-demo/");

    // Restores each variable as it was, unsetting it when it had not been set; the conditionals
    // are used only for their side effects.
    savedXdg ? ::setenv("XDG_DATA_HOME", xdg.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    savedHome ? ::setenv("HOME", home.c_str(), 1) : ::unsetenv("HOME");
}

TEST(GameListTimestamp, ReadsAndReplacesTheTimeOfTheTimestampElement) {
    struct Case {
        std::string list;
        std::string time;
        std::string replaced;  // with "2030-01-02 03:04:05"
    } cases[] = {
        {R"(<o><timestamp time="2026-12-01 08:00:00"/></o>)", "2026-12-01 08:00:00",
         R"(<o><timestamp time="2030-01-02 03:04:05"/></o>)"},
        {R"(<o><timestamp id="1" time=""></timestamp></o>)", "",
         R"(<o><timestamp id="1" time="2030-01-02 03:04:05"></timestamp></o>)"},
        // A "time" after the element does not count.
        {R"(<o><timestamp/><x time="1"/></o>)", "", R"(<o><timestamp/><x time="1"/></o>)"},
        {R"(<o/>)", "", R"(<o/>)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        EXPECT_EQ(vozhost::GameListTimestamp(c.list), c.time);
        EXPECT_EQ(vozhost::WithGameListTimestamp(c.list, "2030-01-02 03:04:05"), c.replaced);
    }
}

}  // namespace
