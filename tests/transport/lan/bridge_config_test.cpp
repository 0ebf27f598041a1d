/*
 * Checks that BridgeConfig::loadOrCreate reads, repairs or creates the JSON settings file under a
 * temporary home, with the folder at mode 0700 and the file at 0600. An undecodable file is
 * replaced by defaults with a new token, and a decodable one is kept and written back with exactly
 * four members. Overrides and token regeneration are applied before writing.
 * saveDefaultPermissionLevel rewrites only the level, and a failure leaves the file as it was.
 * Concurrent saves must not restore a replaced token.
 */
#include "platform/file_error.hpp"
#include "support/temporary_home.hpp"
#include "transport/lan/bridge_config.hpp"

#include <filesystem>
#include <ostream>
#include <regex>
#include <stdexcept>
#include <stop_token>
#include <sys/stat.h>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace oriel::transport {

// Settings in failure messages.
void PrintTo(const BridgeConfig& config, std::ostream* out) {
    *out << "{token " << config.token << ", port " << config.port << ", root " << config.workspacesRoot
         << ", " << protocol::rawValue(config.defaultPermissionLevel) << "}";
}

namespace {

namespace fs = std::filesystem;
using protocol::PermissionPolicyLevel;
using testsupport::readFile;
using testsupport::writeFile;

// Masks to the permission, setuid, setgid and sticky bits. If stat fails, the expectation fails
// and the zeroed info makes the result 0.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// A generated token is exactly 48 lowercase hexadecimal digits.
bool isGeneratedToken(const std::string& token) {
    return std::regex_match(token, std::regex("[0-9a-f]{48}"));
}

class BridgeConfigTest : public ::testing::Test {
protected:
    fs::path home() const { return home_.path(); }
    fs::path folder() const { return home() / ".local/share/Tidewell"; }
    // The tests expect the settings file at this fixed place under the home.
    fs::path file() const { return folder() / "bridge-config.json"; }

    void store(std::string_view text) { writeFile(file(), text); }

    // The file as the settings it holds, checking that it has exactly the four members.
    BridgeConfig stored() const {
        const auto object = boost::json::parse(readFile(file())).as_object();
        EXPECT_EQ(object.size(), 4u) << boost::json::serialize(object);
        // The port is read as an int and narrowed. This is enough because loadOrCreate is expected
        // to store only values from 0 to 65535.
        return {.token = std::string(object.at("token").as_string()),
                .port = static_cast<std::uint16_t>(object.at("port").to_number<int>()),
                .workspacesRoot = std::string(object.at("workspacesRoot").as_string()),
                .defaultPermissionLevel = *protocol::fromRawValue<PermissionPolicyLevel>(
                    object.at("defaultPermissionLevel").as_string())};
    }

    // The same settings as chosen(), as the raw text that is stored and then compared byte for
    // byte after a failure.
    static constexpr std::string_view chosenSettings =
        R"({"token":"stored-token","port":9000,"workspacesRoot":"/srv/work","defaultPermissionLevel":"allowAll"})";
    static BridgeConfig chosen() {
        return {.token = "stored-token",
                .port = 9000,
                .workspacesRoot = "/srv/work",
                .defaultPermissionLevel = PermissionPolicyLevel::allowAll};
    }

    // Each test gets a fresh temporary home, so no file carries over between tests.
    testsupport::TemporaryHome home_{"/tmp/oriel-config-"};
};

// The workspace root defaults to ~/Developer when anything exists there, whether a folder or a
// plain file. It defaults to the home itself when nothing is there or when the path is a dangling
// link, which counts as absent.
TEST_F(BridgeConfigTest, FirstLaunchCreatesPrivateDefaults) {
    struct Case {
        const char* developer; // what lies at ~/Developer
        bool rootIsDeveloper;
    };
    for (const auto& [developer, rootIsDeveloper] :
         {Case{"nothing", false}, Case{"folder", true}, Case{"plain file", true},
          Case{"dangling link", false}}) {
        SCOPED_TRACE(developer);
        // Each case uses its own home, so the file written by one case cannot make the next one
        // decodable.
        testsupport::TemporaryHome home("/tmp/oriel-config-");
        const fs::path path = home.path() / "Developer";
        if (std::string_view(developer) == "folder") {
            fs::create_directory(path);
        } else if (std::string_view(developer) == "plain file") {
            writeFile(path, "");
        } else if (std::string_view(developer) == "dangling link") {
            fs::create_symlink(home.path() / "gone", path);
        }

        const auto config = BridgeConfig::loadOrCreate();

        EXPECT_TRUE(isGeneratedToken(config.token)) << config.token;
        EXPECT_EQ(config.port, 8787);
        EXPECT_EQ(config.workspacesRoot, rootIsDeveloper ? path.string() : home.path().string());
        EXPECT_EQ(config.defaultPermissionLevel, PermissionPolicyLevel::autoApproveSafe);
        const fs::path folder = home.path() / ".local/share/Tidewell";
        EXPECT_EQ(modeOf(folder), 0700u);
        EXPECT_EQ(modeOf(folder / "bridge-config.json"), 0600u);
        EXPECT_EQ(BridgeConfig::configFileURL(), (folder / "bridge-config.json").string());
        // The JSON is compared parsed, so member order and spacing do not matter, only the four
        // values.
        EXPECT_EQ(boost::json::parse(readFile(folder / "bridge-config.json")),
                  boost::json::parse(R"({"token":")" + config.token + R"(","port":8787,"workspacesRoot":")" +
                                     config.workspacesRoot +
                                     R"(","defaultPermissionLevel":"autoApproveSafe"})"));
    }
}

// Each text is rejected for a different reason: not an object, a missing or non-string token, a
// missing port, a port given as a string, a port outside 0 to 65535 or a fractional port, a
// missing or non-string root, a level in the wrong case or as a number, or an invalid UTF-8 byte.
TEST_F(BridgeConfigTest, UndecodableFileIsReplacedByDefaultsWithANewToken) {
    const char* const files[] = {
        "",
        "not json",
        "[]",
        R"({"port":9000,"workspacesRoot":"/srv/work"})",
        R"({"token":5,"port":9000,"workspacesRoot":"/srv/work"})",
        R"({"token":"stored-token","workspacesRoot":"/srv/work"})",
        R"({"token":"stored-token","port":"9000","workspacesRoot":"/srv/work"})",
        R"({"token":"stored-token","port":65536,"workspacesRoot":"/srv/work"})",
        R"({"token":"stored-token","port":-1,"workspacesRoot":"/srv/work"})",
        R"({"token":"stored-token","port":80.5,"workspacesRoot":"/srv/work"})",
        R"({"token":"stored-token","port":9000})",
        R"({"token":"stored-token","port":9000,"workspacesRoot":["/srv/work"]})",
        R"({"token":"stored-token","port":9000,"workspacesRoot":"/srv/work","defaultPermissionLevel":"AllowAll"})",
        R"({"token":"stored-token","port":9000,"workspacesRoot":"/srv/work","defaultPermissionLevel":3})",
        "{\"token\":\"stored-\xff\",\"port\":9000,\"workspacesRoot\":\"/srv/work\"}",
    };
    for (const char* text : files) {
        SCOPED_TRACE(text);
        store(text);

        const auto config = BridgeConfig::loadOrCreate();

        EXPECT_TRUE(isGeneratedToken(config.token)) << config.token;
        // Compares against BridgeConfig's default members, so this relies on them matching the
        // defaults written on first launch: port 8787 and autoApproveSafe.
        EXPECT_EQ(config, (BridgeConfig{.token = config.token, .workspacesRoot = home().string()}));
        EXPECT_EQ(stored(), config);
        // The replacement file is expected at 0600 even though store wrote it with the default
        // mode.
        EXPECT_EQ(modeOf(file()), 0600u);
    }
}

// These files are accepted. A missing or null level takes the default, member order does not
// matter, an escaped slash decodes, port 0 and a whole 65535.0 are valid, and an unknown member is
// dropped when the file is written back with four members.
TEST_F(BridgeConfigTest, DecodableFileIsKeptAndWrittenBackWhole) {
    struct Case {
        const char* text;
        BridgeConfig expected;
    };
    const Case cases[] = {
        {R"({"token":"t","port":9000,"workspacesRoot":"/w"})",
         {.token = "t", .port = 9000, .workspacesRoot = "/w"}},
        {R"({"workspacesRoot":"/w","defaultPermissionLevel":null,"port":9000,"token":"t"})",
         {.token = "t", .port = 9000, .workspacesRoot = "/w"}},
        {R"({"token":"t","port":0,"workspacesRoot":"\/w","colour":"blue","defaultPermissionLevel":"askEveryTime"})",
         {.token = "t",
          .port = 0,
          .workspacesRoot = "/w",
          .defaultPermissionLevel = PermissionPolicyLevel::askEveryTime}},
        {R"({"token":"t","port":65535.0,"workspacesRoot":"/w","defaultPermissionLevel":"autoApproveEdits"})",
         {.token = "t",
          .port = 65535,
          .workspacesRoot = "/w",
          .defaultPermissionLevel = PermissionPolicyLevel::autoApproveEdits}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        store(text);

        EXPECT_EQ(BridgeConfig::loadOrCreate(), expected);
        EXPECT_EQ(stored(), expected);
    }
}

TEST_F(BridgeConfigTest, OverridesApplyToTheStoredSettings) {
    struct Case {
        const char* description;
        BridgeConfigOverrides overrides;
        BridgeConfig expected;
    };
    const std::string home = this->home().string();
    // Returns a copy of config with change applied, so each expected value starts from a fresh
    // chosen().
    const auto with = [](BridgeConfig config, auto change) {
        change(config);
        return config;
    };
    // An empty token or root counts as no override. A leading "~" or "~/" expands to the home, and
    // a "~" later in the path is kept as is. A root that does not exist yet is still accepted.
    const Case cases[] = {
        {"none", {}, chosen()},
        {"empty token", {.token = ""}, chosen()},
        {"token", {.token = "paired"}, with(chosen(), [](auto& c) { c.token = "paired"; })},
        {"port 0", {.port = 0}, with(chosen(), [](auto& c) { c.port = 0; })},
        {"empty root", {.workspacesRoot = ""}, chosen()},
        {"root under ~",
         {.workspacesRoot = "~/Projets"},
         with(chosen(), [&](auto& c) { c.workspacesRoot = home + "/Projets"; })},
        {"root ~", {.workspacesRoot = "~"}, with(chosen(), [&](auto& c) { c.workspacesRoot = home; })},
        {"root with a later ~",
         {.workspacesRoot = "/data/~x"},
         with(chosen(), [](auto& c) { c.workspacesRoot = "/data/~x"; })},
        {"missing root",
         {.workspacesRoot = "/nowhere/yet"},
         with(chosen(), [](auto& c) { c.workspacesRoot = "/nowhere/yet"; })},
    };
    for (const auto& [description, overrides, expected] : cases) {
        SCOPED_TRACE(description);
        store(chosenSettings);

        EXPECT_EQ(BridgeConfig::loadOrCreate(overrides), expected);
        EXPECT_EQ(stored(), expected);
    }
}

// Regeneration resets every setting to its default, not just the token. An override given in the
// same call, such as the port, still applies on top, and each regeneration yields a different
// token.
TEST_F(BridgeConfigTest, RegeneratingTheTokenReturnsEverySettingToItsDefault) {
    store(chosenSettings);

    const auto first = BridgeConfig::loadOrCreate({.regenerateToken = true});
    const auto second = BridgeConfig::loadOrCreate({.port = 9100, .regenerateToken = true});

    EXPECT_TRUE(isGeneratedToken(first.token)) << first.token;
    EXPECT_EQ(first, (BridgeConfig{.token = first.token, .workspacesRoot = home().string()}));
    EXPECT_NE(second.token, first.token);
    EXPECT_EQ(second.port, 9100);
    EXPECT_EQ(stored(), second);
}

TEST_F(BridgeConfigTest, SavedDefaultLevelKeepsTheOtherSettingsAndTheFilePrivate) {
    store(chosenSettings);
    // The file is loosened first to show that saving restores 0600.
    fs::permissions(file(), fs::perms(0644));

    BridgeConfig::saveDefaultPermissionLevel(PermissionPolicyLevel::askEveryTime);

    auto expected = chosen();
    expected.defaultPermissionLevel = PermissionPolicyLevel::askEveryTime;
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(BridgeConfig::loadOrCreate(), expected);
}

TEST_F(BridgeConfigTest, FailuresLeaveTheFileAsItWas) {
    store(chosenSettings);
    // A root that is not valid UTF-8 is rejected with invalid_argument before anything is written.
    EXPECT_THROW(BridgeConfig::loadOrCreate({.workspacesRoot = "/srv/\xff"}), std::invalid_argument);
    EXPECT_EQ(readFile(file()), chosenSettings);

    // The support folder cannot be made when a plain file stands in its path.
    fs::remove_all(home() / ".local");
    // A plain file at ~/.local blocks creating the folder. loadOrCreate reports this as FileError,
    // while saveDefaultPermissionLevel is expected to absorb it without throwing.
    writeFile(home() / ".local", "");
    EXPECT_THROW(BridgeConfig::loadOrCreate(), platform::FileError);
    EXPECT_NO_THROW(BridgeConfig::saveDefaultPermissionLevel(PermissionPolicyLevel::allowAll));
    // Neither call may have written into the file standing in the folder's path.
    EXPECT_EQ(readFile(home() / ".local"), "");
}

// A level saved from the hub's thread never writes back a token that the application has replaced
// meanwhile: a regeneration is followed by its own token whatever the saves around it.
TEST_F(BridgeConfigTest, ConcurrentLevelSavesNeverUndoARegeneration) {
    // Creates the file first, so the saver thread always has settings to rewrite.
    BridgeConfig::loadOrCreate();
    // Stopped and joined however the test leaves, a failed assertion included.
    std::jthread hub([](std::stop_token stop) {
        const PermissionPolicyLevel levels[] = {PermissionPolicyLevel::allowAll,
                                                PermissionPolicyLevel::askEveryTime};
        // Alternates two levels as fast as it can, so saves overlap with each regeneration below.
        for (int i = 0; !stop.stop_requested(); ++i) {
            BridgeConfig::saveDefaultPermissionLevel(levels[i % 2]);
        }
    });
    for (int i = 0; i < 150; ++i) {
        const auto regenerated = BridgeConfig::loadOrCreate({.regenerateToken = true});
        const auto reloaded = BridgeConfig::loadOrCreate();
        // The reload must see the token just generated. If a concurrent save had written back an
        // older token read before the regeneration, this would differ.
        ASSERT_EQ(reloaded.token, regenerated.token) << "after " << i << " regenerations";
    }
    // The thread is stopped and joined explicitly, so no save is still writing while the file mode
    // is checked.
    hub.request_stop();
    hub.join();
    EXPECT_EQ(modeOf(file()), 0600u);
}

} // namespace
} // namespace oriel::transport
