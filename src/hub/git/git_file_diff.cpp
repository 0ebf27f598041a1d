/*
 * Produces the diff text of one changed file for display. fileDiff picks the route. An untracked
 * file ("?") gets a diff of additions only, built from its first lines by untrackedFileDiff. Other
 * files go through up to three git runs (against HEAD, unstaged, staged) until one gives output.
 * Both routes do their file and text work on the blocking executor, and boundedDiff trims git
 * output to whole graphemes, adding a marker when it cuts.
 */
#include "hub/git/git_file_diff.hpp"

#include "hub/git/git_runner.hpp"
#include "platform/shielded_spawn.hpp"
#include "platform/unicode_text.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace oriel::hub::GitInspector {
namespace {

namespace asio = boost::asio;

// Like git, a NUL byte early in a file marks it binary.
constexpr std::size_t binaryProbeBytes = 8000;

std::optional<std::string> resolved(const std::string& path) {
    // realpath resolves every link and "..", giving a path that can be compared by prefix with the
    // tree's root.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        return std::nullopt;
    }
    return std::string(real.get());
}

// The start of a regular file up to its `lines`-th line feed (excluded) or `maxBytes`, or nothing when
// it cannot be read. A FIFO or device is never read.
std::optional<std::string> readLeadingLines(const std::string& path, std::size_t lines,
                                            std::size_t maxBytes) {
    platform::UniqueFd fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
    struct stat info {};
    if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    std::string text;
    std::size_t lineFeeds = 0;
    char buffer[16 * 1024];
    // Each read asks only for what still fits under maxBytes, so the text never exceeds it; an
    // EINTR simply retries.
    while (text.size() < maxBytes) {
        const ssize_t count = ::read(fd.get(), buffer, std::min(sizeof buffer, maxBytes - text.size()));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            break;
        }
        for (ssize_t i = 0; i < count; ++i) {
            // At the lines-th line feed, the bytes before it in this buffer are appended and
            // reading stops, so the text ends without that line feed.
            if (buffer[i] == '\n' && ++lineFeeds == lines) {
                text.append(buffer, static_cast<std::size_t>(i));
                return text;
            }
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

std::string unreadable(const std::string& path) {
    return "(Fichier binaire ou illisible : " + path + ")";
}

} // namespace

bool isSafeRelativePath(std::string_view path) {
    // Any "..", even inside a name such as "a..b", refuses the path.
    return !path.empty() && !path.starts_with('/') && path.find("..") == std::string_view::npos &&
           path.find('\0') == std::string_view::npos;
}

std::optional<std::string> selectedPath(const std::optional<std::string>& requested,
                                        const std::vector<protocol::GitFileChange>& changes) {
    // The requested path is kept only when it is among the changes. Otherwise the first change is
    // shown, or nothing when there are none.
    if (requested && !requested->empty() &&
        std::any_of(changes.begin(), changes.end(),
                    [&](const auto& change) { return change.path == *requested; })) {
        return requested;
    }
    if (changes.empty()) {
        return std::nullopt;
    }
    return changes.front().path;
}

std::string untrackedFileDiff(const std::string& path, const std::string& top) {
    if (!isSafeRelativePath(path)) {
        return {};
    }
    const auto root = resolved(top);
    const auto file = resolved(top + "/" + path);
    if (!root || !file) {
        // Without the tree's own path, where the file leads cannot be checked: it is not read.
        return unreadable(path);
    }
    // The trailing slash keeps a sibling such as "/repo2/x" from passing as inside "/repo".
    if (!file->starts_with(*root + "/")) {
        return {}; // a link that leads out of the tree
    }
    const auto read = readLeadingLines(*file, maxUntrackedDiffLines, maxUntrackedDiffBytes);
    if (!read) {
        return unreadable(path);
    }
    const std::string_view text =
        read->size() == maxUntrackedDiffBytes ? platform::withoutTruncatedUtf8Tail(*read) : *read;
    if (text.substr(0, binaryProbeBytes).find('\0') != std::string_view::npos ||
        !platform::isValidUtf8(text)) {
        return unreadable(path);
    }

    std::string diff = "--- /dev/null\n+++ b/" + path + "\n@@ -0,0 +1 @@\n";
    diff.reserve(diff.size() + text.size() + maxUntrackedDiffLines * 2);
    std::size_t start = 0;
    // Example: the text "a\nb" gives "+a\n+b". At most maxUntrackedDiffLines lines are written,
    // and no newline follows the last one.
    for (std::size_t line = 0; line < maxUntrackedDiffLines; ++line) {
        const auto end = std::min(text.find('\n', start), text.size());
        if (line > 0) {
            diff += '\n';
        }
        diff += '+';
        diff.append(text.substr(start, end - start));
        if (end == text.size()) {
            break;
        }
        start = end + 1;
    }
    return diff;
}

std::string boundedDiff(std::string diff, bool bytesCut) {
    bool cut = bytesCut;
    // A text longer than maxDiffCharacters graphemes is cut at that count, which already ends on a
    // whole grapheme.
    if (auto prefix = platform::graphemePrefixIfLonger(diff, maxDiffCharacters)) {
        diff = std::move(*prefix);
        cut = true;
    } else if (bytesCut) {
        // The last character may lack its end (a mark that combines with it): it goes.
        const std::size_t count = platform::graphemeCount(diff);
        // Example: a byte-cut output of 5 graphemes keeps 4.
        diff = platform::graphemePrefix(diff, count > 0 ? count - 1 : 0);
    }
    if (cut) {
        // Makes the marker always start on its own line.
        if (!diff.empty() && !diff.ends_with('\n')) {
            diff += '\n';
        }
        diff += cutDiffMarker;
    }
    return diff;
}

asio::awaitable<std::string> fileDiff(std::string path, std::string status, std::string top,
                                      asio::any_io_executor blockingExecutor) {
    if (!isSafeRelativePath(path)) {
        co_return std::string{};
    }
    if (status == "?") {
        // Untracked files have no diff in git, so their text is read from disk instead.
        auto reading =
            platform::runBlocking(blockingExecutor, [path = std::move(path), top = std::move(top)] {
                return untrackedFileDiff(path, top);
            });
        co_return co_await std::move(reading);
    }
    // Named argument lists: GCC 12 destroys twice a temporary converted in a co_await expression when
    // the frame is destroyed while suspended.
    constexpr platform::OutputBound diffOutput{maxDiffBytes, true};
    std::vector<std::string> againstHeadArguments{"diff", "HEAD", "--", path};
    GitRunResult run = co_await runGit(std::move(againstHeadArguments), top, blockingExecutor, diffOutput);
    // A cut output was ended by the bound, whatever its status says.
    if (!run.outputCut && (run.status != 0 || run.output.empty())) {
        std::vector<std::string> unstagedArguments{"diff", "--", path};
        run = co_await runGit(std::move(unstagedArguments), top, blockingExecutor, diffOutput);
    }
    if (!run.outputCut && run.output.empty()) {
        std::vector<std::string> stagedArguments{"diff", "--cached", "--", path};
        run = co_await runGit(std::move(stagedArguments), top, blockingExecutor, diffOutput);
    }
    // Grapheme counting over an output of up to maxDiffBytes also runs on the blocking executor.
    auto bounding =
        platform::runBlocking(blockingExecutor, [diff = std::move(run.output), cut = run.outputCut]() {
            return boundedDiff(std::move(diff), cut);
        });
    co_return co_await std::move(bounding);
}

} // namespace oriel::hub::GitInspector
