/*
 * Checks the sidecar install. It writes a manifest and the script into the sidecar's folder with
 * owner-only modes, merges the sidecar's entry into the agent's JSON config, and must leave
 * everything as it was when the config cannot be read or written back. Each test gets a fresh
 * temporary home from the fixture. After every failure isInstalled must read false, so that a
 * later start-up install tries again. The last tests cover the search for a Python 3 interpreter
 * and the script's text.
 */
#include "agent/sidecar/sidecar_bridge.hpp"
#include "agent/sidecar/sidecar_error.hpp"
#include "agent/sidecar/sidecar_script.hpp"
#include "platform/file_error.hpp"
#include "platform/json_text.hpp"
#include "sidecar_test_support.hpp"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace test;

// Holds the paths the install writes, all taken from the temporary home.
class SidecarInstallTest : public ::testing::Test {
protected:
    TempHome home_;
    std::string sidecarFolder_ = home_.path() + "/.gemini/config/sidecars/tidewell";
    std::string config_ = home_.path() + "/.gemini/config/config.json";
};

TEST_F(SidecarInstallTest, WritesManifestScriptAndRegistration) {
    EXPECT_FALSE(SidecarBridge::isInstalled());
    // The first argument is the interpreter that goes into the manifest's command. The second is
    // the projectId written into the config entry.
    SidecarBridge::detail::install(std::string("/opt/py/bin/python3"), "outside-of-project");

    EXPECT_TRUE(SidecarBridge::isInstalled());
    EXPECT_EQ(SidecarBridge::sidecarDirectoryURL(), sidecarFolder_);
    EXPECT_EQ(SidecarBridge::agentConfigURL(), config_);
    EXPECT_EQ(SidecarBridge::socketPath(), home_.path() + "/.local/share/Tidewell/sidecar.sock");
    // The manifest is pretty-printed with sorted keys and a two-space indent, and it has no line
    // feed at the end.
    EXPECT_EQ(
        readFile(sidecarFolder_ + "/sidecar.json"),
        "{\n"
        "  \"args\": [\n"
        "    \"companion_sidecar.py\"\n"
        "  ],\n"
        "  \"command\": \"/opt/py/bin/python3\",\n"
        "  \"description\": \"Local Antigravity Desktop sync bridge for Oriel Remote on iPhone & iPad.\",\n"
        "  \"display_name\": \"Oriel Bridge for Antigravity\",\n"
        "  \"restart_policy\": \"always\"\n"
        "}");
    EXPECT_EQ(readFile(sidecarFolder_ + "/companion_sidecar.py"), sidecarScript);
    // The script is owner-only and executable, and the manifest is readable by all. The config,
    // the sidecar folder and the folders under home are owner-only.
    EXPECT_EQ(modeOf(sidecarFolder_ + "/companion_sidecar.py"), 0700u);
    EXPECT_EQ(modeOf(sidecarFolder_ + "/sidecar.json"), 0644u);
    EXPECT_EQ(modeOf(config_), 0600u);
    EXPECT_EQ(modeOf(sidecarFolder_), 0700u);
    EXPECT_EQ(modeOf(home_.path() + "/.gemini"), 0700u);
    EXPECT_EQ(modeOf(home_.path() + "/.local/share/Tidewell"), 0700u);

    // Removing only the script makes isInstalled false, so the check looks at the script file and
    // not just at the folder or the manifest.
    fs::remove(sidecarFolder_ + "/companion_sidecar.py");
    EXPECT_FALSE(SidecarBridge::isInstalled());
}

TEST_F(SidecarInstallTest, MergesTheRegistrationIntoConfig) {
    struct Case {
        const char* name;
        std::optional<std::string> before;
        std::string after;
    };
    // Forty levels of nested empty arrays, which must come through the rewrite unchanged.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    // A missing file or an empty object gets the full entry, and other members and other sidecars
    // stay. An existing entry object keeps every member it has, whatever its type, and only
    // enabled is forced to true. A sidecars value or an entry that is not an object is replaced.
    // Numbers keep every digit, down to a subnormal and up to the largest unsigned 64-bit value.
    const Case cases[] = {
        {"no file", std::nullopt,
         R"({"sidecars":{"tidewell":{"enabled":true,"projectId":"outside-of-project","schemaVersion":1}}})"},
        {"empty object", "{}",
         R"({"sidecars":{"tidewell":{"enabled":true,"projectId":"outside-of-project","schemaVersion":1}}})"},
        {"other members and sidecars kept",
         R"({"theme":"dark","n":[1,2.5,null],"sidecars":{"other":{"enabled":false,"x":{"y":1}}}})",
         R"({"theme":"dark","n":[1,2.5,null],"sidecars":{"other":{"enabled":false,"x":{"y":1}},)"
         R"("tidewell":{"enabled":true,"projectId":"outside-of-project","schemaVersion":1}}})"},
        {"disabled entry enabled, its values kept",
         R"({"sidecars":{"tidewell":{"enabled":false,"projectId":"p0","schemaVersion":3,"extra":"e"}}})",
         R"({"sidecars":{"tidewell":{"enabled":true,"projectId":"p0","schemaVersion":3,"extra":"e"}}})"},
        {"present members kept whatever their value",
         R"({"sidecars":{"tidewell":{"enabled":"yes","projectId":null,"schemaVersion":"2"}}})",
         R"({"sidecars":{"tidewell":{"enabled":true,"projectId":null,"schemaVersion":"2"}}})"},
        {"sidecars not an object", R"({"sidecars":[1],"a":1})",
         R"({"a":1,"sidecars":{"tidewell":{"enabled":true,"projectId":"outside-of-project","schemaVersion":1}}})"},
        {"entry not an object", R"({"sidecars":{"tidewell":"x","b":true}})",
         R"({"sidecars":{"b":true,"tidewell":{"enabled":true,"projectId":"outside-of-project","schemaVersion":1}}})"},
        {"numbers kept to the last digit, deep nesting kept",
         R"({"x":0.060666280882711685,"tiny":1e-310,"big":18446744073709551615,"deep":)" + deep + "}",
         R"({"x":0.060666280882711685,"tiny":1e-310,"big":18446744073709551615,"deep":)" + deep +
             R"(,"sidecars":{"tidewell":{"enabled":true,"projectId":"outside-of-project","schemaVersion":1}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(config_);
        if (c.before) {
            writeFile(config_, *c.before);
            fs::permissions(config_, fs::perms(0644));
        }
        SidecarBridge::detail::install(std::string("/usr/bin/python3"), "outside-of-project");

        // The expected text is printed with prettyJson, so the file must match that form byte for
        // byte, including key order and how each number is spelled.
        const auto expected = platform::parseJsonExactly(c.after);
        ASSERT_TRUE(expected);
        EXPECT_EQ(readFile(config_), platform::prettyJson(*expected));
        // The rewritten config is 0600 even when it was 0644 before.
        EXPECT_EQ(modeOf(config_), 0600u);
    }
}

TEST_F(SidecarInstallTest, WritesTheConfigsFractionsAsPeopleWriteThem) {
    // Fractions come out as written: 0.7 stays 0.7 and 30.0 keeps its .0. 1e300 becomes 1e+300,
    // the integer 3 stays plain, and keys come out sorted.
    writeFile(config_, R"({"ratio":0.7,"timeout":30.0,"big":1e300,"count":3})");
    SidecarBridge::detail::install(std::string("/usr/bin/python3"), "outside-of-project");
    EXPECT_EQ(readFile(config_), "{\n"
                                 "  \"big\": 1e+300,\n"
                                 "  \"count\": 3,\n"
                                 "  \"ratio\": 0.7,\n"
                                 "  \"sidecars\": {\n"
                                 "    \"tidewell\": {\n"
                                 "      \"enabled\": true,\n"
                                 "      \"projectId\": \"outside-of-project\",\n"
                                 "      \"schemaVersion\": 1\n"
                                 "    }\n"
                                 "  },\n"
                                 "  \"timeout\": 30.0\n"
                                 "}");
}

TEST_F(SidecarInstallTest, LeavesAConfigThatCannotBeWrittenBackUntouched) {
    struct Case {
        const char* name;
        const char* contents;
    };
    // Each config either fails to parse or could not be written back faithfully: cut-off JSON, a
    // top-level array, an empty file, a byte that is not valid UTF-8, and a number beyond a
    // double's range.
    const Case cases[] = {
        {"not JSON", "{\"sidecars\": {"},
        {"an array", "[{\"sidecars\": {}}]"},
        {"empty file", ""},
        {"invalid UTF-8", "{\"a\": \"\xff\"}"},
        {"a number beyond a double", "{\"a\": [1, -1e400]}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(config_, c.contents);
        fs::permissions(config_, fs::perms(0644));
        // Install must throw a SidecarError with domain SidecarBridge, code 1 and a description
        // that names the config path. Reaching ADD_FAILURE means it did not throw.
        try {
            SidecarBridge::detail::install(std::string("/usr/bin/python3"), "outside-of-project");
            ADD_FAILURE() << "installed";
        } catch (const SidecarError& error) {
            EXPECT_EQ(error.domain, "SidecarBridge");
            EXPECT_EQ(error.code(), 1);
            EXPECT_NE(error.description().find(config_), std::string::npos) << error.description();
        }
        // The bytes and the 0644 mode are unchanged, so the failure comes before anything is
        // written.
        EXPECT_EQ(readFile(config_), c.contents);
        EXPECT_EQ(modeOf(config_), 0644u);
        // Nothing reads as installed, so that the start-up install tries again.
        EXPECT_FALSE(SidecarBridge::isInstalled());
    }
}

TEST_F(SidecarInstallTest, FailsWhenConfigCannotBeRead) {
    // A folder where the config should be makes the read fail. That surfaces as a FileError with
    // is_a_directory on the config's path, not as a SidecarError, and the folder stays.
    fs::create_directories(config_);
    try {
        SidecarBridge::detail::install(std::string("/usr/bin/python3"), "outside-of-project");
        FAIL() << "installed";
    } catch (const platform::FileError& error) {
        EXPECT_EQ(error.path(), config_);
        EXPECT_EQ(error.code(), std::errc::is_a_directory);
    }
    EXPECT_TRUE(fs::is_directory(config_));
    EXPECT_FALSE(SidecarBridge::isInstalled());
}

TEST_F(SidecarInstallTest, WritesALinkedConfigAtItsTarget) {
    const std::string target = home_.path() + "/dotfiles/gemini.json";
    const auto expected = platform::parseJsonExactly(
        R"({"theme":"dark","sidecars":{"tidewell":{"enabled":true,"projectId":"outside-of-project","schemaVersion":1}}})");
    ASSERT_TRUE(expected);
    // Tries an absolute link and a relative one. The relative link resolves from the config's
    // folder, where two levels up is home and then dotfiles.
    for (const std::string& link : {target, std::string("../../dotfiles/gemini.json")}) {
        SCOPED_TRACE(link);
        writeFile(target, R"({"theme":"dark"})");
        fs::remove(config_);
        fs::create_directories(fs::path(config_).parent_path());
        fs::create_symlink(link, config_);

        SidecarBridge::detail::install(std::string("/usr/bin/python3"), "outside-of-project");

        // The link stays a link with its text unchanged, while its target gets the merged config
        // and mode 0600, so the write goes through the link instead of replacing it.
        EXPECT_TRUE(fs::is_symlink(config_));
        EXPECT_EQ(fs::read_symlink(config_), link);
        EXPECT_EQ(readFile(target), platform::prettyJson(*expected));
        EXPECT_EQ(modeOf(target), 0600u);
    }
}

TEST_F(SidecarInstallTest, FailsOnADanglingConfigLink) {
    const std::string target = home_.path() + "/dotfiles/gemini.json";
    fs::create_directories(fs::path(config_).parent_path());
    // The link points at a file that does not exist. Install must fail with
    // no_such_file_or_directory on the link's path and must not create the target.
    fs::create_symlink(target, config_);
    try {
        SidecarBridge::detail::install(std::string("/usr/bin/python3"), "outside-of-project");
        FAIL() << "installed";
    } catch (const platform::FileError& error) {
        EXPECT_EQ(error.path(), config_);
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    }
    EXPECT_EQ(fs::read_symlink(config_), target);
    EXPECT_FALSE(exists(target));
    EXPECT_FALSE(SidecarBridge::isInstalled());
}

TEST_F(SidecarInstallTest, RefusesAConfigThatIsAFifo) {
    fs::create_directories(fs::path(config_).parent_path());
    ASSERT_EQ(::mkfifo(config_.c_str(), 0644), 0);
    // Install runs on another thread because opening a FIFO for reading can block until a writer
    // appears. The main thread waits at most 60 seconds.
    auto installed = std::async(std::launch::async, [] {
        try {
            SidecarBridge::detail::install(std::string("/usr/bin/python3"), "outside-of-project");
            return std::string("installed");
        } catch (const SidecarError& error) {
            return error.description();
        }
    });
    // If install is still blocked, opening and closing a writer frees it, so get() returns and the
    // test does not hang.
    if (installed.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked";
        // A writer that comes and goes frees a reader waiting on the FIFO.
        if (const int writer = ::open(config_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); writer >= 0) {
            ::close(writer);
        }
    }
    // Install must refuse the FIFO with a SidecarError naming its path. The "installed" string
    // would contain no path and fail here.
    EXPECT_NE(installed.get().find(config_), std::string::npos);
    EXPECT_TRUE(fs::is_fifo(config_));
    EXPECT_FALSE(SidecarBridge::isInstalled());
}

TEST_F(SidecarInstallTest, WithoutInterpreterWritesNothing) {
    try {
        // With no interpreter, install throws before it creates anything, so neither .gemini nor
        // .local appears.
        SidecarBridge::detail::install(std::nullopt, "outside-of-project");
        FAIL() << "installed";
    } catch (const SidecarError& error) {
        EXPECT_EQ(error.code(), 1);
        EXPECT_EQ(error.description(),
                  "Python 3 introuvable (installez Homebrew python3 ou les Command Line Tools).");
    }
    EXPECT_FALSE(exists(home_.path() + "/.gemini"));
    EXPECT_FALSE(exists(home_.path() + "/.local"));
}

TEST_F(SidecarInstallTest, FindsPython3InFixedPlacesThenOnPath) {
    const std::string a = home_.path() + "/a";
    const std::string b = home_.path() + "/b";
    // a holds a python3 that is not executable, b and c hold executable ones, dir/python3 is a
    // folder, and missing does not exist.
    writeFile(a + "/python3", "#!/bin/sh\n");
    fs::permissions(a + "/python3", fs::perms(0644));
    writeFile(b + "/python3", "#!/bin/sh\n");
    fs::permissions(b + "/python3", fs::perms(0755));
    fs::create_directories(home_.path() + "/dir/python3");
    const std::string missing = home_.path() + "/missing/python3";
    const std::string bPython = b + "/python3";
    const std::string cPython = home_.path() + "/c/python3";
    writeFile(cPython, "#!/bin/sh\n");
    fs::permissions(cPython, fs::perms(0755));
    // Relative entries would resolve against this folder, where an executable b/python3 lies.
    const fs::path previousFolder = fs::current_path();
    fs::current_path(home_.path());

    struct Case {
        std::vector<std::string_view> fixed;
        std::string path;
        std::optional<std::string> expected;
    };
    // The fixed places come first, in order, with missing ones skipped, so a PATH entry is used
    // only when no fixed place has an interpreter. Then PATH entries are tried in order, passing
    // over non-executable files and folders. A trailing slash still gives b + "/python3". Empty
    // and relative entries are ignored even though ./b/python3 exists here, and an empty PATH
    // finds nothing.
    const Case cases[] = {
        {{missing, bPython}, a + ":" + b, bPython},
        {{missing, cPython}, b, cPython},
        {{missing}, a + ":" + home_.path() + "/dir:" + b + "/", bPython},
        {{missing}, "::b:./b:" + a, std::nullopt},
        {{missing}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SidecarBridge::detail::findPython3(c.fixed, c.path), c.expected) << c.path;
    }
    fs::current_path(previousFolder);
}

// The script must start with the env shebang and hold only ASCII bytes. ASSERT stops at the first
// bad byte, so a bad script gives one failure, not one for every byte.
TEST(SidecarScriptText, IsAsciiPythonWithItsShebang) {
    EXPECT_TRUE(sidecarScript.starts_with("#!/usr/bin/env python3\n"));
    for (const char c : sidecarScript) {
        ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << "non-ASCII byte";
    }
}

} // namespace
} // namespace oriel::agent
