/*
 * Describes one workspace folder and makes it comparable and hashable by all of its fields.
 */
#pragma once

#include "platform/hash_combine.hpp"
#include "platform/timestamp.hpp"

#include <string>

namespace oriel::protocol {

// A folder directly under the workspaces root. Identity: `path`.
struct WorkspaceItem {
    std::string name;
    std::string path;
    bool isGitRepo = false;
    platform::Timestamp modifiedAt;

    bool operator==(const WorkspaceItem&) const = default;
};

} // namespace oriel::protocol

template <>
struct std::hash<oriel::protocol::WorkspaceItem> {
    std::size_t operator()(const oriel::protocol::WorkspaceItem& v) const noexcept {
        // Every field is hashed, not only the path, so the same path with a new modification time
        // hashes differently.
        return oriel::platform::hashAll(v.name, v.path, v.isGitRepo, v.modifiedAt.time_since_epoch().count());
    }
};
