/*
 * Tests HostConfig, which parses INI-style text into section/key/value entries, validates typed
 * keys in "basesystem" and resolves the directory keys. It also tests HostService, which serves
 * those values in GBK and records host commands. Parse takes the text plus a base directory for
 * relative paths, and LoadFile uses the file's own directory as that base. Set and its typed forms
 * change values after parsing. HostService is built from a HostConfig and is read from worker
 * threads while its values change, and readers must never see a value other than one that was
 * written.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/HostConfig.h"
#include "host/HostService.h"

namespace {

using vozhost::HostConfig;
using vozhost::HostService;

const std::string kGameUtf8 = "\xE6\xB8\xB8\xE6\x88\x8F";  // 游戏
const std::string kGameGbk = "\xD3\xCE\xCF\xB7";

// Accepts comment lines with ';' or '#', blank lines, CRLF endings and spaces around names and
// values. Quotes around a value keep its inner spaces.
TEST(HostConfig, ReadsSectionsKeysAndValues) {
    const std::string text =
        "\xEF\xBB\xBF; a comment\r\n"
        "# another comment\n"
        "\n"
        "[BaseSystem]\n"
        "  UserId = 10001  \r\n"
        "zed_izezuriro=http://host/list.xml?a=b\n"
        "title=\"  quoted  \"\n"
        "empty=\n"
        "title2=" +
        kGameUtf8 +
        "\n"
        "[other]\n"
        "userid=7\n"
        "key=first\n"
        "key=second\n";
    std::string error;
    std::optional<HostConfig> config = HostConfig::Parse(text, "/base", &error);
    ASSERT_TRUE(config) << error;

    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"basesystem", "userid", "10001"},
        {"BASESYSTEM", "USERID", "10001"},                            // names ignore letter case
        {"basesystem", "zed_izezuriro", "http://host/list.xml?a=b"},  // only the first '=' splits
        {"basesystem", "title", "  quoted  "},
        {"basesystem", "empty", ""},
        {"basesystem", "title2", kGameUtf8},
        {"other", "userid", "7"},
        {"other", "key", "second"},  // the last of two wins
        {"basesystem", "missing", std::nullopt},
        {"nosuchsection", "userid", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(config->Get(c.section, c.key), c.value);
    }
    EXPECT_EQ(config->GetInt64("basesystem", "userid"), 10001);
    // Sections come back lowercased, in order of first appearance.
    EXPECT_EQ(config->Sections(), (std::vector<std::string>{"basesystem", "other"}));
}

TEST(HostConfig, RefusesMalformedLinesAndValuesNamingTheLine) {
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"[basesystem\nuserid=1\n", "line 1: section header without ']'"},
        {"[basesystem]\njust words\n", "line 2: expected key=value"},
        {"[basesystem]\n=value\n", "line 2: empty key"},
        {"[basesystem]\npasswordrc6=abc\n", "line 2: the value of \"passwordrc6\" is not hex"},
        {"[basesystem]\n\npasswordrc6=0g\n", "line 3: the value of \"passwordrc6\" is not hex"},
        {"[basesystem]\npasswordrc6=00 11\n", "line 2: the value of \"passwordrc6\""},
        {"[basesystem]\nuserid=12ab\n", "line 2: the value of \"userid\" is not a whole number"},
        {"[basesystem]\nuserid=\n", "line 2: the value of \"userid\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(HostConfig::Parse(c.text, "/base", &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    // The same values outside "basesystem" are plain texts.
    EXPECT_TRUE(HostConfig::Parse("[other]\npasswordrc6=xyz\nuserid=abc\n", "/base", nullptr));
}

// Digits decode in pairs in either case, e.g. "00FFa5" gives {0x00, 0xFF, 0xA5}. An odd digit
// count yields nullopt, and an empty value yields an empty vector. SetBinary writes lowercase hex
// back.
TEST(HostConfig, DecodesHexBinaryValues) {
    std::optional<HostConfig> config = HostConfig::Parse(
        "[basesystem]\npasswordrc6=00FFa5\n[x]\nodd=abc\nempty=\n", "/base", nullptr);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->GetBinary("basesystem", "passwordrc6"),
              (std::vector<std::uint8_t>{0x00, 0xFF, 0xA5}));
    EXPECT_EQ(config->GetBinary("x", "odd"), std::nullopt);
    EXPECT_EQ(config->GetBinary("x", "empty"), std::vector<std::uint8_t>{});
    config->SetBinary("basesystem", "passwordrc6", {0x12, 0xAB});
    EXPECT_EQ(config->Get("basesystem", "passwordrc6"), "12ab");
}

// Only datapath and exepath are resolved: relative values join the base, are normalized and end
// with '/', e.g. "../bin" from "/etc/voz" becomes "/etc/bin/". Empty stays empty and absolute
// paths only gain the slash. A HostConfig filled by Set resolves against its own BaseDirectory(),
// so the expected values are rebased.
TEST(HostConfig, ResolvesRelativeDirectoriesFromTheFileAndEndsThemWithASlash) {
    struct Case {
        const char* key;
        const char* value;
        const char* expected;
    } cases[] = {
        {"datapath", "./data/", "/etc/voz/data/"},
        {"datapath", "data", "/etc/voz/data/"},
        {"exepath", "./", "/etc/voz/"},
        {"exepath", "../bin", "/etc/bin/"},
        {"datapath", "/abs/dir", "/abs/dir/"},
        {"datapath", "/abs/dir/", "/abs/dir/"},
        {"datapath", "", ""},
        {"zed_izezuriro", "./not/a/dir", "./not/a/dir"},  // only the two directory keys
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        std::string text = std::string("[basesystem]\n") + c.key + "=" + c.value + "\n";
        std::optional<HostConfig> config = HostConfig::Parse(text, "/etc/voz", nullptr);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->Get("basesystem", c.key), c.expected);

        HostConfig set;
        set.Set("basesystem", c.key, c.value);
        std::string expected = c.expected;
        if (expected.rfind("/etc/voz/", 0) == 0) {
            // substr(9) drops the nine characters of "/etc/voz/", so "/etc/voz/data/" becomes
            // BaseDirectory() + "data/".
            expected = set.BaseDirectory() + expected.substr(9);
        } else if (expected == "/etc/bin/") {
            expected =
                std::filesystem::path(set.BaseDirectory() + "../bin/").lexically_normal().string();
        }
        EXPECT_EQ(set.Get("basesystem", c.key), expected) << "set by a program";
    }
}

TEST(HostConfig, LoadFileTakesDirectoriesFromTheFilesDirectoryAndReportsMissingFiles) {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vozhost-config-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "host.ini") << "[basesystem]\ndatapath=./data/\nexepath=.\n"; }
    std::string error;
    std::optional<HostConfig> config = HostConfig::LoadFile((dir / "host.ini").string(), &error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->Get("basesystem", "datapath"), dir.string() + "/data/");
    EXPECT_EQ(config->Get("basesystem", "exepath"), dir.string() + "/");

    EXPECT_FALSE(HostConfig::LoadFile((dir / "missing.ini").string(), &error));
    EXPECT_NE(error.find("missing.ini"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;

    { std::ofstream(dir / "bad.ini") << "[basesystem]\nuserid=x\n"; }
    EXPECT_FALSE(HostConfig::LoadFile((dir / "bad.ini").string(), &error));
    EXPECT_NE(error.find("bad.ini: line 2"), std::string::npos) << error;
    std::filesystem::remove_all(dir);
}

// GetString hands back the stored UTF-8 text converted to GBK. Set does not validate, so "12x" is
// stored but GetInt64 then fails on it. Every failed getter leaves its output untouched: text
// stays empty and number stays 0.
TEST(HostService, HandsValuesOverInGbkAndLeavesOutputsAloneForUnknownKeys) {
    HostConfig config;
    config.Set("basesystem", "name", kGameUtf8);
    config.SetInt64("basesystem", "userid", -42);
    config.SetBinary("basesystem", "passwordrc6", {1, 2, 3});
    config.Set("basesystem", "notanumber", "12x");
    config.Set("basesystem", "nothex", "zz");
    HostService service(config);

    std::string text;
    EXPECT_TRUE(service.GetString("basesystem", "name", text));
    EXPECT_EQ(text, kGameGbk);
    text.clear();
    EXPECT_FALSE(service.GetString("basesystem", "missing", text));
    EXPECT_EQ(text, "");

    std::int64_t number = 0;
    EXPECT_TRUE(service.GetInt64("basesystem", "userid", &number));
    EXPECT_EQ(number, -42);
    number = 0;
    EXPECT_FALSE(service.GetInt64("basesystem", "notanumber", &number));
    EXPECT_FALSE(service.GetInt64("basesystem", "missing", &number));
    EXPECT_EQ(number, 0);

    {
        STRU_BUFF_STATE state;  // its destructor frees the array with delete[] (ASan checks)
        EXPECT_TRUE(service.GetBinary("basesystem", "passwordrc6", &state));
        ASSERT_EQ(state.length, 3u);
        EXPECT_EQ(state.data[0], 1);
        EXPECT_EQ(state.data[2], 3);
    }
    // A missing or non-hex key leaves the buffer with null data and zero length.
    for (const char* key : {"missing", "nothex"}) {
        SCOPED_TRACE(key);
        STRU_BUFF_STATE state;
        EXPECT_FALSE(service.GetBinary("basesystem", key, &state));
        EXPECT_EQ(state.data, nullptr);
        EXPECT_EQ(state.length, 0u);
    }
}

// The argument is an integer holding the address of a GBK C string. The record stores that text
// converted to UTF-8, and a zero argument records an empty text.
TEST(HostService, RecordsHostCommandsWithTheirArgumentText) {
    HostService service{HostConfig()};
    std::string url = "http://example.test/" + kGameGbk;
    service.SendHostCommand(
        "webctrl", "Navigate",
        static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(url.c_str())), 0, 0, 0);
    url.assign(url.size(), 'x');  // the host must have read it during the call
    service.SendHostCommand("webctrl", "Stop", 0, 0, 0, 0);
    std::vector<vozhost::HostCommandRecord> commands = service.Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].target, "webctrl");
    EXPECT_EQ(commands[0].command, "Navigate");
    EXPECT_EQ(commands[0].argument, "http://example.test/" + kGameUtf8);
    EXPECT_EQ(commands[1].argument, "");
}

// Three readers loop over datapath and passwordrc6 while the main thread alternates the values 500
// times and sends commands. Any value other than the two written counts as wrong, and all 500
// commands must be recorded.
TEST(HostService, ReadsFromWorkerThreadsWhileTheConfigurationChanges) {
    HostService service{HostConfig()};
    service.Set("basesystem", "datapath", "/data/");
    std::atomic<bool> stop{false};
    std::atomic<int> wrongValues{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::string value;
                service.GetString("basesystem", "datapath", value);
                if (value != "/data/" && value != "/other/") {
                    ++wrongValues;
                }
                STRU_BUFF_STATE state;
                service.GetBinary("basesystem", "passwordrc6", &state);
            }
        });
    }
    for (int i = 0; i < 500; ++i) {
        service.Set("basesystem", "datapath", i % 2 ? "/data/" : "/other/");
        service.SetBinary("basesystem", "passwordrc6", {static_cast<std::uint8_t>(i)});
        service.SendHostCommand("webctrl", "Navigate", 0, 0, 0, 0);
    }
    stop = true;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(wrongValues.load(), 0);
    EXPECT_EQ(service.Commands().size(), 500u);
}

}  // namespace
