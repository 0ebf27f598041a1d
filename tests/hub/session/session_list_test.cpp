/*
 * Tests how the hub merges the agent's list of sessions into the sessions it already holds, and
 * how it handles desktop transcripts. mergeListedSessions fills HubState and sets sessionOrder.
 * preloadCandidates then picks desktop sessions whose history is not yet loaded.
 * takeInWatchedTranscript turns a grown transcript file into the messages a client sees, and
 * desktopStatus decides between running and idle while a cancellation mark is set.
 */
#include "hub/session_list.hpp"
#include "hub/timeline_entries.hpp"
#include "hub_state_fixture.hpp"
#include "message_text.hpp"

#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

using agent::ACPListedSession;
using agent::DesktopTranscriptParser::ParsedTranscript;
using protocol::SessionRunStatus;
using protocol::SessionSource;
using namespace std::chrono_literals;

// Builds a timestamp that many minutes after the clock's epoch, so the tests can compare dates as
// small numbers.
platform::Timestamp at(int minutes) {
    return platform::Timestamp{std::chrono::minutes{minutes}};
}

// The held "new" session takes the listed title and the later listed date (60 over 50) but keeps
// its own cwd. "mine" keeps its own title, and keeps its date 40 because the listed 10 is earlier.
// The hidden "closed" id is never added.
TEST(SessionListTest, MergesTheAgentsListIntoTheHeldSessions) {
    HubState state;
    state.hostStatus.defaultPermissionLevel = protocol::PermissionPolicyLevel::autoApproveEdits;
    state.hiddenSessionIds = {"closed"};
    auto& placeholder = addSession(state, makeSession("new"));
    placeholder.title = "Nouvelle conversation";
    placeholder.updatedAt = at(50);
    auto& retitled = addSession(state, makeSession("mine"));
    retitled.title = "Fix the build";
    retitled.updatedAt = at(40);

    mergeListedSessions(state, {{"closed", "Closed", "/x", at(99)},
                                {"mine", "Listed title", "/elsewhere", at(10)},
                                {"new", "Listed title", "/elsewhere", at(60)},
                                {"d1", "Desktop", "/home/u/proj", at(40)},
                                {"d2", "Root", "/", at(70)}});

    // Sorted newest first: d2 at 70, new at 60, then mine and d1 both at 40, where mine stays
    // ahead because it was already held.
    EXPECT_EQ(state.sessionOrder, (std::vector<std::string>{"d2", "new", "mine", "d1"}));
    EXPECT_FALSE(state.sessions.contains("closed"));
    EXPECT_EQ(state.sessions.at("new").title, "Listed title");
    EXPECT_EQ(state.sessions.at("new").updatedAt, at(60));
    EXPECT_EQ(state.sessions.at("new").cwd, "/work/new");
    EXPECT_EQ(state.sessions.at("mine").title, "Fix the build");
    EXPECT_EQ(state.sessions.at("mine").updatedAt, at(40));
    // A session known only from the list becomes a desktop-history session with no history loaded
    // and the host's default permission level. Its workspace name is the last component of its
    // cwd.
    const auto& desktop = state.sessions.at("d1");
    EXPECT_EQ(desktop.source, SessionSource::desktopHistory);
    EXPECT_FALSE(desktop.historyLoaded);
    EXPECT_EQ(desktop.workspaceName, "proj");
    EXPECT_EQ(desktop.usage, (protocol::ContextUsage{0, 1048576}));
    EXPECT_EQ(desktop.permissionLevel, protocol::PermissionPolicyLevel::autoApproveEdits);
    // A cwd of "/" has no last component, so a fixed workspace name is used instead.
    EXPECT_EQ(state.sessions.at("d2").workspaceName, "Antigravity");
}

// Sorting is stable, so a, b and c, all at 5, keep their held-then-listed order behind d at 6.
// "gone" has no session behind it and goes to the end instead of being dropped.
TEST(SessionListTest, EqualDatesKeepTheirOrderAndUnheldIdsSortLast) {
    HubState state;
    addSession(state, makeSession("a")).updatedAt = at(5);
    state.sessionOrder.push_back("gone");
    addSession(state, makeSession("b")).updatedAt = at(5);
    mergeListedSessions(state, {{"c", "C", "", at(5)}, {"d", "D", "", at(6)}});
    EXPECT_EQ(state.sessionOrder, (std::vector<std::string>{"d", "a", "b", "c", "gone"}));
}

// Twelve listed sessions, dated 100 down to 89, so the merged order is d0 to d11.
TEST(SessionListTest, ThePreloadLooksAtTheFirstTenIdsOnly) {
    HubState state;
    std::vector<ACPListedSession> listed;
    for (int index = 0; index < 12; ++index) {
        listed.push_back({"d" + std::to_string(index), "T", "/", at(100 - index)});
    }
    mergeListedSessions(state, listed);
    // d1 is excluded because its history is already loaded, and d2 because it is no longer a
    // desktop session. d10 and d11 fall outside the first ten ids even though they qualify.
    state.sessions.at("d1").historyLoaded = true;
    state.sessions.at("d2").source = SessionSource::companion;
    const auto candidates = preloadCandidates(state);
    EXPECT_EQ(candidates, (std::vector<std::string>{"d0", "d3", "d4", "d5", "d6", "d7", "d8", "d9"}));
}

// Builds a transcript of assistant entries with the given ids. Every transcript is dated at 30,
// which the watch test uses to show the file's date replacing the session's own.
ParsedTranscript transcriptWith(std::vector<std::string> assistantIds, bool running,
                                std::optional<protocol::ContextUsage> usage = std::nullopt) {
    ParsedTranscript transcript;
    for (auto& id : assistantIds) {
        auto entry = makeTimelineEntry(protocol::TimelineKind::assistant, "reply " + id);
        entry.id = std::move(id);
        transcript.entries.push_back(std::move(entry));
    }
    transcript.isRunning = running;
    transcript.latestUsage = usage;
    transcript.modifiedAt = at(30);
    return transcript;
}

// One row of the watch table. An id in replies that is not in the session's timeline counts as a
// new reply.
struct WatchCase {
    std::string name;
    // The run status the session shows before the transcript is taken in.
    SessionRunStatus shown;
    bool running;
    std::vector<std::string> replies;
    // The file size from the previous reading. 0 means this is the first reading, so no reply
    // counts as new.
    std::int64_t previousSize;
    std::optional<protocol::ContextUsage> usage;
    // Expected output, with each message rendered by describe.
    std::vector<std::string> messages;
};

class WatchedTranscriptTest : public ::testing::TestWithParam<WatchCase> {};

TEST_P(WatchedTranscriptTest, TellsTheSessionItsUsageAndTheStatusesItWentThrough) {
    const auto& row = GetParam();
    HubState state;
    // The session starts with reply r1 in its timeline and a date of 90, later than the
    // transcript's 30.
    auto& session = addSession(state, makeSession("d", row.shown, SessionSource::desktopHistory));
    session.timeline = transcriptWith({"r1"}, false).entries;
    session.updatedAt = at(90);
    const auto messages = takeInWatchedTranscript(
        state, "d", transcriptWith(row.replies, row.running, row.usage), 200, row.previousSize);
    EXPECT_EQ(describe(messages), row.messages);
    // The new size of 200 is stored so the next reading can compare against it.
    EXPECT_EQ(state.desktopTranscriptSizes.at("d"), 200);
    EXPECT_EQ(state.sessions.at("d").updatedAt, at(30)); // the file's date, even when earlier
}

// A new reply is reported as a run passing through running before reaching the transcript's
// current state. The running step is left out when the session already showed running. Without a
// new reply, a status is sent only when the state changes. Usage is sent only when the transcript
// carries it.
INSTANTIATE_TEST_SUITE_P(Growth, WatchedTranscriptTest,
                         ::testing::Values(WatchCase{"ANewReplyWhileIdleShowsARunThatEnded",
                                                     SessionRunStatus::idle,
                                                     false,
                                                     {"r1", "r2"},
                                                     100,
                                                     protocol::ContextUsage{7, 9},
                                                     {"upserted d", "usage 7/9", "status running",
                                                      "status idle"}},
                                           WatchCase{"ANewReplyStillRunningShowsRunningTwice",
                                                     SessionRunStatus::idle,
                                                     true,
                                                     {"r1", "r2"},
                                                     100,
                                                     std::nullopt,
                                                     {"upserted d", "status running", "status running"}},
                                           WatchCase{"ANewReplyWhileRunningSkipsTheFirstRunning",
                                                     SessionRunStatus::running,
                                                     false,
                                                     {"r1", "r2"},
                                                     100,
                                                     std::nullopt,
                                                     {"upserted d", "status idle"}},
                                           WatchCase{"GrowthWithoutAReplyAndTheSameStateSaysNoStatus",
                                                     SessionRunStatus::idle,
                                                     false,
                                                     {"r1"},
                                                     100,
                                                     std::nullopt,
                                                     {"upserted d"}},
                                           WatchCase{"GrowthWithoutAReplyThatStartsRunning",
                                                     SessionRunStatus::idle,
                                                     true,
                                                     {"r1"},
                                                     100,
                                                     std::nullopt,
                                                     {"upserted d", "status running"}},
                                           WatchCase{"TheFirstReadingCountsNoNewReply",
                                                     SessionRunStatus::idle,
                                                     false,
                                                     {"r1", "r2"},
                                                     0,
                                                     std::nullopt,
                                                     {"upserted d"}}),
                         [](const auto& info) { return info.param.name; });

// While the mark is set, a running transcript is reported idle until the file grows past the mark.
// At 500 the status stays idle and the mark stays set. At 501 the status is running and the mark
// is cleared.
TEST(DesktopStatusTest, ACancelledTurnStaysIdleUntilTheTranscriptGrowsPastTheMark) {
    HubState state;
    addSession(state, makeSession("d", SessionRunStatus::idle, SessionSource::desktopHistory));
    state.turns["d"].cancelledUntilFileSize = 500;
    const auto running = transcriptWith({"r1"}, true);
    EXPECT_EQ(desktopStatus(state, running, "d", 500), SessionRunStatus::idle);
    EXPECT_TRUE(state.turns.at("d").cancelledUntilFileSize);
    EXPECT_EQ(desktopStatus(state, running, "d", 501), SessionRunStatus::running);
    EXPECT_FALSE(state.turns.at("d").cancelledUntilFileSize);

    // A transcript that is no longer running clears the mark even though its size of 100 is below
    // the mark.
    state.turns["d"].cancelledUntilFileSize = 500;
    EXPECT_EQ(desktopStatus(state, transcriptWith({"r1"}, false), "d", 100), SessionRunStatus::idle);
    EXPECT_FALSE(state.turns.at("d").cancelledUntilFileSize);
}

} // namespace
} // namespace oriel::hub::testing
