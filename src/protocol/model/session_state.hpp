#pragma once

#include "platform/timestamp.hpp"
#include "protocol/model/config_option.hpp"
#include "protocol/model/context_usage.hpp"
#include "protocol/model/permission_policy_level.hpp"
#include "protocol/model/permission_request.hpp"
#include "protocol/model/session_enums.hpp"
#include "protocol/model/slash_command.hpp"
#include "protocol/model/timeline_entry.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oriel::protocol {

// Everything the bridge knows of one session. Identity: `id`.
struct SessionState {
    std::string id;
    std::string title;
    std::string cwd;
    std::string workspaceName;
    SessionRunStatus status = SessionRunStatus::idle;
    std::optional<std::string> lastError;
    std::vector<ConfigOption> configOptions;
    std::vector<SlashCommand> availableCommands;
    ContextUsage usage;
    std::vector<TimelineEntry> timeline;
    std::vector<PermissionRequest> pendingPermissions;
    PermissionPolicyLevel permissionLevel = PermissionPolicyLevel::askEveryTime;
    SessionSource source = SessionSource::companion;
    bool historyLoaded = false;
    platform::Timestamp createdAt;
    platform::Timestamp updatedAt;

    // A new session record: the fields as given, with an empty workspace name derived from `cwd`.
    static SessionState make(SessionState fields);

    bool operator==(const SessionState&) const = default;
};

// The workspace name of a session: `name` when not empty; "Antigravity" for "/" or an empty folder;
// else the last component of `cwd` (a trailing "/" does not count).
std::string deriveWorkspaceName(std::string_view cwd, std::string_view name = {});

} // namespace oriel::protocol
