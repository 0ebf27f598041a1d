#include "hub/git/git_runner.hpp"

#include "platform/environment.hpp"
#include "platform/shielded_spawn.hpp"
#include "platform/unicode_text.hpp"

#include <memory>
#include <system_error>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace oriel::hub::GitInspector {
namespace {

namespace asio = boost::asio;

std::string timeLimitMessage(std::chrono::steady_clock::duration limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return "Git n'a pas terminé en " + std::to_string(seconds) + " s : la commande a été interrompue.";
}

std::string mended(const std::string& bytes, bool cut, bool markCut) {
    if (!cut) {
        return platform::makeValidUtf8(bytes);
    }
    std::string text = platform::makeValidUtf8(platform::withoutTruncatedUtf8Tail(bytes));
    if (markCut) {
        text += cutMessageMarker;
    }
    return text;
}

} // namespace

asio::awaitable<GitRunResult> runBounded(platform::ChildProcessSpec spec,
                                         std::chrono::steady_clock::duration limit,
                                         platform::OutputBound outputBound,
                                         asio::any_io_executor blockingExecutor) {
    auto executor = co_await asio::this_coro::executor;
    spec.terminationGrace = terminationGrace;
    std::shared_ptr<platform::ChildProcess> child;
    try {
        child = std::make_shared<platform::ChildProcess>(executor, spec);
    } catch (const std::system_error& error) {
        co_return GitRunResult{-1, {}, error.what()};
    }

    // The timer only ends the run: the outputs are then read to their end as for any exit. Git is asked
    // first, so that it can remove the index lock it holds; what stays is killed.
    auto timedOut = std::make_shared<bool>(false);
    auto timer = std::make_shared<asio::steady_timer>(executor, limit);
    timer->async_wait(
        [weak = std::weak_ptr<platform::ChildProcess>(child), timedOut](boost::system::error_code error) {
            if (auto running = weak.lock(); running && !error && running->isRunning()) {
                *timedOut = true;
                platform::terminateWithin(running, terminationGrace);
            }
        });
    platform::ChildOutput output = co_await platform::collectOutput(child, {outputBound, messageOutput});
    timer->cancel();

    // Off the caller's strand: an output may be megabytes long.
    auto mending = platform::runBlocking(blockingExecutor, [output = std::move(output),
                                                            markCut = !outputBound.endsChild,
                                                            timedOut = *timedOut, limit]() {
        GitRunResult result{output.status, mended(output.standardOutput, output.standardOutputCut, markCut),
                            mended(output.standardError, output.standardErrorCut, true),
                            output.standardOutputCut};
        if (timedOut) {
            result.status = -1;
            result.errorOutput = timeLimitMessage(limit);
        }
        return result;
    });
    co_return co_await std::move(mending);
}

asio::awaitable<GitRunResult> runGit(std::vector<std::string> arguments, std::string folder,
                                     asio::any_io_executor blockingExecutor,
                                     platform::OutputBound outputBound) {
    platform::Environment environment = platform::currentEnvironment();
    environment["GIT_TERMINAL_PROMPT"] = "0";
    environment["GIT_SSH_COMMAND"] = "ssh -o BatchMode=yes";
    // A path from the companion is a path, never pathspec magic such as ":(top)" or a glob.
    environment["GIT_LITERAL_PATHSPECS"] = "1";
    // Runs of different requests may overlap now that the hub does not wait for them: a snapshot's
    // status must not take the index lock that a commit's "add" needs at the same moment.
    environment["GIT_OPTIONAL_LOCKS"] = "0";

    const bool isPush = !arguments.empty() && arguments.front() == "push";
    platform::ChildProcessSpec spec;
    spec.executable = gitExecutable;
    spec.arguments = std::move(arguments);
    spec.environment = std::move(environment);
    spec.workingDirectory = std::move(folder);
    spec.standardInput = platform::ChildStream::null;
    spec.standardOutput = platform::ChildStream::pipe;
    spec.standardError = platform::ChildStream::pipe;
    const std::chrono::steady_clock::duration limit = isPush ? pushTimeLimit : localTimeLimit;
    co_return co_await runBounded(std::move(spec), limit, outputBound, std::move(blockingExecutor));
}

} // namespace oriel::hub::GitInspector
