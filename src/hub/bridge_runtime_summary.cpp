#include "hub/bridge_runtime_summary.hpp"

#include "hub/hub_state.hpp"

namespace oriel::hub {

using protocol::SessionRunStatus;

namespace {

template <class T>
bool assign(T& target, const T& value) {
    if (target == value) {
        return false;
    }
    target = value;
    return true;
}

// The row of a session, rewritten only where it differs.
bool refreshInfo(BridgeRuntimeSessionInfo& info, const protocol::SessionState& session) {
    bool changed = assign(info.id, session.id);
    changed |= assign(info.title, session.title);
    changed |= assign(info.workspaceName, session.workspaceName);
    changed |= assign(info.cwd, session.cwd);
    changed |= assign(info.status, session.status);
    changed |= assign(info.source, session.source);
    return changed;
}

} // namespace

bool refreshRuntimeSummary(const HubState& state, BridgeRuntimeSummary& summary) {
    std::int64_t sessionCount = 0;
    std::int64_t runningSessionCount = 0;
    std::int64_t pendingApprovalCount = 0;
    std::size_t listed = 0;
    bool changed = false;
    for (const auto& id : state.sessionOrder) {
        const auto* session = state.session(id);
        if (!session) {
            continue;
        }
        ++sessionCount;
        if (session->status == SessionRunStatus::running ||
            session->status == SessionRunStatus::awaitingApproval) {
            ++runningSessionCount;
        }
        pendingApprovalCount += static_cast<std::int64_t>(session->pendingPermissions.size());
        if (session->source == protocol::SessionSource::companion && listed < summaryActiveSessionLimit) {
            if (listed == summary.activeSessions.size()) {
                summary.activeSessions.emplace_back();
                changed = true;
            }
            changed |= refreshInfo(summary.activeSessions[listed], *session);
            ++listed;
        }
    }
    if (summary.activeSessions.size() > listed) {
        summary.activeSessions.resize(listed);
        changed = true;
    }
    changed |= assign(summary.sessionCount, sessionCount);
    changed |= assign(summary.runningSessionCount, runningSessionCount);
    changed |= assign(summary.pendingApprovalCount, pendingApprovalCount);
    changed |= assign(summary.engineVersion, state.hostStatus.engineVersion);
    return changed;
}

bool reflectsSummaryChange(const protocol::ServerMessage& message) {
    using protocol::ServerMessage;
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
    refreshRuntimeSummary(state, summary);
    return summary;
}

} // namespace oriel::hub
