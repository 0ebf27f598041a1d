/*
 * Tests how the agy binary is found and how the agent's environment is built. The search path puts
 * fixed folders under the home first, then the caller's PATH without repeats. The environment
 * drops credential variables and gains that search path. locateAgy walks an ordered list of
 * candidates and takes the first executable regular file.
 */
#include "agent/acp/agy_locator.hpp"
#include "fake_agent.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

namespace fs = std::filesystem;

TEST(AgentSearchPath, PutsTheKnownFoldersFirstAndKeepsEachEntryOnce) {
    // The empty entry between the two colons is dropped, and /usr/bin, already among the fixed
    // folders, is kept once at its fixed place; only /custom/bin is new, so it goes last.
    EXPECT_EQ(agentSearchPath("/home/u", "/usr/bin::/custom/bin:/usr/bin"),
              "/home/u/.gemini/bin:/home/u/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:"
              "/usr/bin:/bin:/usr/sbin:/sbin:/custom/bin");
    // With no PATH at all, the result is exactly the fixed folders.
    EXPECT_EQ(agentSearchPath("/home/u", std::nullopt),
              "/home/u/.gemini/bin:/home/u/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:"
              "/usr/bin:/bin:/usr/sbin:/sbin");
}

TEST(AgentEnvironment, RemovesCredentialsAndKeepsTheRest) {
    platform::Environment bridge = {{"GEMINI_API_KEY", "k"},
                                    {"GOOGLE_API_KEY", "k"},
                                    {"GOOGLE_APPLICATION_CREDENTIALS", "/c.json"},
                                    {"GOOGLE_CLOUD_PROJECT", "p"},
                                    {"GOOGLE_GENAI_USE_VERTEXAI", "1"},
                                    {"AGY_ADC_AUTH", "1"},
                                    {"LANG", "fr_FR.UTF-8"},
                                    {"GEMINI_API_KEY_HINT", "kept"}};
    // Only exact names are removed, so GEMINI_API_KEY_HINT stays although it shares a prefix with
    // a removed key; PATH is added, built from the home given.
    const platform::Environment expected = {
        {"LANG", "fr_FR.UTF-8"},
        {"GEMINI_API_KEY_HINT", "kept"},
        {"PATH",
         "/h/.gemini/bin:/h/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:"
         "/usr/sbin:/sbin"}};
    EXPECT_EQ(agentEnvironment(bridge, "/h"), expected);
}

TEST(LocateAgy, TakesTheFirstExecutableCandidateThenSearchesPath) {
    testing::FakeAgentHome home;
    const auto root = home.home();
    auto makeFile = [](const fs::path& path, fs::perms perms) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        fs::permissions(path, perms);
    };
    // PATH holds p1, an empty entry, then p2, all under the fake home; nothing exists there yet,
    // so no agy is found.
    testing::ScopedEnv path("PATH", (root / "p1").string() + "::" + (root / "p2").string());
    EXPECT_EQ(locateAgy(), std::nullopt);

    makeFile(root / "p2" / "agy", fs::perms::owner_all);
    EXPECT_EQ(locateAgy(), (root / "p2" / "agy").string());
    makeFile(root / "p1" / "agy", fs::perms::owner_read); // not executable: skipped
    EXPECT_EQ(locateAgy(), (root / "p2" / "agy").string());
    // A directory named agy in an earlier candidate folder is skipped, so the PATH match still
    // wins.
    fs::create_directories(root / "bin" / "agy"); // a folder is no executable file
    EXPECT_EQ(locateAgy(), (root / "p2" / "agy").string());
    makeFile(root / ".local" / "bin" / "agy", fs::perms::owner_all);
    // A candidate under the home's .local/bin outranks anything found through PATH.
    EXPECT_EQ(locateAgy(), (root / ".local" / "bin" / "agy").string());
    makeFile(root / ".gemini" / "antigravity" / "bin" / "agy", fs::perms::owner_all);
    // .gemini/antigravity/bin ranks above .local/bin, so this newest file becomes the result.
    EXPECT_EQ(locateAgy(), (root / ".gemini" / "antigravity" / "bin" / "agy").string());

    // With home /h and PATH /a:/b there are twelve candidates: home folders first, a fixed
    // application bundle path third, system folders through index 9, and /b/agy from the last PATH
    // entry at the end.
    const auto candidates = agyCandidates("/h", "/a:/b");
    ASSERT_EQ(candidates.size(), 12u);
    EXPECT_EQ(candidates.front(), "/h/.gemini/bin/agy");
    EXPECT_EQ(candidates[2], "/Applications/Antigravity.app/Contents/Helpers/agy");
    EXPECT_EQ(candidates[9], "/usr/local/bin/agy");
    EXPECT_EQ(candidates[11], "/b/agy");
}

} // namespace
} // namespace oriel::agent
