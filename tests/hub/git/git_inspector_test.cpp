/*
 * Runs GitInspector's diff snapshot, revert and commit against real repositories built in the
 * fixture's home, and awaits each result on the fixture's services with a blocking executor passed
 * alongside. The fixture wraps the three calls with the fixed session id "s1" and adds helpers
 * that find one file change and build numbered lines. WatchingExecutor wraps the blocking pool's
 * executor so that a test can tell whether a watched path disappeared while one of its jobs ran.
 */
#include "git_test_repository.hpp"
#include "hub/git/git_file_diff.hpp"
#include "hub/git/git_inspector.hpp"
#include "platform/unicode_text.hpp"
#include "support/io_threads.hpp"

#include <algorithm>
#include <atomic>
#include <memory>

#include <boost/asio/execution.hpp>
#include <boost/asio/post.hpp>

namespace oriel::hub::testing {
namespace {

namespace fs = std::filesystem;
using protocol::GitActionResult;
using protocol::GitDiffSnapshot;
using protocol::GitFileChange;

// An executor for blocking work that notes whether a path vanished while one of its jobs ran. The
// operation that awaits a job does nothing else meanwhile, so such a job did the deletion itself.
class WatchingExecutor {
public:
    // The test and every wrapped job share it through a shared_ptr, so it outlives jobs that
    // finish after the awaited operation resumes. The flag is atomic because jobs set it on pool
    // threads while the test reads it.
    struct Watch {
        explicit Watch(fs::path watched)
            : path(std::move(watched)) {}
        const fs::path path;
        std::atomic<bool> vanishedInAJob = false;
    };

    WatchingExecutor(boost::asio::thread_pool::executor_type inner, std::shared_ptr<Watch> watch)
        : inner_(inner)
        , watch_(std::move(watch)) {}

    // The context and blocking queries and require let this type be passed where the pool's
    // executor goes, as the revert test below does.
    boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
        return inner_.context();
    }
    static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
        // This reports never-blocking, which matches execute: post queues the job instead of
        // running it inline.
        return boost::asio::execution::blocking.never;
    }
    WatchingExecutor require(boost::asio::execution::blocking_t::never_t) const { return *this; }

    template <class Function>
    void execute(Function function) const {
        // Existence is checked before and after the function runs. Only a path that existed and
        // then did not sets the flag, so a path already gone when the job starts never counts.
        boost::asio::post(inner_, [function = std::move(function), watch = watch_]() mutable {
            const bool before = fs::exists(watch->path);
            function();
            if (before && !fs::exists(watch->path)) {
                watch->vanishedInAJob = true;
            }
        });
    }

    // Defaulted, so two wrappers are equal only when their inner executors are equal and they
    // share the same watch object.
    bool operator==(const WatchingExecutor&) const noexcept = default;

private:
    boost::asio::thread_pool::executor_type inner_;
    std::shared_ptr<Watch> watch_;
};

class GitInspectorTest : public GitTest {
protected:
    // Each wrapper runs its operation to completion through await, with session id s1 and the
    // fixture's blocking executor. By default no file is selected.
    GitDiffSnapshot snapshot(const std::string& cwd, std::optional<std::string> selected = std::nullopt) {
        return await(GitInspector::diffSnapshot(services(), blocking(), "s1", cwd, std::move(selected)));
    }
    GitActionResult revert(const std::string& cwd, const std::string& path) {
        return await(GitInspector::revert(services(), blocking(), "s1", cwd, path));
    }
    GitActionResult commit(const std::string& cwd, const std::string& message, bool push) {
        return await(GitInspector::commit(services(), blocking(), "s1", cwd, message, push));
    }

    // Returns a pointer into snapshot.files, valid only while that snapshot lives, or null when no
    // file has exactly that path.
    static const GitFileChange* change(const GitDiffSnapshot& snapshot, const std::string& path) {
        const auto found = std::find_if(snapshot.files.begin(), snapshot.files.end(),
                                        [&](const GitFileChange& file) { return file.path == path; });
        return found == snapshot.files.end() ? nullptr : &*found;
    }

    static std::string lines(int count, const std::string& prefix = "line ") {
        std::string text;
        for (int i = 1; i <= count; ++i) {
            text += prefix + std::to_string(i) + "\n";
        }
        return text;
    }
};

TEST_F(GitInspectorTest, AFolderOutsideAnyTreeIsNoRepository) {
    fs::create_directories(home() / "plain");
    testsupport::writeFile(home() / "file.txt", "x");
    // The cases are a plain folder, a missing one, a regular file, the empty string and the root.
    // Each must echo cwd unchanged, select nothing even though a.txt was asked for, and still
    // stamp capturedAt later than the zero timestamp.
    for (const std::string& cwd : {(home() / "plain").string(), (home() / "missing").string(),
                                   (home() / "file.txt").string(), std::string(), std::string("/")}) {
        const GitDiffSnapshot result = snapshot(cwd, std::string("a.txt"));
        EXPECT_FALSE(result.isGitRepo) << cwd;
        EXPECT_EQ(result.cwd, cwd);
        EXPECT_EQ(result.branch, "");
        EXPECT_TRUE(result.files.empty());
        EXPECT_EQ(result.selectedFilePath, std::nullopt);
        EXPECT_EQ(result.unifiedDiff, "");
        EXPECT_GT(result.capturedAt, platform::Timestamp{});
    }
}

// Checked up to the NUL, the path would name the repository while git is handed it whole.
TEST_F(GitInspectorTest, APathHoldingNulIsNoRepository) {
    makeRepository("repo", {{"a.txt", "a\n"}});
    // The length 3 is needed because a string literal alone would stop at the NUL. The NUL, slash
    // and x are appended to the repository path.
    EXPECT_FALSE(snapshot((home() / "repo").string() + std::string("\0/x", 3)).isGitRepo);
}

TEST_F(GitInspectorTest, ListsEveryKindOfChangeWithSummedLineCounts) {
    // Five committed files, each then changed in its own way, plus one file never added, give one
    // entry per kind of change.
    const auto repository = makeRepository("repo", {{"modified.txt", lines(5)},
                                                    {"staged.txt", lines(5)},
                                                    {"both.txt", lines(5)},
                                                    {"old-name.txt", lines(5)},
                                                    {"caf\xC3\xA9.txt", "un\n"}});
    testsupport::writeFile(repository / "modified.txt", lines(5) + "added\n");
    testsupport::writeFile(repository / "staged.txt", lines(3));
    git(repository, {"add", "staged.txt"});
    testsupport::writeFile(repository / "both.txt", lines(5) + "staged\n");
    git(repository, {"add", "both.txt"});
    testsupport::writeFile(repository / "both.txt", lines(4) + "staged\nunstaged\n");
    // git mv stages the rename itself, so new-name.txt is expected with status R and no line
    // counts.
    git(repository, {"mv", "old-name.txt", "new-name.txt"});
    testsupport::writeFile(repository / "caf\xC3\xA9.txt", "deux\n");
    testsupport::writeFile(repository / "untracked.txt", "new\n");

    const GitDiffSnapshot result = snapshot(repository.string(), std::string("caf\xC3\xA9.txt"));
    ASSERT_TRUE(result.isGitRepo);
    EXPECT_EQ(result.sessionId, "s1");
    EXPECT_EQ(result.branch, "main");
    EXPECT_EQ(result.ahead, 0);
    EXPECT_EQ(result.behind, 0);
    // As the cases show, each expected change reads path, status letter, added lines, deleted
    // lines and whether anything is staged: staged.txt, cut from five lines to three, gives 0
    // added and 2 deleted.
    const struct {
        const char* path;
        GitFileChange expected;
    } cases[] = {
        {"modified.txt", {"modified.txt", "M", 1, 0, false}},
        {"staged.txt", {"staged.txt", "M", 0, 2, true}},
        // One line added in the index, then line 5 replaced in the tree: +1, and +1 -1.
        {"both.txt", {"both.txt", "M", 2, 1, true}},
        {"new-name.txt", {"new-name.txt", "R", 0, 0, true}},
        {"caf\xC3\xA9.txt", {"caf\xC3\xA9.txt", "M", 1, 1, false}},
        {"untracked.txt", {"untracked.txt", "?", 0, 0, false}},
    };
    // The size check ensures nothing else is listed, such as the renamed file's old name or a
    // second entry for both.txt.
    EXPECT_EQ(result.files.size(), std::size(cases));
    for (const auto& c : cases) {
        const GitFileChange* found = change(result, c.path);
        ASSERT_NE(found, nullptr) << c.path;
        EXPECT_EQ(*found, c.expected) << c.path;
    }
    // A name that git quotes is found, selected and diffed under its own name.
    EXPECT_EQ(result.selectedFilePath, "caf\xC3\xA9.txt");
    EXPECT_NE(result.unifiedDiff.find("-un\n+deux"), std::string::npos) << result.unifiedDiff;
}

TEST_F(GitInspectorTest, SelectsTheFirstChangeWhenTheRequestedPathDidNotChange) {
    const auto repository = makeRepository("repo", {{"a.txt", "a\n"}, {"b.txt", "b\n"}});
    // With a clean tree no file has changed, so nothing is selected even though a.txt was asked
    // for.
    EXPECT_EQ(snapshot(repository.string(), std::string("a.txt")).selectedFilePath, std::nullopt);

    testsupport::writeFile(repository / "b.txt", "bb\n");
    const GitDiffSnapshot result = snapshot(repository.string(), std::string("a.txt"));
    // a.txt did not change, so the first change, b.txt, is selected in its place.
    EXPECT_EQ(result.selectedFilePath, "b.txt");
    EXPECT_NE(result.unifiedDiff.find("+bb"), std::string::npos);
    // A staged change that the tree no longer shows is still diffed (against HEAD).
    git(repository, {"add", "b.txt"});
    EXPECT_NE(snapshot(repository.string(), std::string("b.txt")).unifiedDiff.find("+bb"), std::string::npos);
}

TEST_F(GitInspectorTest, ASubfolderSessionSeesPathsFromTheTreeTop) {
    // The session starts in app/, but every path below, for the snapshot and for revert alike, is
    // relative to the repository top.
    const auto repository = makeRepository("repo", {{"top.txt", "top\n"}, {"app/inner.txt", "inner\n"}});
    testsupport::writeFile(repository / "top.txt", "changed\n");
    testsupport::writeFile(repository / "app/new.txt", "fresh\n");
    const std::string cwd = (repository / "app").string();

    const GitDiffSnapshot result = snapshot(cwd, std::string("top.txt"));
    EXPECT_EQ(result.cwd, cwd);
    ASSERT_NE(change(result, "top.txt"), nullptr);
    ASSERT_NE(change(result, "app/new.txt"), nullptr);
    EXPECT_NE(result.unifiedDiff.find("+changed"), std::string::npos);
    EXPECT_NE(snapshot(cwd, std::string("app/new.txt")).unifiedDiff.find("+fresh"), std::string::npos);

    // The same paths come back for a revert.
    EXPECT_TRUE(revert(cwd, "top.txt").success);
    EXPECT_EQ(testsupport::readFile(repository / "top.txt"), "top\n");
    EXPECT_TRUE(revert(cwd, "app/new.txt").success);
    EXPECT_FALSE(fs::exists(repository / "app/new.txt"));
}

TEST_F(GitInspectorTest, ExpandsATildeInTheFolder) {
    makeRepository("repo", {{"a.txt", "a\n"}});
    // ~ must resolve to the fixture's home, and cwd comes back as the expanded path rather than as
    // given.
    const GitDiffSnapshot result = snapshot("~/repo");
    EXPECT_TRUE(result.isGitRepo);
    EXPECT_EQ(result.cwd, (home() / "repo").string());
}

TEST_F(GitInspectorTest, ANewRepositoryReadsItsBranchLineAsTheGitOutputHasIt) {
    fs::create_directories(home() / "fresh");
    git(home() / "fresh", {"init", "-q"});
    testsupport::writeFile(home() / "fresh/a.txt", "a\n");
    const GitDiffSnapshot result = snapshot((home() / "fresh").string());
    EXPECT_TRUE(result.isGitRepo);
    EXPECT_EQ(result.branch, "No"); // "## No commits yet on main"
    ASSERT_EQ(result.files.size(), 1u);
    // The one untracked file is diffed against /dev/null with a single hunk header, the same form
    // the long.txt test below expects.
    EXPECT_EQ(result.unifiedDiff, "--- /dev/null\n+++ b/a.txt\n@@ -0,0 +1 @@\n+a\n+");
}

TEST_F(GitInspectorTest, AnUntrackedFileShowsItsFirst200Lines) {
    const auto repository = makeRepository("repo", {{"a.txt", "a\n"}});
    // The file has 250 lines, but only the first 200 are expected in the diff.
    testsupport::writeFile(repository / "long.txt", lines(250));
    const std::string diff = snapshot(repository.string(), std::string("long.txt")).unifiedDiff;
    ASSERT_TRUE(diff.starts_with("--- /dev/null\n+++ b/long.txt\n@@ -0,0 +1 @@\n+line 1\n"))
        << diff.substr(0, 80);
    EXPECT_TRUE(diff.ends_with("\n+line 200"));
    // There are three header lines, plus 199 newlines between the 200 shown lines, because the
    // last line carries no newline, as ends_with above also requires.
    EXPECT_EQ(std::count(diff.begin(), diff.end(), '\n'), 3 + 199);

    // A file holding NUL bytes is shown as a note that names it, not as text.
    testsupport::writeFile(repository / "data.bin", std::string("\x89PNG\0\0\x01", 7));
    EXPECT_EQ(snapshot(repository.string(), std::string("data.bin")).unifiedDiff,
              "(Fichier binaire ou illisible : data.bin)");
    // latin1.txt must get the same note as the binary file.
    testsupport::writeFile(repository / "latin1.txt", "caf\xE9\n");
    EXPECT_EQ(snapshot(repository.string(), std::string("latin1.txt")).unifiedDiff,
              "(Fichier binaire ou illisible : latin1.txt)");
}

TEST_F(GitInspectorTest, AnUntrackedLinkOutOfTheTreeIsNotRead) {
    const auto repository = makeRepository("repo", {{"a.txt", "a\n"}});
    testsupport::writeFile(home() / "secret.txt", "secret\n");
    // The link sits inside the tree but points to a file outside it, and that file's content must
    // not appear in the diff.
    fs::create_symlink(home() / "secret.txt", repository / "link.txt");
    const std::string diff = snapshot(repository.string(), std::string("link.txt")).unifiedDiff;
    EXPECT_EQ(diff.find("secret"), std::string::npos) << diff;
}

TEST_F(GitInspectorTest, CutsATrackedDiffAt40000CharactersAndSaysSo) {
    const auto repository = makeRepository("repo", {{"big.txt", "start\n"}});
    // 6000 long lines make the diff far longer than 40000 characters.
    testsupport::writeFile(repository / "big.txt", lines(6000, "une ligne assez longue numéro "));
    const std::string diff = snapshot(repository.string()).unifiedDiff;
    // The expected text is the diff's first 40000 characters, cut on grapheme boundaries. A
    // newline is added when that prefix does not end in one, and the cut marker follows.
    std::string kept = platform::graphemePrefix(diff, 40000);
    if (!kept.ends_with('\n')) {
        kept += '\n';
    }
    EXPECT_EQ(diff, kept + GitInspector::cutDiffMarker);
}

TEST_F(GitInspectorTest, RevertsOnlyTheOnePathAskedFor) {
    const auto repository =
        makeRepository("repo", {{"tracked.txt", "original\n"}, {"keep/kept.txt", "kept\n"}});
    fs::create_directories(home() / "outside");
    testsupport::writeFile(home() / "outside/victim.txt", "victim\n");
    // A directory link inside the tree points outside it, so that paths through it can be shown to
    // be refused.
    fs::create_directory_symlink(home() / "outside", repository / "linked");

    struct Case {
        const char* path;
        bool success;
        const char* message;
    };
    // Every refusal gets the same message: the empty path, the tree top itself, an absolute path,
    // any parent step (even one that stays inside the tree) and a path through the linked folder.
    const Case refusals[] = {
        {"", false, "Chemin Git invalide."},
        {".", false, "Chemin Git invalide."},
        {"./", false, "Chemin Git invalide."},
        {"/etc/hosts", false, "Chemin Git invalide."},
        {"../outside/victim.txt", false, "Chemin Git invalide."},
        {"keep/../tracked.txt", false, "Chemin Git invalide."},
        {"linked/victim.txt", false, "Chemin Git invalide."},
    };
    for (const auto& c : refusals) {
        const GitActionResult result = revert(repository.string(), c.path);
        EXPECT_EQ(result, (GitActionResult{"s1", "revert", c.success, c.message})) << c.path;
    }
    // Nothing that was refused was touched, inside or outside the tree.
    EXPECT_TRUE(fs::exists(home() / "outside/victim.txt"));
    EXPECT_TRUE(fs::exists(repository / "keep/kept.txt"));

    testsupport::writeFile(repository / "tracked.txt", "edited\n");
    testsupport::writeFile(repository / "new.txt", "new\n");
    testsupport::writeFile(repository / "drafts/one.txt", "1\n");
    testsupport::writeFile(repository / "drafts/deep/two.txt", "2\n");
    // A file literally named *.txt is created, so that a revert by that exact name can be checked.
    testsupport::writeFile(repository / "*.txt", "star\n");
    testsupport::writeFile(repository / "notes/todo.txt", "todo\n");
    // drafts holds only untracked files, so the whole folder goes, nested folder included, and
    // notes/ is passed with its trailing slash.
    const Case reverts[] = {
        {"tracked.txt", true, "Modifications annulées : tracked.txt"},
        {"new.txt", true, "Fichier non suivi supprimé : new.txt"},
        {"drafts", true, "Fichier non suivi supprimé : drafts"},
        {"notes/", true, "Fichier non suivi supprimé : notes/"}, // as git lists a folder
        {"*.txt", true, "Fichier non suivi supprimé : *.txt"},
    };
    for (const auto& c : reverts) {
        EXPECT_EQ(revert(repository.string(), c.path),
                  (GitActionResult{"s1", "revert", c.success, c.message}))
            << c.path;
    }
    EXPECT_EQ(testsupport::readFile(repository / "tracked.txt"), "original\n");
    EXPECT_FALSE(fs::exists(repository / "new.txt"));
    EXPECT_FALSE(fs::exists(repository / "drafts"));
    EXPECT_FALSE(fs::exists(repository / "notes"));
    EXPECT_FALSE(fs::exists(repository / "*.txt"));
    EXPECT_TRUE(fs::exists(home() / "outside/victim.txt"));
}

// Deleting a large folder would hold a thread of the services for as long.
TEST_F(GitInspectorTest, RevertDeletesAnUntrackedFolderOnTheBlockingExecutor) {
    const auto repository = makeRepository("repo", {{"a.txt", "a\n"}});
    // 200 files spread over ten subfolders of build, index % 10 choosing the folder, so 0.o, 10.o
    // and so on go to build/0.
    for (int index = 0; index < 200; ++index) {
        testsupport::writeFile(
            repository / "build" / std::to_string(index % 10) / (std::to_string(index) + ".o"), "x");
    }
    // The watch is on build itself, so the flag shows that the folder vanished inside a job of the
    // wrapped blocking executor.
    const auto watch = std::make_shared<WatchingExecutor::Watch>(repository / "build");
    const GitActionResult result = await(GitInspector::revert(services(), WatchingExecutor(blocking(), watch),
                                                              "s1", repository.string(), "build"));
    EXPECT_EQ(result, (GitActionResult{"s1", "revert", true, "Fichier non suivi supprimé : build"}));
    EXPECT_FALSE(fs::exists(repository / "build"));
    // The job tells it once the deletion has returned, which may be after the revert has resumed here.
    EXPECT_TRUE(testsupport::eventually([&watch] { return watch->vanishedInAJob.load(); }));
}

TEST_F(GitInspectorTest, RevertDeletesNothingWhenTheStatusListsMoreThanThePath) {
    // mixed holds a tracked file as well as two untracked ones, and reverting the whole folder
    // must be refused with every file kept.
    const auto repository = makeRepository("repo", {{"mixed/tracked.txt", "t\n"}});
    testsupport::writeFile(repository / "mixed/a-new.txt", "n\n");
    testsupport::writeFile(repository / "mixed/b-new.txt", "n\n");
    const GitActionResult result = revert(repository.string(), "mixed");
    EXPECT_EQ(result.message, "Chemin Git invalide.");
    EXPECT_TRUE(fs::exists(repository / "mixed/tracked.txt"));
    EXPECT_TRUE(fs::exists(repository / "mixed/a-new.txt"));
}

TEST_F(GitInspectorTest, RevertReportsWhatGitSaysWhenItCannotRestore) {
    const auto repository = makeRepository("repo", {{"a.txt", "a\n"}});
    // The file is in the index but was never committed. The failure message must come from git and
    // name the file, not start with the generic prefix.
    testsupport::writeFile(repository / "staged-new.txt", "n\n");
    git(repository, {"add", "staged-new.txt"});
    const GitActionResult result = revert(repository.string(), "staged-new.txt");
    EXPECT_FALSE(result.success);
    EXPECT_NE(result.message.find("staged-new.txt"), std::string::npos) << result.message;
    EXPECT_FALSE(result.message.starts_with("Impossible d'annuler")) << result.message;

    // A folder that does not exist gets the same refusal as a bad path.
    EXPECT_EQ(revert((home() / "nowhere").string(), "a.txt").message, "Chemin Git invalide.");
}

TEST_F(GitInspectorTest, CommitsEverythingWithATrimmedMessage) {
    const auto repository = makeRepository("repo", {{"a.txt", "a\n"}});
    fs::create_directories(home() / "plain");
    // A folder outside any repository fails even with push requested, and the action reported
    // stays commit.
    EXPECT_EQ(commit((home() / "plain").string(), "x", true),
              (GitActionResult{"s1", "commit", false, "Ce dossier n'est pas un dépôt Git."}));
    // A message made only of whitespace counts as empty.
    EXPECT_EQ(commit(repository.string(), " \n\t ", false),
              (GitActionResult{"s1", "commit", false, "Le message de commit est vide."}));

    testsupport::writeFile(repository / "a.txt", "changed\n");
    testsupport::writeFile(repository / "sub/new.txt", "new\n");
    // Committing from the sub folder still takes the change at the top and the new untracked file,
    // so status is clean afterwards. The message loses its surrounding spaces and newline.
    EXPECT_EQ(commit((repository / "sub").string(), "  Second commit \n", false),
              (GitActionResult{"s1", "commit", true, "Commit créé avec succès !"}));
    EXPECT_EQ(git(repository, {"log", "-1", "--format=%s"}), "Second commit\n");
    EXPECT_EQ(git(repository, {"status", "--porcelain"}), "");

    // Nothing to commit: git says so on its standard output.
    const GitActionResult nothing = commit(repository.string(), "again", false);
    EXPECT_FALSE(nothing.success);
    EXPECT_NE(nothing.message.find("nothing to commit"), std::string::npos) << nothing.message;
}

TEST_F(GitInspectorTest, PushesToTheUpstreamAndReportsARefusal) {
    const auto upstream = home() / "upstream.git";
    fs::create_directories(upstream);
    git(upstream, {"init", "-q", "--bare"});
    const auto repository = makeRepository("repo", {{"a.txt", "a\n"}});
    git(repository, {"remote", "add", "origin", upstream.string()});
    // -u makes origin/main the upstream, which gives ahead something to count against and push a
    // target.
    git(repository, {"push", "-q", "-u", "origin", "main"});

    testsupport::writeFile(repository / "a.txt", "ahead\n");
    // A commit without push leaves the branch one commit ahead of its upstream.
    EXPECT_EQ(commit(repository.string(), "local", false).success, true);
    EXPECT_EQ(snapshot(repository.string()).ahead, 1);
    testsupport::writeFile(repository / "b.txt", "b\n");
    // With push requested and accepted, the action reported is push, and the upstream's last
    // commit is the one just made.
    EXPECT_EQ(commit(repository.string(), "pushed", true),
              (GitActionResult{"s1", "push", true, "Commit et push réussis !"}));
    EXPECT_EQ(git(upstream, {"log", "-1", "--format=%s", "main"}), "pushed\n");

    // Someone else pushes first: ours is refused, the local commit stays.
    const auto other = home() / "other";
    // A second clone pushes a commit first, so the next push from repository is not a fast-forward
    // and git rejects it.
    git(home(), {"clone", "-q", upstream.string(), other.string()});
    testsupport::writeFile(other / "c.txt", "theirs\n");
    git(other, {"add", "-A"});
    git(other, {"commit", "-q", "-m", "theirs"});
    git(other, {"push", "-q"});
    testsupport::writeFile(repository / "d.txt", "ours\n");
    const GitActionResult refused = commit(repository.string(), "ours", true);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.action, "push");
    // The commit itself succeeded and is kept, so the message says so before quoting git's
    // refusal.
    EXPECT_TRUE(refused.message.starts_with("Commit créé, mais push échoué : ")) << refused.message;
    EXPECT_NE(refused.message.find("rejected"), std::string::npos) << refused.message;
    EXPECT_EQ(git(repository, {"log", "-1", "--format=%s"}), "ours\n");
}

} // namespace
} // namespace oriel::hub::testing
