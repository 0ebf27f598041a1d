#pragma once

#include "agent/acp/acp_event.hpp"
#include "hub/auto_approval.hpp"
#include "protocol/messages/server_message.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace oriel::hub {

struct HubState;

// What folding one agent event asks of the hub once the state is written back.
struct EventOutcome {
    // To every subscriber, in order.
    std::vector<protocol::ServerMessage> broadcasts;
    // A request that the session's level lets the hub answer by itself.
    std::optional<AutoApproval> autoApproval;
    // A permission request for a session the hub does not hold: answered as cancelled, so that the
    // agent's turn does not wait for an answer that can never come.
    std::optional<std::string> refusedRequestId;
};

// How many events of sessions not held yet are kept while creations are under way.
inline constexpr std::size_t maxEventsAwaitingCreation = 1024;

// Folds one event of the agent into the state: timeline entries for chunks, tool calls and the plan;
// usage, title, commands, options and mode; permission requests (pending, or approved by the level);
// the agent's exit. Events of a session whose history is being replayed change the state quietly,
// except options, mode and permission requests; those of a session being created change it quietly.
// While creations are under way, an event of a session the hub does not hold is kept for it.
EventOutcome foldEvent(HubState& state, const agent::ACPEvent& event);

// Takes out the kept events of the session `id`, in the order they came.
std::vector<agent::ACPEvent> takeEventsAwaitingCreation(HubState& state, const std::string& id);

// Drops the kept events once no creation is under way: they belong to no session. Returns the ids of
// the permission requests among them, which the agent still waits to have answered.
std::vector<std::string> dropEventsAwaitingCreation(HubState& state);

// The error that the agent's exit leaves on the sessions that were not idle.
std::string agentExitMessage(std::int32_t status);

} // namespace oriel::hub
