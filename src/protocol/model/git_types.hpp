#pragma once

#include "platform/hash_combine.hpp"
#include "platform/timestamp.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oriel::protocol {

// One changed file of a git working tree. Identity: `path`.
struct GitFileChange {
    std::string path;
    std::string status;
    std::int64_t additions = 0;
    std::int64_t deletions = 0;
    bool staged = false;

    bool operator==(const GitFileChange&) const = default;
};

// The git state of one session's working folder.
struct GitDiffSnapshot {
    std::string sessionId;
    std::string cwd;
    bool isGitRepo = false;
    std::string branch;
    std::int64_t ahead = 0;
    std::int64_t behind = 0;
    std::vector<GitFileChange> files;
    std::optional<std::string> selectedFilePath;
    std::string unifiedDiff;
    platform::Timestamp capturedAt;

    bool operator==(const GitDiffSnapshot&) const = default;
};

// The outcome of a revert, a commit or a commit and push.
struct GitActionResult {
    std::string sessionId;
    std::string action;
    bool success = false;
    std::string message;

    bool operator==(const GitActionResult&) const = default;
};

} // namespace oriel::protocol

template <>
struct std::hash<oriel::protocol::GitFileChange> {
    std::size_t operator()(const oriel::protocol::GitFileChange& v) const noexcept {
        return oriel::platform::hashAll(v.path, v.status, v.additions, v.deletions, v.staged);
    }
};
