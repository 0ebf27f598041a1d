#pragma once

#include "protocol/messages/server_message.hpp"
#include "protocol/model/session_enums.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace oriel::hub {

struct HubState;

// One companion session as the tray shows it. Identity: `id`.
struct BridgeRuntimeSessionInfo {
    std::string id;
    std::string title;
    std::string workspaceName;
    std::string cwd;
    protocol::SessionRunStatus status = protocol::SessionRunStatus::idle;
    protocol::SessionSource source = protocol::SessionSource::companion;

    bool operator==(const BridgeRuntimeSessionInfo&) const = default;
};

// What the application shows of the hub and what decides keep-awake.
struct BridgeRuntimeSummary {
    std::int64_t sessionCount = 0;
    // Sessions running or awaiting approval.
    std::int64_t runningSessionCount = 0;
    std::int64_t pendingApprovalCount = 0;
    std::string engineVersion;
    // The first few companion sessions, in display order.
    std::vector<BridgeRuntimeSessionInfo> activeSessions;

    bool operator==(const BridgeRuntimeSummary&) const = default;
};

// How many companion sessions the summary lists.
inline constexpr std::size_t summaryActiveSessionLimit = 5;

// Brings `summary` up to date with the hub's state; returns whether anything changed. It runs for the
// broadcasts that may change the summary (see reflectsSummaryChange) and the hub's own publishes.
bool refreshRuntimeSummary(const HubState& state, BridgeRuntimeSummary& summary);

// Whether a broadcast of this message may follow a change that the summary shows. Messages that carry
// only timeline, usage, command, option and artifact changes do not: the changes the summary shows
// (sessions, statuses, pending requests, companion sessions' names, engine version) always go out with
// another message or a publish of their own, so a streamed answer does not rebuild it for every chunk.
bool reflectsSummaryChange(const protocol::ServerMessage& message);

// The summary of the hub's state, in one pass over the display order.
BridgeRuntimeSummary makeRuntimeSummary(const HubState& state);

} // namespace oriel::hub
