/*
 * Runs GitInspector's bounded runner and git wrapper against real child processes: the time limit
 * and how it ends a process and everything that process started, a program that cannot start,
 * literal pathspecs, and a status that leaves the index file untouched. Each helper spawns the run
 * as a coroutine on a fresh strand of the services context and blocks on it through await on the
 * hub strand.
 */
#include "git_test_repository.hpp"
#include "hub/git/git_runner.hpp"
#include "support/io_threads.hpp"
#include "support/process_state.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace oriel::hub::testing {
namespace {

namespace asio = boost::asio;
using GitInspector::GitRunResult;

class GitRunnerTest : public GitTest {
protected:
    GitRunResult runBounded(platform::ChildProcessSpec spec, std::chrono::steady_clock::duration limit) {
        auto strand = asio::make_strand(services());
        // The run's output is bounded by messageOutput.
        auto run = GitInspector::runBounded(std::move(spec), limit, GitInspector::messageOutput, blocking());
        return await(asio::co_spawn(strand, std::move(run), asio::use_awaitable));
    }

    GitRunResult runGit(std::vector<std::string> arguments, const std::filesystem::path& folder) {
        auto strand = asio::make_strand(services());
        auto run = GitInspector::runGit(std::move(arguments), folder.string(), blocking());
        return await(asio::co_spawn(strand, std::move(run), asio::use_awaitable));
    }
};

TEST_F(GitRunnerTest, EndsARunAtItsTimeLimit) {
    struct Case {
        const char* script;
        const char* output;
    };
    // The first script traps TERM, so "cleaned" can appear only if TERM arrives before any kill
    // and its output is still collected. The second ignores TERM and execs sleep, so only a kill
    // can end it, and nothing follows "started".
    const Case cases[] = {
        // Asked to end first, as git must be to remove its index lock.
        {"trap 'kill $!; echo cleaned; exit 1' TERM; echo started; sleep 30 & wait", "started\ncleaned\n"},
        // Killed when it does not end.
        {"trap '' TERM; echo started; exec sleep 30", "started\n"},
    };
    for (const auto& [script, output] : cases) {
        platform::ChildProcessSpec spec;
        spec.executable = "/bin/sh";
        spec.arguments = {"-c", script};
        spec.standardError = platform::ChildStream::pipe;
        const auto started = std::chrono::steady_clock::now();
        const GitRunResult run = runBounded(spec, std::chrono::seconds(1));
        // Twenty seconds sits far above the one-second limit; a run left to finish its 30-second
        // sleep fails the check.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20)) << script;
        EXPECT_EQ(run.status, -1) << script;
        EXPECT_EQ(run.output, output) << script;
        EXPECT_EQ(run.errorOutput, "Git n'a pas terminé en 1 s : la commande a été interrompue.") << script;
    }
}

// A slow filter or hook outlives git unless the time limit ends all that git started; git itself,
// asked first, removes the index lock it holds.
TEST_F(GitRunnerTest, ATimeLimitEndsWhatGitStartedAndLeavesNoLock) {
    struct Case {
        const char* name;
        std::vector<std::string> command;
    };
    const Case cases[] = {
        {"clean-filter", {"add", "-A"}},
        {"pre-commit-hook", {"commit", "-m", "change"}},
    };
    for (const auto& [name, command] : cases) {
        // The case name doubles as the repository folder, so each case gets a fresh repository.
        const auto repository = makeRepository(name, {{"a.slow", "a\n"}});
        testsupport::writeFile(repository / "a.slow", "b\n");
        std::filesystem::path script;
        // The clean filter maps *.slow to a script in home, outside the repository. For the hook
        // case the change is staged first, so that commit has something to commit and runs
        // pre-commit.
        if (command.front() == "add") {
            script = home() / "slow-filter";
            testsupport::writeFile(repository / ".gitattributes", "*.slow filter=slow\n");
            git(repository, {"config", "filter.slow.clean", script.string()});
        } else {
            script = repository / ".git" / "hooks" / "pre-commit";
            git(repository, {"add", "-A"});
        }
        // Both cases install the same fixture script; the test then expects three process ids in
        // "<script>.pids".
        std::filesystem::copy_file(std::filesystem::path(ORIEL_FIXTURES_DIR) / "slow_git_helper.sh", script);
        platform::ChildProcessSpec spec;
        spec.executable = GitInspector::gitExecutable;
        spec.arguments = command;
        spec.workingDirectory = repository.string();
        spec.standardError = platform::ChildStream::pipe;
        const GitRunResult run = runBounded(spec, std::chrono::seconds(3));

        EXPECT_EQ(run.status, -1) << name;
        EXPECT_EQ(run.errorOutput, "Git n'a pas terminé en 3 s : la commande a été interrompue.") << name;
        const auto started = testsupport::readPids(script.string() + ".pids");
        EXPECT_EQ(started.size(), 3u) << name;
        // Processes end asynchronously after the kill, so this polls until none of the recorded
        // ids runs any more.
        EXPECT_TRUE(testsupport::eventually([&] {
            return std::none_of(started.begin(), started.end(), testsupport::processRuns);
        })) << name;
        EXPECT_FALSE(std::filesystem::exists(repository / ".git" / "index.lock")) << name;
    }
}

TEST_F(GitRunnerTest, ReportsAProgramThatCannotStart) {
    platform::ChildProcessSpec spec;
    // The executable does not exist, so the status is -1 and errorOutput carries the system's
    // error text.
    spec.executable = (home() / "no-such-git").string();
    const GitRunResult run = runBounded(spec, std::chrono::seconds(5));
    EXPECT_EQ(run.status, -1);
    EXPECT_NE(run.errorOutput.find("No such file or directory"), std::string::npos) << run.errorOutput;
}

TEST_F(GitRunnerTest, TakesPathsLiterally) {
    const auto repository = makeRepository("repo", {{"a.txt", "a\n"}});
    // "*.txt" exists as a literal file next to an untracked b.txt; only the file called "*.txt"
    // may be listed.
    testsupport::writeFile(repository / "*.txt", "star\n");
    testsupport::writeFile(repository / "b.txt", "b\n");
    const GitRunResult listed = runGit({"status", "--porcelain=v1", "--", "*.txt"}, repository);
    EXPECT_EQ(listed.status, 0);
    // A glob given as a path names only the file called so.
    EXPECT_EQ(listed.output, "?? *.txt\n");
}

TEST_F(GitRunnerTest, StatusLeavesTheIndexToTheCommandsThatChangeIt) {
    // A snapshot's status may run while another request's commit stages files: it must not take the
    // index lock to refresh stale file times.
    const auto repository = makeRepository("repo", {{"a.txt", "a\n"}});
    // Moving a.txt's time an hour forward leaves its index entry stale. A status that refreshed
    // the index would rewrite .git/index, and comparing its bytes before and after catches that.
    std::filesystem::last_write_time(
        repository / "a.txt", std::filesystem::last_write_time(repository / "a.txt") + std::chrono::hours(1));
    const std::string index = testsupport::readFile(repository / ".git/index");
    const GitRunResult status = runGit({"status", "--porcelain=v1", "-b"}, repository);
    EXPECT_EQ(status.output, "## main\n");
    EXPECT_EQ(testsupport::readFile(repository / ".git/index"), index);
}

} // namespace
} // namespace oriel::hub::testing
