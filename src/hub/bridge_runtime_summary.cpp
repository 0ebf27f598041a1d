#include "hub/bridge_runtime_summary.hpp"

#include "hub/hub_state.hpp"

namespace oriel::hub {

using protocol::SessionRunStatus;

BridgeRuntimeSummary makeRuntimeSummary(const HubState& state) {
    BridgeRuntimeSummary summary;
    summary.engineVersion = state.hostStatus.engineVersion;
    for (const auto& id : state.sessionOrder) {
        const auto* session = state.session(id);
        if (!session) {
            continue;
        }
        ++summary.sessionCount;
        if (session->status == SessionRunStatus::running ||
            session->status == SessionRunStatus::awaitingApproval) {
            ++summary.runningSessionCount;
        }
        summary.pendingApprovalCount += static_cast<std::int64_t>(session->pendingPermissions.size());
        if (session->source == protocol::SessionSource::companion &&
            summary.activeSessions.size() < summaryActiveSessionLimit) {
            summary.activeSessions.push_back({session->id, session->title, session->workspaceName,
                                              session->cwd, session->status, session->source});
        }
    }
    return summary;
}

} // namespace oriel::hub
