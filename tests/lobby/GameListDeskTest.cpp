// The game-list desk on its own: what it serves, and the validators that go with it.

#include "lobby/GameListDesk.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lobby/LobbyTestSupport.h"

namespace vozlobby {
namespace {

using ::testing::MatchesRegex;

// A small list with three Items in one "TOP 10" category. SetUp writes it as the file, and the
// tests compare the bytes and tags they are served against it.
constexpr char kList[] =
    "<organization><timestamp time=\"2020-01-01 00:00:00\"/>"
    "<category name=\"TOP 10\"><Item unid=\"1\"/><Item unid=\"2\"/><Item unid=\"3\"/></category>"
    "</organization>";

// 2024-01-02 03:04:05 UTC.
constexpr std::time_t kStamp = 1704164645;

// Besides matching the pattern and being stable for equal bytes, the tag must change for each
// variant in the table. That includes two digits swapped, where the same bytes only move, and the
// empty list.
TEST(GameListEtag, IsAStrongTagThatFollowsTheBytes) {
    const std::string list = kList;
    std::string oneByte = list;
    // The offset 6 from the start of unid="1" lands on the digit itself, so only that one byte
    // changes and the quotes stay.
    oneByte[oneByte.find("unid=\"1\"") + 6] = '9';
    std::string swapped = list;
    std::swap(swapped[swapped.find("unid=\"1\"") + 6], swapped[swapped.find("unid=\"2\"") + 6]);

    // A strong tag carries no W/ prefix. The pattern fixes the surrounding quotes and two
    // lowercase hex parts joined by a dash, the first exactly 16 digits long.
    EXPECT_THAT(GameListEtag(list), MatchesRegex("\"[0-9a-f]{16}-[0-9a-f]+\""));
    EXPECT_EQ(GameListEtag(list), GameListEtag(std::string(kList)));
    const struct Case {
        const char* name;
        std::string bytes;
    } others[] = {
        {"one byte changed", oneByte},
        {"two bytes swapped", swapped},
        {"one byte more", list + " "},
        {"empty", ""},
    };
    for (const Case& c : others) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(GameListEtag(c.bytes), GameListEtag(list));
    }
}

class GameListDeskTest : public ::testing::Test {
protected:
    // The modification time is pinned so that lastModified can be compared with kStamp exactly.
    // The ASSERT ends the test if the time cannot be set.
    void SetUp() override {
        dir_.Replace("gamelist.xml", kList);
        ASSERT_TRUE(lobbytest::SetModificationTime(File(), kStamp));
    }

    std::string File() const { return dir_.File("gamelist.xml"); }

    lobbytest::ScratchDirectory dir_;
};

TEST_F(GameListDeskTest, ServesTheFileWithItsTagAndModificationTime) {
    // Each check below calls Current right after changing the file and expects the change to show
    // at once.
    GameListDesk desk(File(), std::chrono::seconds(0), nullptr);
    const auto list = desk.Current();
    ASSERT_TRUE(list);
    EXPECT_EQ(*list->bytes, kList);
    EXPECT_EQ(list->etag, GameListEtag(kList));
    EXPECT_EQ(list->lastModified, kStamp);

    // The same bytes written again: the same tag, the new time.
    dir_.Replace("gamelist.xml", kList);
    ASSERT_TRUE(lobbytest::SetModificationTime(File(), kStamp + 60));
    const auto again = desk.Current();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->etag, list->etag);
    EXPECT_EQ(again->lastModified, kStamp + 60);

    // A modification time in the future is not passed on.
    const std::time_t future = std::time(nullptr) + 86400;
    ASSERT_TRUE(lobbytest::SetModificationTime(File(), future));
    const auto ahead = desk.Current();
    ASSERT_TRUE(ahead);
    EXPECT_LT(ahead->lastModified, future);
    EXPECT_LE(ahead->lastModified, std::time(nullptr));

    // Once the file is gone, Current yields an empty result rather than the last list it read.
    std::filesystem::remove(File());
    EXPECT_FALSE(desk.Current());
}

TEST_F(GameListDeskTest, AnEditionGetsItsOwnTagAndTimeUntilTheFileChanges) {
    GameListDesk desk(File(), std::chrono::seconds(0), nullptr);
    const auto original = desk.Current();
    ASSERT_TRUE(original);
    // The time is taken before Publish, so an edition stamped at the moment of publishing passes
    // the check below.
    const std::time_t before = std::time(nullptr);
    std::string error;
    ASSERT_TRUE(desk.Publish(&error)) << error;
    const auto edition = desk.Current();
    ASSERT_TRUE(edition);
    EXPECT_NE(*edition->bytes, *original->bytes);
    EXPECT_EQ(edition->etag, GameListEtag(*edition->bytes));
    EXPECT_NE(edition->etag, original->etag);
    EXPECT_GE(edition->lastModified, before);

    ASSERT_TRUE(desk.Publish(&error)) << error;
    EXPECT_NE(desk.Current()->etag, edition->etag);

    // The file is rewritten with the very bytes of the original, and that alone ends the edition,
    // bringing back the original tag.
    dir_.Replace("gamelist.xml", kList);
    EXPECT_EQ(desk.Current()->etag, original->etag) << "the file replaces the edition";
}

// Readers, a publisher and a file that keeps being replaced, all at once: every list served
// must be whole and carry the tag of its own bytes.
TEST_F(GameListDeskTest, ReadersPublishersAndFileChangesDoNotMixUpListsAndTags) {
    GameListDesk desk(File(), std::chrono::seconds(0), nullptr);
    std::atomic<bool> done{false};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!done) {
                const auto list = desk.Current();
                // A list whose tag does not match its own bytes would mean a tag was paired with
                // another list's bytes.
                if (list && list->etag != GameListEtag(*list->bytes)) {
                    ++mismatches;
                }
            }
        });
    }
    std::thread publisher([&] {
        for (int i = 0; i < 50; ++i) {
            desk.Publish();
        }
    });
    for (int i = 0; i < 50; ++i) {
        // Appending i % 3 blanks (0, 1 or 2) makes each write differ from the one before it, so
        // every write yields a new tag.
        dir_.Replace("gamelist.xml", std::string(kList) + std::string(i % 3, ' '));
    }
    publisher.join();
    // done is set only after the publisher has finished, so the readers run through all publishing
    // and file writes.
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(mismatches, 0);
    const auto last = desk.Current();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->etag, GameListEtag(*last->bytes));
}

}  // namespace
}  // namespace vozlobby
