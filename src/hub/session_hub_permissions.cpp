/*
 * Handles permission answers and permission levels for sessions. Answers from clients are filtered
 * by respondPermission; those and the automatic ones both go through answerPermission, which
 * records and broadcasts only when the agent accepted the answer. setPermissionLevel sets one
 * session's level, or sets the default and every listed session. It then checks the pending
 * requests again against the new level through autoResolvePendingPermissions.
 */
#include "hub/auto_approval.hpp"
#include "hub/permission_decisions.hpp"
#include "hub/session_hub.hpp"
#include "hub/session_hub_executors.hpp"

namespace oriel::hub {

namespace asio = boost::asio;
using protocol::PermissionPolicyLevel;
using protocol::ServerMessage;

asio::awaitable<void> SessionHub::respondPermission(std::string requestId, std::string sessionId,
                                                    std::string optionId, std::optional<std::string> note) {
    // Only a request the session still waits on, with an option it offered, reaches the agent.
    if (!answerablePermission(state_, sessionId, requestId, optionId)) {
        co_return;
    }
    co_await answerPermission(std::move(requestId), std::move(sessionId), std::move(optionId),
                              std::move(note));
}

asio::awaitable<void> SessionHub::answerPermission(std::string requestId, std::string sessionId,
                                                   std::string optionId, std::optional<std::string> note) {
    // The answer is recorded only after the agent accepts it, so when two answers race for one
    // request, only the one the agent took is recorded and broadcast.
    const bool taken = co_await acp_->respondToPermission(requestId, optionId);
    if (!taken) {
        co_return; // answered meanwhile, cancelled, or the agent is gone
    }
    broadcast(recordPermissionAnswer(state_, requestId, sessionId, optionId, note));
}

asio::awaitable<void> SessionHub::setPermissionLevel(std::optional<std::string> sessionId,
                                                     PermissionPolicyLevel level) {
    // With a session id only that session changes; without one, the default changes and is then
    // applied to each listed session.
    if (sessionId) {
        auto* session = state_.session(*sessionId);
        if (!session) {
            co_return;
        }
        session->permissionLevel = level;
        session->updatedAt = platform::now();
        broadcast(ServerMessage::PermissionLevelChanged{*sessionId, level});
        std::optional<std::vector<protocol::ConfigOption>> options;
        try {
            // The level is passed to the agent as its "mode" config option, with the value taken
            // from acpModeId.
            const std::string configId = "mode";
            const std::string modeId(protocol::acpModeId(level));
            options = co_await acp_->setConfigOption(*sessionId, configId, modeId);
        } catch (const std::exception&) {
            // The level stands; the agent keeps its mode.
        }
        // The session is looked up again because it may have closed during the await; a missing or
        // empty option list leaves the current options as they are.
        if (auto* current = state_.session(*sessionId); current && options && !options->empty()) {
            current->configOptions = *options;
            broadcast(ServerMessage::ConfigUpdated{*sessionId, std::move(*options)});
        }
        // Pending requests are checked against the new level even when the agent refused the mode
        // change.
        co_await autoResolvePendingPermissions(*sessionId);
        co_return;
    }

    state_.hostStatus.defaultPermissionLevel = level;
    // With no store callback, the default changes in memory only.
    if (saveDefaultPermissionLevel_) {
        // A file write: off the strand, so that streaming goes on meanwhile.
        auto storing =
            offStrand([store = saveDefaultPermissionLevel_, level] { store(level); }, settingsWrites_);
        co_await std::move(storing);
    }
    broadcast(ServerMessage::PermissionLevelChanged{std::nullopt, level});
    // The order is copied because the loop awaits, and sessions opened or closed meanwhile must
    // not change the vector being walked; ids no longer known are skipped.
    const auto order = state_.sessionOrder;
    for (const auto& id : order) {
        auto* session = state_.session(id);
        if (!session) {
            continue;
        }
        session->permissionLevel = level;
        // Each session gets its own change message, after the one for the default.
        broadcast(ServerMessage::PermissionLevelChanged{id, level});
        co_await autoResolvePendingPermissions(id);
    }
}

asio::awaitable<void> SessionHub::autoResolvePendingPermissions(std::string sessionId) {
    const auto* session = state_.session(sessionId);
    if (!session) {
        co_return;
    }
    // The level and the requests as they are now, for the whole run.
    const auto level = session->permissionLevel;
    // Copied because each answer may change pendingPermissions during its await; a request already
    // settled is refused by the agent, so taken is false and nothing is recorded.
    const auto pending = session->pendingPermissions;
    for (const auto& request : pending) {
        if (shouldAutoApprove(request, level)) {
            co_await answerPermission(request.id, sessionId, request.approvingOptionId(),
                                      autoResolutionNote(level));
        }
    }
}

} // namespace oriel::hub
