// Git's outputs are read only as far as they are kept, however much git has to say.

#include "git_test_repository.hpp"
#include "hub/git/git_file_diff.hpp"
#include "hub/git/git_inspector.hpp"
#include "hub/git/git_runner.hpp"
#include "platform/json_text.hpp"

#include <fstream>
#include <set>
#include <string>

namespace oriel::hub::testing {
namespace {

namespace fs = std::filesystem;

// The services on one thread, as the application runs them.
class GitOutputBoundsTest : public GitTest {
protected:
    GitOutputBoundsTest()
        : GitTest(1) {}

    protocol::GitDiffSnapshot snapshot(const fs::path& folder) {
        return await(GitInspector::diffSnapshot(services(), blocking(), "s1", folder.string(), std::nullopt));
    }
};

// How many runs of a git command with these first arguments started, and how many came to their own
// end, as git's own trace tells: a git that is killed records no exit.
struct Runs {
    int started = 0;
    int ended = 0;
};

Runs tracedRuns(const fs::path& trace, const std::vector<std::string>& command) {
    std::set<std::string> sids;
    Runs runs;
    std::ifstream file(trace);
    for (std::string line; std::getline(file, line);) {
        const auto event = platform::parseJson(line);
        if (!event || !event->is_object()) {
            continue;
        }
        const auto& object = event->get_object();
        const auto kind = platform::stringMember(object, "event");
        const auto sid = platform::stringMember(object, "sid");
        if (!sid) {
            continue;
        }
        if (kind == "start" && object.contains("argv")) {
            const auto& argv = object.at("argv").as_array();
            bool matches = argv.size() > command.size();
            for (std::size_t i = 0; matches && i < command.size(); ++i) {
                matches = argv[i + 1].is_string() && argv[i + 1].as_string() == command[i];
            }
            if (matches && sids.insert(std::string(*sid)).second) {
                ++runs.started;
            }
        } else if (kind == "exit" && sids.contains(std::string(*sid))) {
            ++runs.ended;
        }
    }
    return runs;
}

TEST_F(GitOutputBoundsTest, AHugeDiffIsReadOnlyAsFarAsItIsKept) {
    // A million and a half changed lines: tens of megabytes of diff.
    std::string before, after;
    for (int line = 1; line <= 1'500'000; ++line) {
        before += std::to_string(line) + '\n';
        after += std::to_string(line) + "x\n";
    }
    const auto repository = makeRepository("repo", {{"big.txt", before}});
    testsupport::writeFile(repository / "big.txt", after);
    const auto trace = home() / "trace.json";
    testsupport::ScopedEnv tracing("GIT_TRACE2_EVENT", trace.string());

    const std::string diff = snapshot(repository).unifiedDiff;

    ASSERT_TRUE(diff.starts_with("diff --git a/big.txt b/big.txt\n")) << diff.substr(0, 100);
    EXPECT_NE(diff.find("\n-1\n-2\n-3\n"), std::string::npos);
    const std::string ending = std::string("\n") + GitInspector::cutDiffMarker;
    ASSERT_TRUE(diff.ends_with(ending)) << diff.substr(diff.size() - 100);
    const std::size_t kept = diff.size() - ending.size();
    EXPECT_TRUE(kept == 40000 || (kept == 39999 && diff[kept - 1] == '\n')) << kept;
    // Git was ended once that much was read: it never wrote the rest.
    const Runs runs = tracedRuns(trace, {"diff", "HEAD"});
    EXPECT_EQ(runs.started, 1);
    EXPECT_EQ(runs.ended, 0);
}

TEST_F(GitOutputBoundsTest, AListingTooLongForTheSnapshotIsSaidSo) {
    const auto repository = makeRepository("repo", {{"a.txt", "a\n"}});
    // Past 4 MB of status lines.
    for (int file = 0; file < 22'000; ++file) {
        std::ofstream(repository / (std::to_string(file) + std::string(190, 'n')));
    }
    const auto result = snapshot(repository);
    EXPECT_TRUE(result.isGitRepo);
    EXPECT_EQ(result.branch, "main");
    EXPECT_TRUE(result.files.empty());
    EXPECT_EQ(result.selectedFilePath, std::nullopt);
    EXPECT_EQ(result.unifiedDiff,
              "(Trop de fichiers modifiés pour les afficher : la liste de Git dépasse 4 Mo.)");
}

TEST_F(GitOutputBoundsTest, AMessageOfGitIsCutAndMarked) {
    const auto repository = makeRepository("repo", {{"a.txt", "a\n"}});
    testsupport::writeFile(repository / ".git/hooks/pre-commit",
                           "#!/bin/sh\nhead -c 1000000 /dev/zero | tr '\\0' x >&2\nexit 1\n");
    fs::permissions(repository / ".git/hooks/pre-commit", fs::perms::owner_all);
    testsupport::writeFile(repository / "a.txt", "b\n");
    const auto result =
        await(GitInspector::commit(services(), blocking(), "s1", repository.string(), "change", false));
    EXPECT_FALSE(result.success);
    // Not printed when it differs: a megabyte of it would bury the rest.
    const std::string expected =
        std::string(GitInspector::messageOutput.maxBytes, 'x') + GitInspector::cutMessageMarker;
    EXPECT_TRUE(result.message == expected) << result.message.size() << " bytes";
}

} // namespace
} // namespace oriel::hub::testing
