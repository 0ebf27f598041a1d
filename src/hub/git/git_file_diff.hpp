#pragma once

#include "protocol/model/git_types.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace oriel::hub::GitInspector {

inline constexpr std::size_t maxUntrackedDiffLines = 200;
inline constexpr std::size_t maxDiffCharacters = 40000;
// What is read of a tracked file's diff at most: as many bytes as its kept characters may take, so that
// git is ended early, whatever the size of the file.
inline constexpr std::size_t maxDiffBytes = maxDiffCharacters * 4;
// Ends a diff that was cut, on a line of its own, as git marks a line that is not part of the change.
inline constexpr const char* cutDiffMarker = "\\ Diff tronqué : la suite n'est pas affichée.";
// How much of an untracked file is read at most, whatever its lines.
inline constexpr std::size_t maxUntrackedDiffBytes = 1024 * 1024;

// A path from the companion that may be handed to git: not empty, relative, without ".." or NUL.
bool isSafeRelativePath(std::string_view path);

// The requested path when it is one of the changes, else the first change's path, else none.
std::optional<std::string> selectedPath(const std::optional<std::string>& requested,
                                        const std::vector<protocol::GitFileChange>& changes);

// The diff of one untracked file of the tree whose top is `top`: its first lines, each as an addition.
// Reads the file only as far as those lines. Synchronous.
std::string untrackedFileDiff(const std::string& path, const std::string& top);

// A tracked file's diff cut to `maxDiffCharacters` characters, or short of them when `bytesCut` says the
// bytes ran out first; a cut diff ends with `cutDiffMarker`.
std::string boundedDiff(std::string diff, bool bytesCut);

// The unified diff of one file, by its status letter, bounded for a tracked file (`boundedDiff`). Runs
// git in `top`, same strand rule as `runGit`; an untracked file is read, and git's output mended and
// cut, on `blockingExecutor`.
boost::asio::awaitable<std::string> fileDiff(std::string path, std::string status, std::string top,
                                             boost::asio::any_io_executor blockingExecutor);

} // namespace oriel::hub::GitInspector
