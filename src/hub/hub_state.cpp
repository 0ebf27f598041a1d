/*
 * Queries and edits HubState by session id. The turn queries answer false, and abandonTurn does
 * nothing, for a session that has no TurnRecord yet.
 */
#include "hub/hub_state.hpp"

namespace oriel::hub {

bool HubState::isCarried(const std::string& id) const {
    const auto found = turns.find(id);
    return found != turns.end() && found->second.carried.has_value();
}

bool HubState::isTurnOpen(const std::string& id, std::uint64_t turn) const {
    const auto found = turns.find(id);
    return found != turns.end() && found->second.isOpen(turn);
}

bool HubState::hasTurnEnded(const std::string& id, std::uint64_t turn) const {
    const auto found = turns.find(id);
    return found != turns.end() && found->second.hasEnded(turn);
}

void HubState::abandonTurn(const std::string& id) {
    const auto found = turns.find(id);
    if (found == turns.end()) {
        return;
    }
    found->second.abandon();
}

void HubState::closeActiveEntries(const std::string& id) {
    activeUserEntryId.erase(id);
    activeMessageEntryId.erase(id);
    activeThoughtEntryId.erase(id);
}

void HubState::forgetSession(const std::string& id) {
    sessions.erase(id);
    // Every occurrence of the id is removed from the display order, not just the first.
    std::erase(sessionOrder, id);
    closeActiveEntries(id);
    replayingSessions.erase(id);
    attachingSessions.erase(id);
    desktopTranscriptSizes.erase(id);
    turns.erase(id);
    // hiddenSessionIds is left as it is, so a closed session stays hidden after it is forgotten.
    cloudConversationIds.erase(id);
}

std::vector<const protocol::SessionState*> HubState::orderedSessions() const {
    std::vector<const protocol::SessionState*> ordered;
    ordered.reserve(sessionOrder.size());
    for (const auto& id : sessionOrder) {
        // Ids left in sessionOrder after their session was erased are skipped here; the pointers
        // stay valid until their session is erased from the map.
        if (const auto* held = session(id)) {
            ordered.push_back(held);
        }
    }
    return ordered;
}

} // namespace oriel::hub
