#pragma once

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

// The summary of the hub's state: one pass over the display order, no sorting.
BridgeRuntimeSummary makeRuntimeSummary(const HubState& state);

} // namespace oriel::hub
