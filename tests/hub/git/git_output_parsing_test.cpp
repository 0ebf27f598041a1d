/*
 * Checks the pure parsers that turn git's porcelain status and numstat text into entries and line
 * counts, the decoder for git's C-style quoted names, and the helpers that pick the selected path
 * and vet relative paths. Each test runs a table of literal git output through one function and
 * compares field by field, so covering a new shape of output means adding one row.
 */
#include "hub/git/git_file_diff.hpp"
#include "hub/git/git_output_parsing.hpp"

#include <gtest/gtest.h>

namespace oriel::hub::GitInspector {
namespace {

using namespace std::string_literals;

// The branch is the first word after "## ", cut at "..." when there is one, so "## No commits yet
// on main" gives "No". Ahead and behind come from the bracket and default to 0; a count too large
// for int64 also reads as 0.
TEST(StatusParsing, ReadsTheBranchLine) {
    const struct {
        const char* line;
        const char* branch;
        std::int64_t ahead;
        std::int64_t behind;
    } cases[] = {
        {"## main...origin/main [ahead 2, behind 1]", "main", 2, 1},
        {"## main...origin/main [behind 13]", "main", 0, 13},
        {"## main...origin/main", "main", 0, 0},
        {"## feature/x", "feature/x", 0, 0},
        {"## No commits yet on main", "No", 0, 0},
        {"## HEAD (no branch)", "HEAD", 0, 0},
        {"## main...origin/main [ahead 99999999999999999999]", "main", 0, 0}, // out of range reads as 0
    };
    for (const auto& c : cases) {
        // A newline is added because the parser gets whole lines, as git writes them.
        const StatusResult status = parseStatus(std::string(c.line) + "\n");
        EXPECT_EQ(status.branch, c.branch) << c.line;
        EXPECT_EQ(status.ahead, c.ahead) << c.line;
        EXPECT_EQ(status.behind, c.behind) << c.line;
    }
    // Output with no branch line at all gives the branch "HEAD".
    EXPECT_EQ(parseStatus("").branch, "HEAD");
}

// The letter is the working-tree column unless that column is blank, and then it is the index
// column: "AM" gives M and "A " gives A. An entry counts as staged when the index column holds a
// letter. A rename keeps the path after " -> ". A quoted name is decoded only when the result is
// UTF-8; otherwise it is kept exactly as git wrote it.
TEST(StatusParsing, ReadsEntriesWithTheirLetterStagingAndUnquotedPath) {
    const struct {
        const char* line;
        StatusEntry entry;
    } cases[] = {
        {" M src/a.cpp", {"src/a.cpp", "M", false}},
        {"M  src/a.cpp", {"src/a.cpp", "M", true}},
        {"MM both.txt", {"both.txt", "M", true}},
        {"AM added.txt", {"added.txt", "M", true}},
        {"A  added.txt", {"added.txt", "A", true}},
        {" D gone.txt", {"gone.txt", "D", false}},
        {"R  old.txt -> new.txt", {"new.txt", "R", true}},
        {"RM old.txt -> new.txt", {"new.txt", "M", true}},
        {"?? notes/", {"notes/", "?", false}},
        {"?? \"caf\\303\\251.txt\"", {"caf\xC3\xA9.txt", "?", false}},
        {"?? \"latin\\351.txt\"", {"\"latin\\351.txt\"", "?", false}}, // not UTF-8 once unquoted
        {" M \"with \\\"quote\\\" and\\ttab\"", {"with \"quote\" and\ttab", "M", false}},
        {"R  \"a -> \\303\\251\" -> \"b\\303\\251\"", {"b\xC3\xA9", "R", true}},
        // Only renames and copies carry an arrow: a name that holds one is kept whole.
        {"?? a -> b", {"a -> b", "?", false}},
        // Quoting that git does not write is not undone: the name stays as git gave it.
        {"?? \"a\\000b\"", {"\"a\\000b\"", "?", false}},
        {"?? \"a\\501b\"", {"\"a\\501b\"", "?", false}},
    };
    for (const auto& c : cases) {
        // The "## main" line comes first so that the case line is read as an entry and not as the
        // branch line.
        const StatusResult status = parseStatus(std::string("## main\n") + c.line + "\n");
        ASSERT_EQ(status.entries.size(), 1u) << c.line;
        EXPECT_EQ(status.entries[0], c.entry) << c.line;
    }
}

TEST(StatusParsing, SkipsShortAndEmptyLinesAndKeepsOrder) {
    const StatusResult status = parseStatus("## main\n\nM\n??\n?? \n M b\n\n?? a\n");
    ASSERT_EQ(status.entries.size(), 2u);
    EXPECT_EQ(status.entries[0].path, "b");
    EXPECT_EQ(status.entries[1].path, "a");
}

// No file name holds a NUL: a line that has one names no file of the tree.
TEST(StatusParsing, SkipsAPathHoldingARawNul) {
    // The s suffix builds a std::string that keeps the embedded NULs; a plain literal would end at
    // the first one.
    const StatusResult status = parseStatus("## main\n?? a\0b\n M \"c\0\"\n?? d\n"s);
    ASSERT_EQ(status.entries.size(), 1u);
    EXPECT_EQ(status.entries[0].path, "d");
    // Numstat applies the same rule: the line whose path holds a NUL is dropped.
    const auto counts = parseNumstat("1\t0\ta\0b\n2\t0\td\n"s);
    EXPECT_EQ(counts.size(), 1u);
    EXPECT_EQ(counts.count("d"), 1u);
}

TEST(NumstatParsing, ReadsCountsByPath) {
    // Binary files ("-") count as 0 and 0. A line with no path ("7\t") and an empty line are
    // skipped. A rename's "old => new" is kept whole as the key. That leaves a.txt, image.png, the
    // decoded café name and the rename: four keys.
    const auto counts = parseNumstat("3\t1\ta.txt\n"
                                     "-\t-\timage.png\n"
                                     "2\t0\t\"caf\\303\\251.txt\"\n"
                                     "1\t1\told.txt => new.txt\n"
                                     "7\t\n"
                                     "\n"
                                     "9\t9\ta.txt\n");
    EXPECT_EQ(counts.size(), 4u);
    EXPECT_EQ(counts.at("a.txt"), (LineCount{9, 9})); // a later line replaces an earlier one
    EXPECT_EQ(counts.at("image.png"), (LineCount{0, 0}));
    EXPECT_EQ(counts.at("caf\xC3\xA9.txt"), (LineCount{2, 0}));
    EXPECT_EQ(counts.count("old.txt => new.txt"), 1u);
}

// Three-digit octal escapes become raw bytes, and text that is not properly quoted passes through
// unchanged. A NUL, a value above 255, too few digits, an unknown escape or an escaped closing
// quote makes the whole name nullopt.
TEST(UnquotePath, DecodesGitCQuoting) {
    const struct {
        std::string quoted;
        std::optional<std::string> path; // nothing where git's own unquoting refuses the name
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"\"\\303\\251t\\303\\251\"", "\xC3\xA9t\xC3\xA9"},
        {"\"a\\\\b\"", "a\\b"},
        {"\"line\\nbreak\"", "line\nbreak"},
        {"\"\\001\\037\\177\\377\"", "\x01\x1F\x7F\xFF"},
        {"\"unterminated", "\"unterminated"},
        {"\"", "\""},
        {"\"a\\000b\"", std::nullopt}, // a NUL
        {"\"a\\400b\"", std::nullopt}, // past a byte, not wrapped around
        {"\"a\\777\"", std::nullopt},
        {"\"\\3\"", std::nullopt}, // too few octal digits
        {"\"\\38x\"", std::nullopt},
        {"\"\\q\"", std::nullopt},  // an escape git does not write
        {"\"ab\\\"", std::nullopt}, // the closing quote escaped
        {"a\0b"s, std::nullopt},
        {"\"a\0b\""s, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unquotePath(c.quoted), c.path) << c.quoted;
    }
}

TEST(PathSelection, PrefersTheRequestedChangeElseTheFirst) {
    const std::vector<protocol::GitFileChange> changes{{"a.txt", "M", 1, 0, false},
                                                       {"b.txt", "?", 0, 0, false}};
    // The requested path is kept only when it is in the list; an unknown or empty request falls
    // back to the first change, and an empty list gives nullopt whatever was asked for.
    EXPECT_EQ(selectedPath(std::string("b.txt"), changes), "b.txt");
    EXPECT_EQ(selectedPath(std::string("c.txt"), changes), "a.txt");
    EXPECT_EQ(selectedPath(std::string(""), changes), "a.txt");
    EXPECT_EQ(selectedPath(std::nullopt, changes), "a.txt");
    EXPECT_EQ(selectedPath(std::string("a.txt"), {}), std::nullopt);
}

TEST(SafeRelativePath, RefusesAbsoluteParentAndNul) {
    // "a..b" is refused along with "../x", so any ".." in the text is enough to refuse a path, not
    // only a ".." component.
    for (const std::string& bad :
         std::vector<std::string>{"", "/etc/passwd", "../x", "a/../b", "a..b", std::string("a\0b", 3)}) {
        EXPECT_FALSE(isSafeRelativePath(bad)) << bad;
    }
    // A lone ".", a trailing slash and a leading dot are all accepted.
    for (const char* good : {"a.txt", "dir/", ".", "sub/dir/file", ".hidden"}) {
        EXPECT_TRUE(isSafeRelativePath(good)) << good;
    }
}

} // namespace
} // namespace oriel::hub::GitInspector
