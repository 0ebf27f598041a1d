#pragma once

#include "platform/child_process.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace oriel::hub::GitInspector {

// The one git the bridge runs.
inline constexpr const char* gitExecutable = "/usr/bin/git";

// How long a git run may take before it is killed: local commands, and a push over the network.
inline constexpr std::chrono::seconds localTimeLimit{60};
inline constexpr std::chrono::seconds pushTimeLimit{120};

// What one run gave: its exit status (-1 when it could not start or was killed at its time limit),
// and its two outputs as valid UTF-8.
struct GitRunResult {
    int status = -1;
    std::string output;
    std::string errorOutput;
};

// Runs a child to its end, killing it once `limit` has passed. Must run on a strand of the executor
// that the child's pipes use; the child's standard input is what `spec` says.
boost::asio::awaitable<GitRunResult> runBounded(platform::ChildProcessSpec spec,
                                                std::chrono::steady_clock::duration limit);

// Runs git with `arguments` in `folder`, non-interactively: stdin from /dev/null, no terminal prompt,
// ssh in batch mode, pathspecs taken literally, no optional index lock. Same strand rule as
// `runBounded`.
boost::asio::awaitable<GitRunResult> runGit(std::vector<std::string> arguments, std::string folder);

} // namespace oriel::hub::GitInspector
