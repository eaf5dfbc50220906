// End to end: the component loaded by the host kit keeps its catalogue current from a game-list
// server (the stand-in lobby service) on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "catalogue/GameXml.h"
#include "host/HostKit.h"
#include "host/TraceCapture.h"
#include "lobby/LobbyService.h"
#include "platform/Text.h"
#include "support/Files.h"
#include "support/TempFiles.h"

namespace voztest {
namespace {

using namespace std::chrono_literals;

std::string DemoCatalogue() { return ReadBytes(std::string(VOZ_SOURCE_DIR) + "/demo/Zivaruved.xml"); }

std::string WithTimestamp(std::string xml, const std::string& time) {
    const std::string key = "time=\"";
    auto at = xml.find(key, xml.find("<timestamp"));
    auto end = xml.find('"', at + key.size());
    return xml.replace(at + key.size(), end - at - key.size(), time);
}

class CatalogueUpdate : public ::testing::Test {
protected:
    void Start(const std::string& localTime, const std::string& serverTime) {
        WriteBytes(dir_.File("Zivaruved.xml"), WithTimestamp(DemoCatalogue(), localTime));
        WriteBytes(dir_.File("server.xml"), WithTimestamp(DemoCatalogue(), serverTime));
        vozlobby::LobbyOptions options;
        options.gameListFile = dir_.File("server.xml");
        service_ = std::make_unique<vozlobby::LobbyService>(options);
        std::string error;
        ASSERT_TRUE(service_->Start("127.0.0.1", 0, &error)) << error;

        vozhost::HostConfig config;
        config.Set("basesystem", "datapath", dir_.Path() + "/");
        config.Set("basesystem", "exepath", dir_.Path() + "/");
        config.Set("basesystem", "zed_izezuriro", service_->GameListUrl());
        config.Set("basesystem", "lobbyserver", service_->BaseUrl());
        kit_ = std::make_unique<vozhost::HostKit>(config);
        ASSERT_TRUE(kit_->LoadComponent(vozhost::DefaultComponentPath(), &error)) << error;
        ASSERT_TRUE(kit_->CreatePanel());
        kit_->SendHostMessage("loginsystem", "loginsuccess");
    }

    std::uint64_t Updates() const { return kit_->UI().RoutedCount(WM_GAMELIST_UPDATED); }

    std::vector<std::string> Children(const char* path) {
        std::vector<std::string> labels;
        for (TreeItem item : kit_->Tree()->Children(kit_->Tree()->FindPath(path))) {
            labels.push_back(voz::AnsiToUtf8(kit_->Tree()->GetItemText(item)));
        }
        return labels;
    }

    vozhost::TraceCapture trace_;
    TempDirectory dir_;
    std::unique_ptr<vozlobby::LobbyService> service_;
    std::unique_ptr<vozhost::HostKit> kit_;
};

TEST_F(CatalogueUpdate, NewerListReplacesTheLocalCatalogueAndRefillsTheTree) {
    Start("2026-01-01 00:00:00", "2026-12-01 08:00:00");
    ASSERT_TRUE(kit_->PumpUntil([&] { return Updates() >= 1; }, 20s));
    CGameXml installed;
    installed.SetPath(dir_.File("Zivaruved.xml"));
    ASSERT_EQ(installed.ParseGameList(), 1) << "the installed catalogue parses";
    EXPECT_EQ(installed.Root().timestamp.time, "2026-12-01 08:00:00");
    EXPECT_NE(ReadBytes(dir_.File("Zivaruved.xml")).find("encoding=\"GB2312\""), std::string::npos)
        << "written in the list's own encoding";
    EXPECT_FALSE(Children("TOP 10").empty());
}

TEST_F(CatalogueUpdate, OlderListLeavesTheLocalCatalogueAlone) {
    Start("2026-12-05 00:00:00", "2026-12-01 08:00:00");
    const std::string before = ReadBytes(dir_.File("Zivaruved.xml"));
    ASSERT_TRUE(kit_->PumpUntil([&] { return trace_.Count("install") >= 1; }, 20s));
    for (const auto& event : trace_.Events()) {
        if (event["event"] == "install") {
            EXPECT_EQ(event["result"], 1) << "valid but not newer";
        }
    }
    kit_->Pump();
    EXPECT_EQ(Updates(), 0u);
    EXPECT_EQ(ReadBytes(dir_.File("Zivaruved.xml")), before);
}

TEST_F(CatalogueUpdate, RefreshButtonBringsANewTopTenIntoThatBranchOnly) {
    Start("2026-01-01 00:00:00", "2026-12-01 08:00:00");
    ASSERT_TRUE(kit_->PumpUntil([&] { return Updates() >= 1; }, 20s));
    vozhost::TreeModel& tree = *kit_->Tree();
    std::vector<TreeItem> otherBranch = tree.Children(tree.GetNextSiblingItem(tree.GetRootItem()));
    ASSERT_FALSE(otherBranch.empty());
    std::vector<std::string> before = Children("TOP 10");

    std::string error;
    ASSERT_TRUE(service_->PublishGameList(&error)) << error;  // newer, TOP 10 reshuffled
    ASSERT_TRUE(kit_->PressItemButton("TOP 10", &error)) << error;
    ASSERT_TRUE(kit_->PumpUntil([&] { return Updates() >= 2; }, 20s));

    std::vector<std::string> after = Children("TOP 10");
    EXPECT_EQ(after.size(), before.size());
    std::vector<std::string> sortedBefore = before, sortedAfter = after;
    std::sort(sortedBefore.begin(), sortedBefore.end());
    std::sort(sortedAfter.begin(), sortedAfter.end());
    EXPECT_EQ(sortedAfter, sortedBefore) << "the same entries";
    for (TreeItem item : otherBranch) {
        EXPECT_TRUE(tree.Contains(item)) << "other branches are not refilled";
    }
}

}  // namespace
}  // namespace voztest
