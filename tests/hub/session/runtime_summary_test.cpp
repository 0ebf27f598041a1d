/*
 * Checks the summary of the hub's sessions that is built for the bridge. makeRuntimeSummary builds
 * it from a HubState, while refreshRuntimeSummary updates a held summary in place and returns
 * whether anything in it changed. The refresh test compares each refreshed summary with a freshly
 * built one, so the two paths must agree field by field.
 */
#include "hub/bridge_runtime_summary.hpp"
#include "hub_state_fixture.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

using protocol::SessionRunStatus;
using protocol::SessionSource;

// The order holds ten ids: d1, c1, c2, the unknown "missing", c3 to c7 and cloud. Counting skips
// the id that has no session, which gives nine. The running count of two takes d1 and c2, so a
// session awaiting approval counts as running. The two pending requests are c2's.
TEST(RuntimeSummaryTest, CountsTheOrderedSessionsAndListsTheFirstCompanionOnes) {
    HubState state;
    state.hostStatus.engineVersion = "1.2.3";
    addSession(state, makeSession("d1", SessionRunStatus::running, SessionSource::desktopHistory));
    for (int index = 1; index <= 7; ++index) {
        addSession(state, makeSession("c" + std::to_string(index), SessionRunStatus::idle));
    }
    state.sessionOrder.insert(state.sessionOrder.begin() + 3, "missing");
    addSession(state, makeSession("cloud", SessionRunStatus::idle, SessionSource::cloud));
    auto& waiting = state.sessions.at("c2");
    waiting.status = SessionRunStatus::awaitingApproval;
    waiting.pendingPermissions = {permissionRequest("a", "A"), permissionRequest("b", "B")};

    const auto summary = makeRuntimeSummary(state);
    EXPECT_EQ(summary.sessionCount, 9);
    EXPECT_EQ(summary.runningSessionCount, 2);
    EXPECT_EQ(summary.pendingApprovalCount, 2);
    EXPECT_EQ(summary.engineVersion, "1.2.3");
    std::vector<std::string> ids;
    for (const auto& info : summary.activeSessions) {
        ids.push_back(info.id);
    }
    // Only companion sessions are listed, in order, and only the first five: d1 and cloud have
    // other sources, and c6 and c7 fall past the fifth.
    EXPECT_EQ(ids, (std::vector<std::string>{"c1", "c2", "c3", "c4", "c5"}));
    // The expected values follow what makeSession gave c2, plus the status set above.
    EXPECT_EQ(summary.activeSessions[1],
              (BridgeRuntimeSessionInfo{"c2", "Titre c2", "c2", "/work/c2",
                                        SessionRunStatus::awaitingApproval, SessionSource::companion}));
}

TEST(RuntimeSummaryTest, ARefreshSaysWhetherAnythingChanged) {
    HubState state;
    for (const auto* id : {"a", "b", "c"}) {
        addSession(state, makeSession(id, SessionRunStatus::idle));
    }
    BridgeRuntimeSummary summary;
    // A default summary differs from one that holds three idle sessions, so the first refresh
    // reports a change and the second does not.
    EXPECT_TRUE(refreshRuntimeSummary(state, summary));
    EXPECT_FALSE(refreshRuntimeSummary(state, summary));
    state.sessions.at("a").timeline.push_back({}); // an answer streams: nothing the summary shows
    EXPECT_FALSE(refreshRuntimeSummary(state, summary));

    const auto changes = std::vector<std::function<void()>>{
        [&] { state.sessions.at("b").title = "Renamed"; },
        [&] { state.sessions.at("c").status = SessionRunStatus::running; },
        [&] {
            state.sessions.at("c").pendingPermissions.push_back(permissionRequest("r", "R", "execute", "c"));
        },
        [&] { state.hostStatus.engineVersion = "2.0"; },
        [&] { state.sessions.at("a").source = SessionSource::cloud; },
        [&] { state.sessionOrder.erase(state.sessionOrder.begin()); },
    };
    // Each change touches one thing the summary shows. After it, the first refresh must report the
    // change and match a fresh summary, and a second refresh must find nothing left to do.
    for (std::size_t index = 0; index < changes.size(); ++index) {
        changes[index]();
        EXPECT_TRUE(refreshRuntimeSummary(state, summary)) << index;
        EXPECT_EQ(summary, makeRuntimeSummary(state)) << index;
        EXPECT_FALSE(refreshRuntimeSummary(state, summary)) << index;
    }
    // By the last change "a" is a cloud session and is gone from the order, which leaves b and c
    // listed.
    EXPECT_EQ(summary.activeSessions.size(), 2u);
}

TEST(RuntimeSummaryTest, AnEmptyHubSummarisesToZero) {
    // An empty state gives a summary equal to a default-built one.
    EXPECT_EQ(makeRuntimeSummary(HubState{}), BridgeRuntimeSummary{});
}

} // namespace
} // namespace oriel::hub::testing
