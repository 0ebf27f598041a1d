/*
 * Builds the tray's summary from the hub state in one pass over the display order. The stored
 * summary is replaced only when the fresh one differs, so the caller can report real changes only.
 * reflectsSummaryChange lets broadcasts of the listed streaming kinds skip the rebuild.
 */
#include "hub/bridge_runtime_summary.hpp"

#include "hub/hub_state.hpp"

#include <utility>

namespace oriel::hub {

bool refreshRuntimeSummary(const HubState& state, BridgeRuntimeSummary& summary) {
    auto fresh = makeRuntimeSummary(state);
    // The defaulted equality compares every field, the listed sessions included.
    if (fresh == summary) {
        return false;
    }
    summary = std::move(fresh);
    return true;
}

bool reflectsSummaryChange(const protocol::ServerMessage& message) {
    using protocol::ServerMessage;
    // The list names kinds to leave out: any message kind not named here counts as one that may
    // change the summary.
    return !std::holds_alternative<ServerMessage::TimelineDelta>(message.kind) &&
           !std::holds_alternative<ServerMessage::TimelineAppended>(message.kind) &&
           !std::holds_alternative<ServerMessage::TimelineUpdated>(message.kind) &&
           !std::holds_alternative<ServerMessage::UsageUpdated>(message.kind) &&
           !std::holds_alternative<ServerMessage::CommandsUpdated>(message.kind) &&
           !std::holds_alternative<ServerMessage::ConfigUpdated>(message.kind) &&
           !std::holds_alternative<ServerMessage::ArtifactsUpdated>(message.kind);
}

BridgeRuntimeSummary makeRuntimeSummary(const HubState& state) {
    BridgeRuntimeSummary summary;
    summary.engineVersion = state.hostStatus.engineVersion;
    for (const auto& id : state.sessionOrder) {
        const auto* session = state.session(id);
        // An id in the order that has no session is skipped and not counted.
        if (!session) {
            continue;
        }
        ++summary.sessionCount;
        if (protocol::isTurnUnderWay(session->status)) {
            ++summary.runningSessionCount;
        }
        // Pending approvals are counted across all sessions, companion or not.
        summary.pendingApprovalCount += static_cast<std::int64_t>(session->pendingPermissions.size());
        // Only companion sessions are listed, at most the first five in display order; later ones
        // are still counted above.
        if (session->source == protocol::SessionSource::companion &&
            summary.activeSessions.size() < summaryActiveSessionLimit) {
            summary.activeSessions.push_back({session->id, session->title, session->workspaceName,
                                              session->cwd, session->status, session->source});
        }
    }
    return summary;
}

} // namespace oriel::hub
