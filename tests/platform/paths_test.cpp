/*
 * Checks the path helpers against fixed tables. TemporaryHome supplies a real folder, and
 * ScopedEnv sets TMPDIR or HOME for one case at a time. isSafePathComponent refuses empty, dot and
 * dot-dot names and any name holding a slash or NUL. isDirectory accepts only existing folders.
 * The other helpers map text to text as their tables show.
 */
#include "platform/paths.hpp"
#include "support/temporary_home.hpp"

#include <optional>

#include <gtest/gtest.h>

namespace oriel::platform {
namespace {

TEST(SafePathComponent, RefusesTraversalAndSeparators) {
    for (const char* bad : {"", ".", "..", "a/b", "/", "../x"}) {
        EXPECT_FALSE(isSafePathComponent(bad)) << bad;
    }
    // The length is passed so that the embedded NUL stays in the view; a plain C string would end
    // at it.
    EXPECT_FALSE(isSafePathComponent(std::string_view("a\0b", 3)));
    // Only . and .. are refused among dotted names; three dots or dots inside a name pass.
    for (const char* good : {"abc", "...", "a.b", "-x", "6F1E..."}) {
        EXPECT_TRUE(isSafePathComponent(good)) << good;
    }
}

TEST(IsDirectory, TakesOnlyAnExistingFolderAndRefusesAPathHoldingNul) {
    const testsupport::TemporaryHome home(std::filesystem::temp_directory_path() / "oriel-paths-");
    testsupport::writeFile(home.path() / "file.txt", "x");
    const std::string folder = home.path().string();
    EXPECT_TRUE(isDirectory(folder));
    EXPECT_FALSE(isDirectory(folder + "/file.txt"));
    EXPECT_FALSE(isDirectory(folder + "/missing"));
    // The count-taking string constructor keeps the NUL. A C-string reading of this path would see
    // only the existing folder and wrongly accept it.
    EXPECT_FALSE(isDirectory(folder + std::string("\0/x", 3)));
}

TEST(ExtensionOf, LowerCasesTheLastExtensionAndIgnoresALeadingDot) {
    // The leading dot of .env marks a hidden name, not an extension. A name ending in a dot has an
    // empty extension, and only the last extension counts.
    const struct {
        const char* name;
        const char* extension;
    } cases[] = {
        {"plan.MD", "md"}, {"photo.tar.JPEG", "jpeg"}, {"README", ""}, {".env", ""}, {"notes.", ""}, {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extensionOf(c.name), c.extension) << c.name;
    }
}

TEST(TemporaryDirectory, TakesOnlyAnAbsoluteTmpdirWithoutTrailingSlashes) {
    const struct {
        std::optional<std::string> tmpdir;
        const char* expected;
    } cases[] = {
        {std::nullopt, "/tmp"},
        {"", "/tmp"},
        {"relative/tmp", "/tmp"},
        {"/var/tmp", "/var/tmp"},
        {"/var/tmp//", "/var/tmp"},
        {"/", "/"},
        {"///", "/"},
    };
    // A fresh ScopedEnv per case keeps each TMPDIR setting to its own iteration, with nullopt
    // standing for an unset variable.
    for (const auto& c : cases) {
        const testsupport::ScopedEnv tmpdir("TMPDIR", c.tmpdir);
        // Trailing slashes are trimmed, but an all-slash value still leaves the root.
        EXPECT_EQ(temporaryDirectory(), c.expected) << c.tmpdir.value_or("(unset)");
    }
}

TEST(SearchPathEntries, SplitsAtColonsAndDropsEmptyEntries) {
    EXPECT_EQ(searchPathEntries("/usr/bin::/custom/bin:"),
              (std::vector<std::string>{"/usr/bin", "/custom/bin"}));
    // A leading colon yields an empty entry, which is dropped; relative entries such as rel are
    // kept as written.
    EXPECT_EQ(searchPathEntries(":rel:/a"), (std::vector<std::string>{"rel", "/a"}));
    EXPECT_TRUE(searchPathEntries("").empty());
}

TEST(ExpandTilde, ExpandsOnlyALeadingTildeOfAKnownUser) {
    // The ~user cases depend on the account database of the machine: root must resolve to /root,
    // and the long name must not exist.
    const testsupport::ScopedEnv home("HOME", std::string("/home/me"));
    const struct {
        const char* path;
        const char* expanded;
    } cases[] = {
        {"~", "/home/me"},      {"~/", "/home/me/"}, {"~/src/app", "/home/me/src/app"},
        {"~root/x", "/root/x"}, {"~root", "/root"},  {"~no-such-user-here/x", "~no-such-user-here/x"},
        {"/a/~/b", "/a/~/b"},   {"rel/~", "rel/~"},  {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expandTilde(c.path), c.expanded) << c.path;
    }
    const testsupport::ScopedEnv rootHome("HOME", std::string("/"));
    // With HOME at the root, the join does not double the slash: ~/x becomes /x.
    EXPECT_EQ(expandTilde("~/x"), "/x");
}

} // namespace
} // namespace oriel::platform
