#pragma once

#include "platform/child_process.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace oriel::hub::GitInspector {

// The one git the bridge runs.
inline constexpr const char* gitExecutable = "/usr/bin/git";

// How long a git run may take before it is ended: local commands, and a push over the network.
inline constexpr std::chrono::seconds localTimeLimit{60};
inline constexpr std::chrono::seconds pushTimeLimit{120};
// How long git is given to end once asked (its time limit, a bound on its output, the bridge quitting),
// so that it removes the index lock it holds, before it is killed with all it started.
inline constexpr std::chrono::seconds terminationGrace{2};

// What is kept of a message of git (its error output, the output of a command that only reports): the
// rest is read and dropped, and the text kept ends with `cutMessageMarker`.
inline constexpr platform::OutputBound messageOutput{64 * 1024, false};
inline constexpr const char* cutMessageMarker = "\n… (sortie de Git tronquée)";
// What is kept of a listing (the status, the line counts): past it git is ended and the run says so.
inline constexpr platform::OutputBound listingOutput{4 * 1024 * 1024, true};

// What one run gave: its exit status (-1 when it could not start or was ended at its time limit), and
// its two outputs as valid UTF-8.
struct GitRunResult {
    int status = -1;
    std::string output;
    std::string errorOutput;
    // The output went past its bound: it holds its start, cut at a whole character (and marked, for a
    // message); when the bound ends git, the status says nothing of the command.
    bool outputCut = false;
};

// Runs a child to its end, keeping what its output bound and `messageOutput` (its error output) let
// through; ends it once `limit` has passed. Its outputs are made valid UTF-8 on `blockingExecutor`.
// Must run on a strand of the executor that the child's pipes use; the child's standard input is what
// `spec` says.
boost::asio::awaitable<GitRunResult> runBounded(platform::ChildProcessSpec spec,
                                                std::chrono::steady_clock::duration limit,
                                                platform::OutputBound outputBound,
                                                boost::asio::any_io_executor blockingExecutor);

// Runs git with `arguments` in `folder`, non-interactively: stdin from /dev/null, no terminal prompt,
// ssh in batch mode, pathspecs taken literally, no optional index lock. Same rules as `runBounded`.
boost::asio::awaitable<GitRunResult> runGit(std::vector<std::string> arguments, std::string folder,
                                            boost::asio::any_io_executor blockingExecutor,
                                            platform::OutputBound outputBound = messageOutput);

} // namespace oriel::hub::GitInspector
