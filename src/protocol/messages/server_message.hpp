#pragma once

#include "protocol/model/artifact.hpp"
#include "protocol/model/config_option.hpp"
#include "protocol/model/context_usage.hpp"
#include "protocol/model/git_types.hpp"
#include "protocol/model/host_status.hpp"
#include "protocol/model/mac_file_preview.hpp"
#include "protocol/model/permission_policy_level.hpp"
#include "protocol/model/permission_request.hpp"
#include "protocol/model/session_enums.hpp"
#include "protocol/model/session_state.hpp"
#include "protocol/model/slash_command.hpp"
#include "protocol/model/timeline_entry.hpp"
#include "protocol/model/workspace_item.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace oriel::protocol {

// Everything the bridge tells the companion: one kind with its values. Labelled values are fields of
// the same name; a kind's single unlabelled value (written under "_0") is its only field.
struct ServerMessage {
    struct Snapshot {
        static constexpr std::string_view name = "snapshot";
        HostStatus host;
        std::vector<WorkspaceItem> workspaces;
        std::vector<SessionState> sessions;
        std::vector<ArtifactSummary> artifacts;
    };
    struct SessionUpserted {
        static constexpr std::string_view name = "sessionUpserted";
        SessionState session;
    };
    struct SessionRemoved {
        static constexpr std::string_view name = "sessionRemoved";
        std::string sessionId;
    };
    struct TimelineAppended {
        static constexpr std::string_view name = "timelineAppended";
        std::string sessionId;
        TimelineEntry entry;
    };
    // Text to add at the end of the entry `entryId`.
    struct TimelineDelta {
        static constexpr std::string_view name = "timelineDelta";
        std::string sessionId;
        std::string entryId;
        std::string delta;
    };
    // The entry with the same id, replaced whole.
    struct TimelineUpdated {
        static constexpr std::string_view name = "timelineUpdated";
        std::string sessionId;
        TimelineEntry entry;
    };
    struct PermissionRequested {
        static constexpr std::string_view name = "permissionRequested";
        PermissionRequest request;
    };
    // `optionId` is "cancelled" when the bridge dropped the request.
    struct PermissionResolved {
        static constexpr std::string_view name = "permissionResolved";
        std::string requestId;
        std::string sessionId;
        std::string optionId;
    };
    // Without a session id: the bridge's default level changed.
    struct PermissionLevelChanged {
        static constexpr std::string_view name = "permissionLevelChanged";
        std::optional<std::string> sessionId;
        PermissionPolicyLevel level = PermissionPolicyLevel::askEveryTime;
    };
    struct UsageUpdated {
        static constexpr std::string_view name = "usageUpdated";
        std::string sessionId;
        ContextUsage usage;
    };
    struct StatusChanged {
        static constexpr std::string_view name = "statusChanged";
        std::string sessionId;
        SessionRunStatus status = SessionRunStatus::idle;
        std::optional<std::string> error;
    };
    struct TitleChanged {
        static constexpr std::string_view name = "titleChanged";
        std::string sessionId;
        std::string title;
    };
    struct ConfigUpdated {
        static constexpr std::string_view name = "configUpdated";
        std::string sessionId;
        std::vector<ConfigOption> configOptions;
    };
    struct CommandsUpdated {
        static constexpr std::string_view name = "commandsUpdated";
        std::string sessionId;
        std::vector<SlashCommand> commands;
    };
    struct WorkspacesUpdated {
        static constexpr std::string_view name = "workspacesUpdated";
        std::vector<WorkspaceItem> workspaces;
    };
    struct ArtifactsUpdated {
        static constexpr std::string_view name = "artifactsUpdated";
        std::vector<ArtifactSummary> artifacts;
    };
    struct ArtifactLoaded {
        static constexpr std::string_view name = "artifactLoaded";
        ArtifactDocument document;
    };
    struct FileContent {
        static constexpr std::string_view name = "fileContent";
        MacFilePreview preview;
    };
    struct GitDiffLoaded {
        static constexpr std::string_view name = "gitDiffLoaded";
        GitDiffSnapshot snapshot;
    };
    struct GitActionCompleted {
        static constexpr std::string_view name = "gitActionCompleted";
        GitActionResult result;
    };
    struct Error {
        static constexpr std::string_view name = "error";
        std::string message;
    };
    struct Pong {
        static constexpr std::string_view name = "pong";
    };

    using Kind = std::variant<Snapshot, SessionUpserted, SessionRemoved, TimelineAppended, TimelineDelta,
                              TimelineUpdated, PermissionRequested, PermissionResolved,
                              PermissionLevelChanged, UsageUpdated, StatusChanged, TitleChanged,
                              ConfigUpdated, CommandsUpdated, WorkspacesUpdated, ArtifactsUpdated,
                              ArtifactLoaded, FileContent, GitDiffLoaded, GitActionCompleted, Error, Pong>;

    template <class K>
    requires std::is_constructible_v<Kind, K&&>
    ServerMessage(K&& value) // implicit: a message is built from its kind
        : kind(std::forward<K>(value)) {}
    // An empty snapshot, for what needs a value before the real one (an asynchronous result).
    ServerMessage() = default;

    Kind kind;

    // The kind's name, as in the JSON form ("statusChanged"), for logs.
    std::string_view kindName() const;
};

} // namespace oriel::protocol
