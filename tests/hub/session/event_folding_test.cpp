/*
 * Checks foldEvent, which applies one agent event to a HubState and returns an outcome with the
 * broadcasts to send and any request to refuse or approve automatically. A parameterised suite
 * feeds each FoldCase's events, in order, into a fresh state that holds session "s". It compares
 * the described broadcasts and the final timeline, then runs an optional extra check. The other
 * tests set state fields directly (turns, replaying and creating sets, the creation counter) to
 * cover unknown sessions, auto-approval, the agent's exit, filtering by turn, and events held
 * while a session is created.
 */
#include "hub/event_folding.hpp"
#include "hub_state_fixture.hpp"
#include "message_text.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

using agent::ACPEvent;
using protocol::SessionRunStatus;
using protocol::SessionState;

// One table row: the events to fold, the broadcasts they must produce as described text, the
// timeline they must leave, and an optional check on the resulting session.
struct FoldCase {
    std::string name;
    std::vector<ACPEvent> events;
    std::vector<std::string> messages;
    std::vector<std::string> timeline;
    // When set, "s" is marked as replaying before folding, so the row tests the quiet path that a
    // history replay takes.
    bool replaying = false;
    std::function<void(const SessionState&)> check = {};
};

class EventFoldingTest : public ::testing::TestWithParam<FoldCase> {};

// Every row starts from its own HubState, so entries left open by one row never reach another.
TEST_P(EventFoldingTest, FoldsTheEventsIntoTheSessionAndTellsWhatChanged) {
    const auto& row = GetParam();
    HubState state;
    addSession(state, makeSession("s"));
    if (row.replaying) {
        state.replayingSessions.insert("s");
    }
    std::vector<std::string> messages;
    for (const auto& event : row.events) {
        // Broadcasts are gathered across all events, so a row's messages show the whole sequence
        // and not only the last fold.
        for (auto& text : describe(foldEvent(state, event).broadcasts)) {
            messages.push_back(std::move(text));
        }
    }
    EXPECT_EQ(messages, row.messages);
    const auto& session = state.sessions.at("s");
    EXPECT_EQ(describeTimeline(session.timeline), row.timeline);
    if (row.check) {
        row.check(session);
    }
}

// Shared check for rows whose events must move updatedAt past the distant-past value that
// makeSession leaves.
const auto touched = [](const SessionState& session) {
    EXPECT_GT(session.updatedAt, platform::distantPast());
};

// Rows are named after their name field, so a failure points at the case. Rows without a check
// rely on the aggregate's empty std::function, which the test skips.
INSTANTIATE_TEST_SUITE_P(
    Events, EventFoldingTest,
    ::testing::Values(
        FoldCase{"AnswerChunksExtendOneEntry",
                 {answer("A"), answer("B"), answer("C")},
                 {"appended assistant A", "delta B", "delta C"},
                 {"assistant ABC"},
                 false,
                 touched},
        FoldCase{"AThoughtBetweenAnswerChunksKeepsTheAnswerOpen",
                 {answer("A"), thought("T"), answer("B")},
                 {"appended assistant A", "appended thought T", "delta B"},
                 {"assistant AB", "thought T"}},
        FoldCase{"AnAnswerClosesTheThought",
                 {thought("T1"), answer("A"), thought("T2")},
                 {"appended thought T1", "appended assistant A", "appended thought T2"},
                 {"thought T1", "assistant A", "thought T2"}},
        FoldCase{"AToolCallClosesTheAnswer",
                 {answer("A"), tool("t1", "Run", "pending"), answer("B")},
                 {"appended assistant A", "appended toolCall Run", "appended assistant B"},
                 {"assistant A", "toolCall Run", "assistant B"}},
        FoldCase{"UserChunksKeepTheRequestAndBlankOnesChangeNothing",
                 {answer("A"), userChunk("  \n"), answer("B"),
                  userChunk(" \n<USER_REQUEST>  fix it  </USER_REQUEST>\n "), userChunk(" again")},
                 {"appended assistant A", "delta B", "appended user fix it", "delta again"},
                 {"assistant AB", "user fix itagain"}},
        FoldCase{"AToolUpdateChangesItsEntryInPlace",
                 {tool("t1", "Run tests", "in_progress", "npm test"), answer("A"),
                  tool("t1", "", "completed", std::nullopt, "ok"), tool("t1", "", "completed", "", "")},
                 {"appended toolCall Run tests", "appended assistant A", "updated toolCall Run tests",
                  "updated toolCall Run tests"},
                 {"toolCall Run tests", "assistant A"},
                 false,
                 [](const SessionState& session) {
                     // After the two completions, with empty title and null or empty previews, the
                     // entry keeps its earlier title and arguments. Only the status changes, and
                     // the output becomes "ok".
                     const auto& entry = session.timeline.front();
                     EXPECT_EQ(entry.toolStatus, "completed");
                     EXPECT_EQ(entry.toolTitle, "Run tests");
                     EXPECT_EQ(entry.toolArgsPreview, "npm test");
                     EXPECT_EQ(entry.toolOutputPreview, "ok");
                 }},
        FoldCase{"APlanIsRewrittenWhereItStands",
                 {plan("1. lire"), answer("A"), plan("1. lire\n2. écrire")},
                 {"appended plan 1. lire", "appended assistant A", "updated plan 1. lire\n2. écrire"},
                 {"plan 1. lire\n2. écrire", "assistant A"}},
        FoldCase{"UsageTitleAndCommands",
                 {ACPEvent{ACPEvent::UsageUpdate{"s", {5, 100}}},
                  ACPEvent{ACPEvent::TitleUpdate{"s", "Nouveau"}},
                  ACPEvent{ACPEvent::CommandsUpdate{"s", {{"/plan", "Plan"}}}},
                  ACPEvent{ACPEvent::CommandsUpdate{"s", {}}}},
                 {"usage 5/100", "title Nouveau", "commands /plan", "commands"},
                 {},
                 false,
                 [](const SessionState& session) {
                     // Usage, title and command updates change the session without touching
                     // updatedAt, and an empty command list replaces the earlier one.
                     EXPECT_EQ(session.title, "Nouveau");
                     EXPECT_EQ(session.usage.used, 5);
                     EXPECT_TRUE(session.availableCommands.empty());
                     EXPECT_EQ(session.updatedAt, platform::distantPast());
                 }},
        FoldCase{"OptionsAndModeWithAndWithoutAModeOption",
                 {mode("plan"), modeOption("default"), mode("accept-edits")},
                 {"config mode=default", "config mode=accept-edits"},
                 {},
                 false,
                 [](const SessionState& session) {
                     // A mode before any mode option broadcasts nothing, and none of the three
                     // events moves the level off askEveryTime.
                     EXPECT_EQ(session.permissionLevel, protocol::PermissionPolicyLevel::askEveryTime);
                 }},
        FoldCase{"AReplayChangesTheStateQuietlyButOptionsModeAndRequests",
                 {answer("A"), answer("B"), tool("t1", "Run", "pending"), plan("p"),
                  ACPEvent{ACPEvent::UsageUpdate{"s", {1, 2}}}, ACPEvent{ACPEvent::TitleUpdate{"s", "T"}},
                  modeOption("default"), mode("auto"), permission(permissionRequest("r1", "Edit"))},
                 {"config mode=default", "config mode=auto", "requested Edit", "status awaitingApproval"},
                 {"assistant AB", "toolCall Run", "plan p"},
                 true,
                 [](const SessionState& session) {
                     // During a replay the title and timeline still change, but only options, mode
                     // and the permission request are broadcast, and the request still sets
                     // awaitingApproval.
                     EXPECT_EQ(session.title, "T");
                     EXPECT_EQ(session.status, SessionRunStatus::awaitingApproval);
                     EXPECT_GT(session.updatedAt, platform::distantPast()); // the request, not the replay
                 }},
        FoldCase{"APendingRequestAwaitsApproval",
                 {permission(permissionRequest("r1", "Run rm"))},
                 {"requested Run rm", "status awaitingApproval"},
                 {},
                 false,
                 [](const SessionState& session) {
                     ASSERT_EQ(session.pendingPermissions.size(), 1u);
                     // The pending request carries the session's title as the fixture named it.
                     EXPECT_EQ(session.pendingPermissions[0].sessionTitle, "Titre s");
                     EXPECT_EQ(session.status, SessionRunStatus::awaitingApproval);
                 }}),
    [](const auto& info) { return info.param.name; });

// Session "x" does not exist, so answers, tool calls and modes are ignored, while a permission
// request is refused by id so that the agent still gets an answer.
TEST(EventFoldingOtherTest, EventsOfAnUnknownSessionChangeNothingAndItsRequestsAreRefused) {
    HubState state;
    addSession(state, makeSession("s"));
    const auto before = state.sessions;
    for (const auto& event : {answer("A", "x"), tool("t", "T", "pending", {}, {}, "x"), mode("m", "x")}) {
        const auto outcome = foldEvent(state, event);
        EXPECT_TRUE(outcome.broadcasts.empty());
        EXPECT_FALSE(outcome.refusedRequestId);
    }
    const auto outcome = foldEvent(state, permission(permissionRequest("r9", "T", "execute", "x")));
    EXPECT_TRUE(outcome.broadcasts.empty());
    EXPECT_EQ(outcome.refusedRequestId, "r9");
    EXPECT_FALSE(outcome.autoApproval);
    EXPECT_EQ(state.sessions, before);
    // Ignored events open no active entry either.
    EXPECT_TRUE(state.activeMessageEntryId.empty());
}

TEST(EventFoldingOtherTest, AnActiveEntryThatLeftTheTimelineOpensANewOne) {
    HubState state;
    addSession(state, makeSession("s"));
    foldEvent(state, answer("A"));
    // Clearing the timeline leaves activeMessageEntryId pointing at an entry that is gone, so the
    // next chunk must append a fresh entry instead of sending a delta.
    state.sessions.at("s").timeline.clear(); // a load emptied it
    EXPECT_EQ(describe(foldEvent(state, answer("B")).broadcasts),
              std::vector<std::string>{"appended assistant B"});
}

TEST(EventFoldingOtherTest, ALevelThatAllowsTheRequestHandsItToTheApprovalWithoutAMessage) {
    HubState state;
    auto& session = addSession(state, makeSession("s"));
    session.permissionLevel = protocol::PermissionPolicyLevel::allowAll;
    // Under allowAll the request never reaches the phone. The outcome picks the allow_once option
    // "once" over "always", and the label names the level, so status stays running.
    auto request = permissionRequest("r1", "Delete build", "delete");
    request.options = {{"always", "Always allow", "allow_always"}, {"once", "Allow once", "allow_once"}};
    const auto outcome = foldEvent(state, permission(request));
    EXPECT_TRUE(outcome.broadcasts.empty());
    ASSERT_TRUE(outcome.autoApproval);
    EXPECT_EQ(*outcome.autoApproval, (AutoApproval{"r1", "once", "s", "Delete build", "Tout autoriser"}));
    EXPECT_TRUE(state.sessions.at("s").pendingPermissions.empty());
    EXPECT_EQ(state.sessions.at("s").status, SessionRunStatus::running);
}

TEST(EventFoldingOtherTest, TheAgentsExitErrsEverySessionThatWasNotIdle) {
    HubState state;
    // Sessions are added as run, idle, wait. "gone" is in sessionOrder with no session behind it
    // and must be skipped.
    addSession(state, makeSession("run", SessionRunStatus::running));
    addSession(state, makeSession("idle", SessionRunStatus::idle));
    auto& waiting = addSession(state, makeSession("wait", SessionRunStatus::awaitingApproval));
    waiting.pendingPermissions = {permissionRequest("r1", "A", "execute", "wait"),
                                  permissionRequest("r2", "B", "execute", "wait")};
    state.sessionOrder.push_back("gone");
    const auto outcome = foldEvent(state, ACPEvent{ACPEvent::ProcessExited{1}});
    // Broadcasts follow sessionOrder: run's error, then each of wait's pending requests resolved
    // as cancelled, then wait's error. Idle is left out.
    EXPECT_EQ(describe(outcome.broadcasts),
              (std::vector<std::string>{"status error agy acp arrêté (code 1)", "resolved r1 cancelled",
                                        "resolved r2 cancelled", "status error agy acp arrêté (code 1)"}));
    EXPECT_EQ(state.sessions.at("idle").status, SessionRunStatus::idle);
    EXPECT_EQ(state.sessions.at("run").lastError, "agy acp arrêté (code 1)");
    EXPECT_TRUE(state.sessions.at("wait").pendingPermissions.empty());
}

// A desktop prompt still choosing its route when the agent goes is over: its mark goes with it, so that
// the watcher takes the conversation in again, and a late failed post does not call the agent back.
TEST(EventFoldingOtherTest, TheAgentsExitAbandonsTheTurnsItEnds) {
    // Turn 2 of a desktop conversation is carried: its prompt is still choosing its route when the
    // exit comes.
    HubState state;
    addSession(state, makeSession("d", SessionRunStatus::running, protocol::SessionSource::desktopHistory));
    auto& turn = state.turns["d"];
    turn.generation = 2;
    turn.carried = 2;
    foldEvent(state, ACPEvent{ACPEvent::ProcessExited{1}});
    // The exit drops the carried mark and records turn 2 as abandoned, so a failed post for it
    // arriving later is not sent to the agent.
    EXPECT_FALSE(state.isCarried("d"));
    EXPECT_EQ(state.turns.at("d").abandonedThrough, 2u);
}

// What the agent sends of a prompt is taken until the prompt's turn has ended, also once a newer turn has
// begun (a desktop prompt that fell back to the agent); afterwards its entries are dropped and its
// requests refused. What tells the session's state still counts.
TEST(EventFoldingOtherTest, WhatAPromptBringsIsTakenUntilItsTurnHasEnded) {
    using Texts = std::vector<std::string>;
    HubState state;
    addSession(state, makeSession("s"));
    // Generation 3 has begun and only turn 1 has ended, so events of turns 2 and 3 still count
    // while turn 1's are stale.
    auto& turn = state.turns["s"];
    turn.generation = 3;
    turn.endedThrough = 1;
    const auto of = [](ACPEvent event, std::uint64_t number) {
        event.turn = number;
        return event;
    };
    EXPECT_EQ(describe(foldEvent(state, of(answer("deux"), 2)).broadcasts), Texts{"appended assistant deux"});
    // A stale answer or thought is dropped without a broadcast, and a stale permission request is
    // refused instead.
    EXPECT_TRUE(foldEvent(state, of(thought("un"), 1)).broadcasts.empty());
    const auto refused = foldEvent(state, of(permission(permissionRequest("r1", "Run")), 1));
    EXPECT_TRUE(refused.broadcasts.empty());
    EXPECT_EQ(refused.refusedRequestId, "r1");
    // Options describe the session's state, so a stale turn's option is still applied and
    // broadcast.
    EXPECT_EQ(describe(foldEvent(state, of(modeOption("plan"), 1)).broadcasts), Texts{"config mode=plan"});
    // Ending the current turn also closes turn 2, so events of turns 3 and 2 are both dropped
    // afterwards.
    turn.end();
    EXPECT_TRUE(foldEvent(state, of(tool("t", "T", "pending"), 3)).broadcasts.empty());
    EXPECT_TRUE(foldEvent(state, of(answer(" encore"), 2)).broadcasts.empty());
    // A replay of the history is taken whole.
    state.replayingSessions.insert("s");
    // While replaying, the turn filter is skipped and the ended turn's user chunk lands in the
    // timeline.
    foldEvent(state, of(userChunk("Question"), 3));
    const auto& session = state.sessions.at("s");
    EXPECT_EQ(describeTimeline(session.timeline), (Texts{"assistant deux", "user Question"}));
    // The refused turn-1 request was never added as pending.
    EXPECT_TRUE(session.pendingPermissions.empty());
}

TEST(EventFoldingOtherTest, EventsOfASessionBeingCreatedAreKeptForIt) {
    HubState state;
    // With a creation under way, events for sessions not yet known are held rather than ignored or
    // refused.
    state.creationsUnderWay = 1;
    EXPECT_TRUE(foldEvent(state, mode("m", "new")).broadcasts.empty());
    EXPECT_FALSE(
        foldEvent(state, permission(permissionRequest("r1", "T", "execute", "other"))).refusedRequestId);
    // Taking hands over the held mode event once, and a second take finds nothing.
    ASSERT_EQ(takeEventsAwaitingCreation(state, "new").size(), 1u);
    EXPECT_TRUE(takeEventsAwaitingCreation(state, "new").empty());

    // Once made, it is held quietly until it goes out whole.
    addSession(state, makeSession("new"));
    state.creatingSessions.insert("new");
    // A session still being created folds events into its timeline but broadcasts nothing until it
    // goes out whole.
    EXPECT_TRUE(foldEvent(state, answer("Bonjour", "new")).broadcasts.empty());
    EXPECT_EQ(state.sessions.at("new").timeline.size(), 1u);

    // What no creation claimed belongs to no session; the agent's request is answered then.
    EXPECT_EQ(dropEventsAwaitingCreation(state), std::vector<std::string>{"r1"});
    EXPECT_TRUE(state.eventsAwaitingCreation.empty());

    // Past the bound, the oldest goes as an unknown session's would.
    for (std::size_t index = 0; index < maxEventsAwaitingCreation; ++index) {
        foldEvent(state, permission(permissionRequest("r" + std::to_string(index), "T", "execute", "x")));
    }
    EXPECT_EQ(foldEvent(state, mode("m", "x")).refusedRequestId, "r0");
    EXPECT_EQ(state.eventsAwaitingCreation.size(), maxEventsAwaitingCreation);
}

} // namespace
} // namespace oriel::hub::testing
