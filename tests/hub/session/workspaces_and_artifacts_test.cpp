/*
 * Tests the hub's folder listings and readers against a temporary home. Workspaces are the folders
 * under a projects root, artifacts are markdown files in the conversation folders under
 * .gemini/antigravity/brain, and hidden session ids live in a file of their own. setDate backdates
 * files so the expected newest-first orders are fixed, and the fixture's artifact helper writes
 * and dates one artifact. Each test checks both what is listed or read and the paths that must be
 * refused.
 */
#include "hub/files/workspaces_and_artifacts.hpp"
#include "hub/hidden_sessions.hpp"
#include "support/temporary_home.hpp"

#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

namespace fs = std::filesystem;
using testsupport::writeFile;

// Sets the modification time to 100 hours ago plus the given minutes, so a larger number is newer:
// 3 sorts before 2 and 1.
void setDate(const fs::path& path, int minutes) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(100) +
                                  std::chrono::minutes(minutes));
}

class FoldersTest : public ::testing::Test {
protected:
    testsupport::TemporaryHome home_{fs::temp_directory_path() / "oriel-hub-files-"};
    fs::path brain_ = home_.path() / ".gemini/antigravity/brain";

    void artifact(const std::string& session, const std::string& name, int minutes,
                  std::string_view text = "# x") {
        writeFile(brain_ / session / name, text);
        setDate(brain_ / session / name, minutes);
    }
};

// Of six entries only new, linked and old are listed. The dotted folder, the plain file and the
// symlink alias are left out. A .git that is a file, as in linked, marks a repository just as a
// .git folder does, and a missing root gives an empty list.
TEST_F(FoldersTest, WorkspacesAreTheVisibleFoldersNewestFirst) {
    const auto root = home_.path() / "Projects";
    fs::create_directories(root / "old" / ".git");
    fs::create_directories(root / "new");
    writeFile(root / "linked" / ".git", "gitdir: elsewhere");
    fs::create_directories(root / ".hidden");
    writeFile(root / "notes.txt", "x");
    fs::create_directory_symlink(root / "new", root / "alias");
    setDate(root / "old", 1);
    setDate(root / "linked", 2);
    setDate(root / "new", 3);

    const auto workspaces = listWorkspaces(root.string());
    ASSERT_EQ(workspaces.size(), 3u);
    EXPECT_EQ(workspaces[0].name, "new");
    EXPECT_EQ(workspaces[0].path, (root / "new").string());
    EXPECT_FALSE(workspaces[0].isGitRepo);
    EXPECT_EQ(workspaces[1].name, "linked");
    EXPECT_TRUE(workspaces[1].isGitRepo);
    EXPECT_TRUE(workspaces[2].isGitRepo);
    EXPECT_TRUE(listWorkspaces((home_.path() / "nowhere").string()).empty());
}

// Only top-level .md files are listed, with the extension matched in any case. Hidden files,
// nested files and a folder with an .md name are left out. Titles come from the file name, so
// "api-v2_notes.md" gives "Api V2 Notes". sizeBytes is 3 for the default "# x", and the order
// follows minutes 7, 6, 5.
TEST_F(FoldersTest, ArtifactsAreTheTopLevelMarkdownFilesNewestFirst) {
    EXPECT_TRUE(listArtifacts(std::nullopt).empty());
    artifact("s1", "implementation_plan.md", 5);
    artifact("s1", "README.MD", 7);
    artifact("s1", ".hidden.md", 9);
    artifact("s1", "notes.txt", 9);
    artifact("s1", "deep/inner.md", 9);
    artifact("s2", "api-v2_notes.md", 6);
    fs::create_directories(brain_ / "s2" / "folder.md");

    const auto all = listArtifacts(std::nullopt);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].fileName, "README.MD");
    EXPECT_EQ(all[0].title, "Readme");
    EXPECT_EQ(all[1].sessionId, "s2");
    EXPECT_EQ(all[1].title, "Api V2 Notes");
    EXPECT_EQ(all[2].title, "Implementation Plan");
    EXPECT_EQ(all[2].sizeBytes, 3);
    EXPECT_EQ(listArtifacts(std::string("s2")).size(), 1u);
    // A conversation folder that is a link shows nothing of where it leads, listed alone or with all.
    writeFile(home_.path() / "outside" / "private.md", "x");
    fs::create_directory_symlink(home_.path() / "outside", brain_ / "linked");
    EXPECT_EQ(listArtifacts(std::nullopt).size(), 3u);
    // Session ids that are empty, climb out of the brain folder or name a linked folder give
    // nothing.
    for (const auto* refused : {"", "..", "s1/..", "../brain", "linked"}) {
        EXPECT_TRUE(listArtifacts(std::string(refused)).empty()) << refused;
    }
}

// 55 artifacts are spread over three sessions and dated by index. Only the 40 newest, a54 down to
// a15, are kept.
TEST_F(FoldersTest, ArtifactListsKeepTheFortyNewest) {
    for (int index = 0; index < 55; ++index) {
        artifact("s" + std::to_string(index % 3), "a" + std::to_string(index) + ".md", index);
    }
    const auto all = listArtifacts(std::nullopt);
    ASSERT_EQ(all.size(), 40u);
    EXPECT_EQ(all.front().fileName, "a54.md");
    EXPECT_EQ(all.back().fileName, "a15.md");
}

// readArtifact takes the title from the first heading, so "# Plan" gives "Plan". Unlike the
// listing, it reads a hidden file, and an empty session id reads from the brain folder itself.
TEST_F(FoldersTest, ReadsAnArtifactOnlyFromInsideItsConversationFolder) {
    artifact("s1", "plan.md", 1, "# Plan\nété");
    artifact("s1", ".hidden.md", 1, "caché");
    artifact("s1", "v1..2.md", 1, "dots");
    artifact("s1", "bad.md", 1, "\xff\xfe");
    writeFile(brain_ / "top.md", "top");
    writeFile(home_.path() / "secret.md", "secret");
    fs::create_symlink(home_.path() / "secret.md", brain_ / "s1" / "link.md");
    fs::create_directory_symlink(home_.path(), brain_ / "linked");
    ASSERT_EQ(::mkfifo((brain_ / "s1" / "fifo.md").c_str(), 0600), 0);

    const auto plan = readArtifact("s1", "plan.md");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->content, "# Plan\nété");
    EXPECT_EQ(plan->title, "Plan");
    EXPECT_EQ(readArtifact("s1", ".hidden.md")->content, "caché");
    EXPECT_EQ(readArtifact("", "top.md")->content, "top");

    // Refused are a ".." anywhere in the name, missing.md, bad.md, a symlinked file, a fifo,
    // escaping or linked session folders, ".", an empty name and a name with an embedded NUL.
    const std::vector<std::pair<std::string, std::string>> refused{
        {"s1", "v1..2.md"},  {"s1", "missing.md"}, {"s1", "bad.md"},    {"s1", "link.md"},
        {"s1", "fifo.md"},   {"..", "secret.md"},  {"s1/..", "top.md"}, {"linked", "secret.md"},
        {"s1", "../top.md"}, {".", "top.md"},      {"s1", ""},          {"s1", std::string("plan.md\0x", 9)}};
    for (const auto& [session, name] : refused) {
        EXPECT_FALSE(readArtifact(session, name)) << session << " / " << name;
    }
}

// The file is written with mode 0600 inside a folder of mode 0700. Loading turns a JSON array of
// strings into a set, so duplicates collapse. An object, a number, text that is not JSON, or an
// array holding a non-string all load as an empty set.
TEST_F(FoldersTest, TheClosedSessionsFileIsAPrivateArrayOfIds) {
    EXPECT_TRUE(loadHiddenSessionIds().empty());
    saveHiddenSessionIds({"a", "b"});
    EXPECT_EQ(loadHiddenSessionIds(), (std::unordered_set<std::string>{"a", "b"}));
    struct stat attributes {};
    ASSERT_EQ(::stat(hiddenSessionsFileURL().c_str(), &attributes), 0);
    EXPECT_EQ(attributes.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(fs::path(hiddenSessionsFileURL()).parent_path().c_str(), &attributes), 0);
    EXPECT_EQ(attributes.st_mode & 0777, 0700u);

    for (const auto& [text, expected] : std::vector<std::pair<std::string, std::unordered_set<std::string>>>{
             {R"(["x","x","y"])", {"x", "y"}},
             {R"({"ids":["x"]})", {}},
             {"42", {}},
             {"not json", {}},
             {R"(["x", 1])", {}}}) {
        writeFile(hiddenSessionsFileURL(), text);
        EXPECT_EQ(loadHiddenSessionIds(), expected) << text;
    }
}

} // namespace
} // namespace oriel::hub::testing
