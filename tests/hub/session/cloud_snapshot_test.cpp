/*
 * Checks makeCloudSnapshot, which copies hub state for mobile sync. It keeps the first sessions in
 * order plus any later one whose history is loaded, keeps only the last timeline entries, and cuts
 * long texts and tool output at whole characters with a marker. thirtySessions builds a state and
 * idsOf reads a snapshot back; the last check confirms that the state itself is unchanged.
 */
#include "hub/snapshots.hpp"
#include "hub/timeline_entries.hpp"
#include "hub_state_fixture.hpp"
#include "platform/unicode_text.hpp"

#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

std::vector<std::string> idsOf(const CloudSnapshot& snapshot) {
    std::vector<std::string> ids;
    for (const auto& session : snapshot.sessions) {
        ids.push_back(session.id);
    }
    return ids;
}

HubState thirtySessions() {
    HubState state;
    for (int index = 1; index <= 30; ++index) {
        // History is marked unloaded so only position decides which sessions are kept.
        addSession(state, makeSession("s" + std::to_string(index))).historyLoaded = false;
    }
    return state;
}

TEST(CloudSnapshotTest, CarriesTheFirstSessionsThenEveryLoadedOne) {
    auto state = thirtySessions();
    auto none = makeCloudSnapshot(state, {}, {});
    // The first 25 of 30 in sessionOrder.
    ASSERT_EQ(none.sessions.size(), 25u);
    EXPECT_EQ(none.sessions.back().id, "s25");

    state.sessions.at("s28").historyLoaded = true;
    state.sessions.at("s3").historyLoaded = true;
    // The unknown id takes one of the 25 slots and is skipped, so s25 drops out; s3 is already
    // among the first and is not repeated, and only s28 is added after.
    state.sessionOrder.insert(state.sessionOrder.begin() + 1, "missing");
    const auto some = makeCloudSnapshot(state, {}, {});
    auto expected = std::vector<std::string>{};
    for (int index = 1; index <= 24; ++index) {
        expected.push_back("s" + std::to_string(index));
    }
    expected.push_back("s28");
    EXPECT_EQ(idsOf(some), expected);
}

TEST(CloudSnapshotTest, KeepsTheLastEntriesAndCutsLongTextsAtWholeCharacters) {
    HubState state;
    auto& session = addSession(state, makeSession("s"));
    // 41 entries, of which the last 40 are kept, so the front is "1".
    for (int index = 0; index < 41; ++index) {
        session.timeline.push_back(
            makeTimelineEntry(protocol::TimelineKind::assistant, std::to_string(index)));
    }
    const std::string family = "👨‍👩‍👧"; // one character of several code points
    auto& last = session.timeline.back();
    last.text.clear();
    for (int index = 0; index < 6001; ++index) {
        last.text += family;
    }
    last.toolOutputPreview = std::string(1201, 'o');
    last.toolArgsPreview = std::string(5000, 'a');
    session.timeline[39].text = std::string(6000, 'x');
    session.timeline[39].toolOutputPreview = std::string(1200, 'o');
    session.pendingPermissions = {permissionRequest("r", "Run")};
    const auto original = session;

    const auto snapshot = makeCloudSnapshot(state, {}, {});
    const auto& timeline = snapshot.sessions.at(0).timeline;
    ASSERT_EQ(timeline.size(), 40u);
    EXPECT_EQ(timeline.front().text, "1");
    const auto& cut = timeline.back();
    // 6000 whole characters are kept, then the marker, whose 29 characters make 6029.
    EXPECT_EQ(platform::graphemeCount(cut.text), 6000u + 29u);
    EXPECT_TRUE(cut.text.ends_with(family + "\n… [tronqué pour sync mobile]"));
    // 1201 characters are cut to 1200 plus an ellipsis.
    EXPECT_EQ(*cut.toolOutputPreview, std::string(1200, 'o') + "…");
    // Argument previews of 5000 bytes come through uncut.
    EXPECT_EQ(cut.toolArgsPreview->size(), 5000u);
    // Texts and outputs exactly at the limits stay unchanged.
    EXPECT_EQ(timeline[38].text, std::string(6000, 'x'));
    EXPECT_EQ(timeline[38].toolOutputPreview->size(), 1200u);
    EXPECT_EQ(snapshot.sessions[0].pendingPermissions.size(), 1u);
    // The copy taken before the snapshot shows that the snapshot leaves the state untouched.
    EXPECT_EQ(state.sessions.at("s"), original);
}

} // namespace
} // namespace oriel::hub::testing
