#pragma once

#include "protocol/model/git_types.hpp"

#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

// The git state of a session's folder and the two actions on it, through the git command-line tool.
// Stateless. Each operation runs its git processes on a strand of `executor` (the services'
// io_context), and its file reads and deletions and the reading of git's outputs, which may take long,
// on `blockingExecutor`: the caller's coroutine only awaits, so its own strand keeps working meanwhile.
// What is read of git's outputs is bounded (see git_runner.hpp). Git runs in the top
// folder of the tree that holds the session's folder, so the paths it reports are the paths the
// companion later sends back. Nothing here throws.
namespace oriel::hub::GitInspector {

// The branch, its distance to the upstream, the changed files with their line counts and the diff of
// one of them (the requested one when it changed, else the first). A folder outside any working tree
// gives `isGitRepo` false and nothing else.
boost::asio::awaitable<protocol::GitDiffSnapshot> diffSnapshot(boost::asio::any_io_executor executor,
                                                               boost::asio::any_io_executor blockingExecutor,
                                                               std::string sessionId, std::string cwd,
                                                               std::optional<std::string> selectedFilePath);

// Deletes one untracked file or folder, or restores one tracked path from HEAD (action "revert").
boost::asio::awaitable<protocol::GitActionResult> revert(boost::asio::any_io_executor executor,
                                                         boost::asio::any_io_executor blockingExecutor,
                                                         std::string sessionId, std::string cwd,
                                                         std::string filePath);

// Stages and commits everything (action "commit"), then pushes when asked (action "push").
boost::asio::awaitable<protocol::GitActionResult> commit(boost::asio::any_io_executor executor,
                                                         boost::asio::any_io_executor blockingExecutor,
                                                         std::string sessionId, std::string cwd,
                                                         std::string message, bool push);

// The top folder of the working tree that holds the session's folder, or nothing when it lies in none.
boost::asio::awaitable<std::optional<std::string>> workingTree(boost::asio::any_io_executor executor,
                                                               boost::asio::any_io_executor blockingExecutor,
                                                               std::string cwd);

} // namespace oriel::hub::GitInspector
