/*
 * Checks that forgetting one session removes its entry from every per-session table of HubState,
 * leaving a second, fully populated session untouched.
 */
#include "hub_state_fixture.hpp"

#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

using protocol::SessionRunStatus;
using protocol::SessionSource;

// The places where the hub holds something for the session `id`.
std::vector<std::string> holding(const HubState& state, const std::string& id) {
    // Each pair names one per-session table and whether it holds id. Adding a table to HubState
    // without listing it here leaves it unchecked.
    const std::pair<const char*, bool> places[] = {
        {"sessions", state.sessions.contains(id)},
        {"order",
         std::find(state.sessionOrder.begin(), state.sessionOrder.end(), id) != state.sessionOrder.end()},
        {"user entry", state.activeUserEntryId.contains(id)},
        {"answer entry", state.activeMessageEntryId.contains(id)},
        {"thought entry", state.activeThoughtEntryId.contains(id)},
        {"replaying", state.replayingSessions.contains(id)},
        {"attaching", state.attachingSessions.contains(id)},
        {"transcript size", state.desktopTranscriptSizes.contains(id)},
        {"turns", state.turns.contains(id)},
        {"cloud conversation", state.cloudConversationIds.contains(id)},
    };
    std::vector<std::string> found;
    for (const auto& [place, held] : places) {
        if (held) {
            found.emplace_back(place);
        }
    }
    return found;
}

// Both sessions are filled in all ten places, so the size assertion proves the setup reached every
// place before anything is forgotten.
TEST(HubStateTest, ForgettingAClosedSessionDropsAllItsEntriesAndNoOthers) {
    HubState state;
    for (const std::string id : {"closed", "kept"}) {
        addSession(state, makeSession(id, SessionRunStatus::idle, SessionSource::cloud));
        state.activeUserEntryId[id] = "u";
        state.activeMessageEntryId[id] = "a";
        state.activeThoughtEntryId[id] = "t";
        state.replayingSessions.insert(id);
        state.attachingSessions.insert(id);
        state.desktopTranscriptSizes[id] = 1;
        state.turns[id].generation = 1;
        state.cloudConversationIds[id] = "conversation-" + id;
    }
    const auto everything = holding(state, "kept");
    ASSERT_EQ(everything.size(), 10u);

    state.forgetSession("closed");
    EXPECT_EQ(holding(state, "closed"), std::vector<std::string>{});
    // The kept session must still hold exactly the ten places it held before the closed one was
    // forgotten.
    EXPECT_EQ(holding(state, "kept"), everything);
}

} // namespace
} // namespace oriel::hub::testing
