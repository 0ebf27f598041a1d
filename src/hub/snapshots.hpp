#pragma once

#include "protocol/messages/server_message.hpp"

#include <cstddef>
#include <vector>

namespace oriel::hub {

struct HubState;

// What the cloud route publishes of the hub: its state trimmed for mobile sync.
struct CloudSnapshot {
    protocol::HostStatus host;
    std::vector<protocol::WorkspaceItem> workspaces;
    std::vector<protocol::SessionState> sessions;
    std::vector<protocol::ArtifactSummary> artifacts;
};

// The `snapshot` message: the host, the workspaces, every session in display order, untrimmed, and
// the artifacts of every conversation.
protocol::ServerMessage makeSnapshot(const HubState& state, std::vector<protocol::WorkspaceItem> workspaces,
                                     std::vector<protocol::ArtifactSummary> artifacts);

// Limits of the cloud snapshot, which must stay small.
namespace cloud_limits {
inline constexpr std::size_t leadingSessions = 25;
inline constexpr std::size_t timelineEntries = 40;
inline constexpr std::size_t entryTextCharacters = 6000;
inline constexpr std::size_t toolOutputCharacters = 1200;
inline constexpr std::string_view entryTextMarker = "\n… [tronqué pour sync mobile]";
inline constexpr std::string_view toolOutputMarker = "…";
} // namespace cloud_limits

// The state trimmed for the cloud route: the first sessions of the order and every loaded one, each
// with its last timeline entries, long texts cut at whole characters.
CloudSnapshot makeCloudSnapshot(const HubState& state, std::vector<protocol::WorkspaceItem> workspaces,
                                std::vector<protocol::ArtifactSummary> artifacts);

} // namespace oriel::hub
