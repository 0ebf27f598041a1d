/*
 * Answers a session's git requests (a snapshot of changes, a revert, a commit with an optional
 * push) by running git through `runGit` in the top folder of the working tree. Each public
 * function builds its `...OnStrand` coroutine and hands it to `offCaller`, so the caller's
 * cancellation never stops a started run. Each operation first finds the tree's top with
 * `workingTreeTop` and gives up when there is none. Git's outputs are parsed, and files checked or
 * removed, on `blockingExecutor`, between the git runs.
 */
#include "hub/git/git_inspector.hpp"

#include "hub/git/git_file_diff.hpp"
#include "hub/git/git_output_parsing.hpp"
#include "hub/git/git_runner.hpp"
#include "hub/git/untracked_removal.hpp"
#include "platform/paths.hpp"
#include "platform/shielded_spawn.hpp"
#include "platform/unicode_text.hpp"

#include <utility>
#include <vector>

#include <boost/asio/strand.hpp>

namespace oriel::hub::GitInspector {
namespace {

namespace asio = boost::asio;

constexpr const char* invalidPathMessage = "Chemin Git invalide.";
constexpr const char* tooManyChangesMessage =
    "(Trop de fichiers modifiés pour les afficher : la liste de Git dépasse 4 Mo.)";

// Runs an operation on a strand of its own on `executor` and awaits it. The caller's cancellation does
// not reach it: a started git run always goes to its end (or its time limit).
template <class T>
asio::awaitable<T> offCaller(asio::any_io_executor executor, asio::awaitable<T> operation) {
    co_return co_await platform::spawnShielded(asio::make_strand(executor), std::move(operation));
}

// Splits on '\n' and drops empty lines, so "true\n/repo\n" gives {"true", "/repo"} and "a\n\nb"
// gives {"a", "b"}; the views point into `text`, which must outlive them.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> found;
    std::size_t start = 0;
    while (start < text.size()) {
        // `find` gives npos on the last line; clamping to the size makes `end + 1` end the loop.
        const auto end = std::min(text.find('\n', start), text.size());
        if (end > start) {
            found.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return found;
}

// The top folder of the working tree that holds `folder`, or nothing when it lies in none.
asio::awaitable<std::optional<std::string>> workingTreeTop(std::string folder,
                                                           asio::any_io_executor blockingExecutor) {
    // An empty folder or "/" gives nothing without starting git.
    if (folder.empty() || folder == "/") {
        co_return std::nullopt;
    }
    // A folder that is not an existing directory gives nothing before any git process is made for
    // it.
    auto checking =
        platform::runBlocking(blockingExecutor, [folder] { return platform::isDirectory(folder); });
    if (!co_await std::move(checking)) {
        co_return std::nullopt;
    }
    // Both answers come from one run: the first line says whether the folder is in a working tree,
    // the second is its top, so "true\n/home/u/repo\n" gives "/home/u/repo"; a failing status,
    // fewer than two lines or a first line other than "true" gives nothing.
    std::vector<std::string> arguments{"rev-parse", "--is-inside-work-tree", "--show-toplevel"};
    const GitRunResult run = co_await runGit(std::move(arguments), folder, blockingExecutor);
    const auto answer = lines(run.output);
    if (run.status != 0 || answer.size() < 2 || platform::trimmed(answer[0]) != "true") {
        co_return std::nullopt;
    }
    co_return std::string(answer[1]);
}

// The branch line and the changed files with their line counts, from the outputs of the status and the
// two line counts; the files are left out when one of the outputs went past its bound.
struct Listing {
    StatusResult status;
    std::vector<protocol::GitFileChange> files;
    // True when any of the three outputs went past its bound; `files` then stays empty, while
    // `status` is still read from the cut status output.
    bool cut = false;
};

Listing listing(const GitRunResult& statusRun, const GitRunResult& unstagedRun,
                const GitRunResult& stagedRun) {
    Listing result;
    result.status = parseStatus(statusRun.output);
    // One cut output drops the whole file list rather than showing counts for some of the files
    // only.
    result.cut = statusRun.outputCut || unstagedRun.outputCut || stagedRun.outputCut;
    if (result.cut) {
        return result;
    }
    const auto unstaged = parseNumstat(unstagedRun.output);
    const auto staged = parseNumstat(stagedRun.output);
    // A path missing from a numstat, such as an untracked file or a rename in git's "old => new"
    // form, counts 0.
    auto countOf = [](const auto& counts, const std::string& path) {
        const auto found = counts.find(path);
        return found == counts.end() ? LineCount{} : found->second;
    };
    result.files.reserve(result.status.entries.size());
    for (auto& entry : result.status.entries) {
        const LineCount inTree = countOf(unstaged, entry.path);
        const LineCount inIndex = countOf(staged, entry.path);
        // Counts of the tree and the index add up: 3 lines added in the index and 2 more in the
        // tree give 5 additions. The entries are moved from and are not read again.
        result.files.push_back({std::move(entry.path), std::move(entry.status),
                                inTree.additions + inIndex.additions, inTree.deletions + inIndex.deletions,
                                entry.staged});
    }
    return result;
}

asio::awaitable<protocol::GitDiffSnapshot> snapshotOnStrand(asio::any_io_executor blockingExecutor,
                                                            std::string sessionId, std::string cwd,
                                                            std::optional<std::string> requested) {
    // The expanded folder, not the raw `cwd`, is what the snapshot reports.
    const std::string folder = platform::expandTilde(cwd);
    const std::optional<std::string> top = co_await workingTreeTop(folder, blockingExecutor);
    if (!top) {
        protocol::GitDiffSnapshot outside; // no branch, no files, no diff
        outside.sessionId = std::move(sessionId);
        outside.cwd = folder;
        outside.isGitRepo = false;
        outside.capturedAt = platform::now();
        co_return outside;
    }

    std::vector<std::string> statusArguments{"status", "--porcelain=v1", "-b"};
    GitRunResult statusRun =
        co_await runGit(std::move(statusArguments), *top, blockingExecutor, listingOutput);
    GitRunResult unstagedRun, stagedRun;
    // Each numstat runs only while nothing before it was cut, since one cut output empties the
    // file list anyway.
    if (!statusRun.outputCut) {
        std::vector<std::string> unstagedArguments{"diff", "--numstat"};
        unstagedRun = co_await runGit(std::move(unstagedArguments), *top, blockingExecutor, listingOutput);
    }
    if (!statusRun.outputCut && !unstagedRun.outputCut) {
        std::vector<std::string> stagedArguments{"diff", "--cached", "--numstat"};
        stagedRun = co_await runGit(std::move(stagedArguments), *top, blockingExecutor, listingOutput);
    }
    // Parsed off the caller's strand: the outputs may be megabytes long. The work owns what it reads: it
    // goes on when this operation is dropped.
    auto reading = platform::runBlocking(
        blockingExecutor,
        [statusRun = std::move(statusRun), unstagedRun = std::move(unstagedRun),
         stagedRun = std::move(stagedRun)] { return listing(statusRun, unstagedRun, stagedRun); });
    Listing listed = co_await std::move(reading);
    StatusResult& status = listed.status;
    std::vector<protocol::GitFileChange>& files = listed.files;

    // Chosen over the complete list; when the listing was cut the list is empty and nothing is
    // selected.
    const std::optional<std::string> selected = selectedPath(requested, files);
    std::string diff;
    if (selected) {
        // The status letter decides how `fileDiff` builds the diff, for instance reading an
        // untracked file from disk; "M" stays only if the path is not in the list.
        std::string letter = "M";
        for (const auto& file : files) {
            if (file.path == *selected) {
                letter = file.status;
                break;
            }
        }
        diff = co_await fileDiff(*selected, std::move(letter), *top, blockingExecutor);
    } else if (listed.cut) {
        diff = tooManyChangesMessage;
    }
    // `capturedAt` is taken after the diff, at the end of every git run of this snapshot.
    co_return protocol::GitDiffSnapshot{.sessionId = std::move(sessionId),
                                        .cwd = folder,
                                        .isGitRepo = true,
                                        .branch = std::move(status.branch),
                                        .ahead = status.ahead,
                                        .behind = status.behind,
                                        .files = std::move(files),
                                        .selectedFilePath = selected,
                                        .unifiedDiff = std::move(diff),
                                        .capturedAt = platform::now()};
}

// Whether the one-path status lists exactly one untracked item, and that it is `path` (a folder as
// "path/").
bool listsOnlyUntracked(std::string_view statusOutput, const std::string& path) {
    const auto found = lines(statusOutput);
    if (found.size() != 1 || !found[0].starts_with("?? ")) {
        return false;
    }
    const std::optional<std::string> listed = unquotePath(found[0].substr(3));
    return listed && (*listed == path || (!path.ends_with('/') && *listed == path + "/"));
}

asio::awaitable<protocol::GitActionResult> revertOnStrand(asio::any_io_executor blockingExecutor,
                                                          std::string sessionId, std::string cwd,
                                                          std::string path) {
    // Holds `sessionId` by reference; it lives in this coroutine's frame, so it stays valid across
    // every `co_await` below.
    auto result = [&sessionId](bool success, std::string message) {
        return protocol::GitActionResult{sessionId, "revert", success, std::move(message)};
    };
    const std::string folder = platform::expandTilde(cwd);
    const std::optional<std::string> top = co_await workingTreeTop(folder, blockingExecutor);
    const std::vector<std::string> components = relativeComponents(path);
    // "." or "./" would name the whole tree; a path through a linked folder may lead out of it.
    if (!top || !isSafeRelativePath(path) || components.empty()) {
        co_return result(false, invalidPathMessage);
    }
    auto checking = platform::runBlocking(
        blockingExecutor, [top = *top, components] { return leadsThroughRealFolders(top, components); });
    if (!co_await std::move(checking)) {
        co_return result(false, invalidPathMessage);
    }

    // One-path status decides between deleting and restoring; "--" keeps the path from being read
    // as an option or a revision.
    std::vector<std::string> statusArguments{"status", "--porcelain=v1", "--", path};
    GitRunResult status = co_await runGit(std::move(statusArguments), *top, blockingExecutor, listingOutput);
    enum class Tracking { tracked, untracked, unclear };
    auto reading = platform::runBlocking(blockingExecutor, [output = std::move(status.output), path] {
        if (!platform::trimmed(output).starts_with("??")) {
            return Tracking::tracked;
        }
        return listsOnlyUntracked(output, path) ? Tracking::untracked : Tracking::unclear;
    });
    const Tracking tracking = co_await std::move(reading);
    if (tracking == Tracking::unclear) {
        co_return result(false, invalidPathMessage);
    }
    if (tracking == Tracking::untracked) {
        auto removing = platform::runBlocking(
            blockingExecutor, [top = *top, components] { return removeItem(top, components); });
        // `removeItem` reports success as an empty error text.
        if (std::string error = co_await std::move(removing); !error.empty()) {
            co_return result(false, std::move(error));
        }
        co_return result(true, "Fichier non suivi supprimé : " + path);
    }

    std::vector<std::string> resetArguments{"reset", "HEAD", "--", path};
    // Its status is not checked: only the checkout below decides the result.
    co_await runGit(std::move(resetArguments), *top, blockingExecutor);
    std::vector<std::string> checkoutArguments{"checkout", "HEAD", "--", path};
    const GitRunResult checkout = co_await runGit(std::move(checkoutArguments), *top, blockingExecutor);
    if (checkout.status == 0) {
        co_return result(true, "Modifications annulées : " + path);
    }
    std::string error = platform::trimmed(checkout.errorOutput);
    // Git's error text when there is one, else a generic message that names the path.
    co_return result(false, error.empty() ? "Impossible d'annuler " + path : std::move(error));
}

asio::awaitable<protocol::GitActionResult> commitOnStrand(asio::any_io_executor blockingExecutor,
                                                          std::string sessionId, std::string cwd,
                                                          std::string message, bool push) {
    auto result = [&sessionId](const char* action, bool success, std::string text) {
        return protocol::GitActionResult{sessionId, action, success, std::move(text)};
    };
    const std::string folder = platform::expandTilde(cwd);
    // The tree is checked before the message, so a folder outside any tree reports that first even
    // with an empty message.
    const std::string trimmedMessage = platform::trimmed(message);
    const std::optional<std::string> top = co_await workingTreeTop(folder, blockingExecutor);
    if (!top) {
        co_return result("commit", false, "Ce dossier n'est pas un dépôt Git.");
    }
    if (trimmedMessage.empty()) {
        co_return result("commit", false, "Le message de commit est vide.");
    }

    // Runs in the tree's top, so everything in the whole tree is staged, untracked and deleted
    // files included.
    std::vector<std::string> addArguments{"add", "-A"};
    const GitRunResult add = co_await runGit(std::move(addArguments), *top, blockingExecutor);
    if (add.status != 0) {
        co_return result("commit", false, platform::trimmed(add.errorOutput));
    }
    // The message goes to git as a single argument, with no shell in between.
    std::vector<std::string> commitArguments{"commit", "-m", trimmedMessage};
    const GitRunResult made = co_await runGit(std::move(commitArguments), *top, blockingExecutor);
    if (made.status != 0) {
        std::string error = platform::trimmed(made.errorOutput);
        // Falls back to git's standard output when its error output is empty.
        co_return result("commit", false, error.empty() ? platform::trimmed(made.output) : std::move(error));
    }
    if (!push) {
        co_return result("commit", true, "Commit créé avec succès !");
    }

    // `runGit` gives "push" its own time limit. A failed push leaves the commit made and is
    // reported under the action "push".
    std::vector<std::string> pushArguments{"push"};
    const GitRunResult pushed = co_await runGit(std::move(pushArguments), *top, blockingExecutor);
    if (pushed.status == 0) {
        co_return result("push", true, "Commit et push réussis !");
    }
    co_return result("push", false,
                     "Commit créé, mais push échoué : " + platform::trimmed(pushed.errorOutput));
}

} // namespace

asio::awaitable<protocol::GitDiffSnapshot> diffSnapshot(asio::any_io_executor executor,
                                                        asio::any_io_executor blockingExecutor,
                                                        std::string sessionId, std::string cwd,
                                                        std::optional<std::string> selectedFilePath) {
    // The operation takes the arguments into its own frame; `offCaller` then runs it on a new
    // strand of `executor`, shielded from the caller's cancellation.
    auto operation = snapshotOnStrand(std::move(blockingExecutor), std::move(sessionId), std::move(cwd),
                                      std::move(selectedFilePath));
    co_return co_await offCaller(executor, std::move(operation));
}

asio::awaitable<protocol::GitActionResult> revert(asio::any_io_executor executor,
                                                  asio::any_io_executor blockingExecutor,
                                                  std::string sessionId, std::string cwd,
                                                  std::string filePath) {
    auto operation = revertOnStrand(std::move(blockingExecutor), std::move(sessionId), std::move(cwd),
                                    std::move(filePath));
    co_return co_await offCaller(executor, std::move(operation));
}

asio::awaitable<protocol::GitActionResult> commit(asio::any_io_executor executor,
                                                  asio::any_io_executor blockingExecutor,
                                                  std::string sessionId, std::string cwd, std::string message,
                                                  bool push) {
    auto operation = commitOnStrand(std::move(blockingExecutor), std::move(sessionId), std::move(cwd),
                                    std::move(message), push);
    co_return co_await offCaller(executor, std::move(operation));
}

asio::awaitable<std::optional<std::string>>
workingTree(asio::any_io_executor executor, asio::any_io_executor blockingExecutor, std::string cwd) {
    // Expands the tilde as the other operations do, so the same `cwd` gives the same top here and
    // in them.
    auto operation = workingTreeTop(platform::expandTilde(cwd), std::move(blockingExecutor));
    co_return co_await offCaller(executor, std::move(operation));
}

} // namespace oriel::hub::GitInspector
