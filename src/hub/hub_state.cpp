#include "hub/hub_state.hpp"

namespace oriel::hub {

void HubState::closeActiveEntries(const std::string& id) {
    activeUserEntryId.erase(id);
    activeMessageEntryId.erase(id);
    activeThoughtEntryId.erase(id);
}

std::vector<const protocol::SessionState*> HubState::orderedSessions() const {
    std::vector<const protocol::SessionState*> ordered;
    ordered.reserve(sessionOrder.size());
    for (const auto& id : sessionOrder) {
        if (const auto* held = session(id)) {
            ordered.push_back(held);
        }
    }
    return ordered;
}

} // namespace oriel::hub
