/*
 * Drives a whole hub through HubHarness against a fake agent scripted in JSON, to check how it
 * lists, preloads, loads, watches and closes sessions. scenario() gives every test the same
 * session/list reply and lets each one choose what the agent does on session/load and at startup.
 * SessionHubTest saves "gone" as hidden before building its hub, so every test in it starts from a
 * hub that has read that set. RecordingSubscriber keeps what the hub sends to one subscriber, both
 * as messages and as short texts such as "upserted d1", which the tests compare in order.
 */
#include "agent_scenarios.hpp"
#include "hub/hidden_sessions.hpp"
#include "hub_harness.hpp"
#include "message_text.hpp"

#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

namespace fs = std::filesystem;
using protocol::ClientMessage;
using protocol::ServerMessage;
using protocol::SessionRunStatus;
using protocol::SessionSource;

// The agent lists two desktop conversations and one that the user closed earlier.
constexpr std::string_view sessionList = R"({"respond": {"sessions": [
    {"sessionId": "d1", "title": "Desk one", "cwd": "/home/u/one", "updatedAt": "2026-01-03T00:00:00Z"},
    {"sessionId": "d2", "title": "Desk two", "cwd": "/home/u/two", "updatedAt": "2026-01-02T00:00:00Z"},
    {"sessionId": "gone", "title": "Gone", "cwd": "/", "updatedAt": "2026-01-04T00:00:00Z"}]}})";

// onLoad is the reply list for session/load, and onStart is what the agent sends unasked once
// started. The list reply is the same in every scenario.
std::string scenario(std::string_view onLoad = "[]", std::string_view onStart = "[]") {
    return R"({"onStart": )" + std::string(onStart) + R"(, "on": {"session/list": [)" +
           std::string(sessionList) + R"(], "session/load": )" + std::string(onLoad) + "}}";
}

// Builds a two-entry transcript: the user's greeting, then the reply with the given status.
// "RUNNING" leaves the preloaded session running.
std::string desktopTranscript(std::string_view reply, std::string_view status = "DONE") {
    return transcriptLine(0, "USER_INPUT", "DONE", "<USER_REQUEST>Bonjour</USER_REQUEST>") +
           transcriptLine(1, "PLANNER_RESPONSE", status, reply);
}

std::vector<std::string> idsOf(const std::vector<protocol::SessionState>& sessions) {
    std::vector<std::string> ids;
    for (const auto& session : sessions) {
        ids.push_back(session.id);
    }
    return ids;
}

class SessionHubTest : public ::testing::Test {
protected:
    // The user closed "gone" in an earlier run: the hub reads that when it is made.
    void SetUp() override {
        // replaceHub must follow the save, or the new hub would list "gone".
        saveHiddenSessionIds({"gone"});
        harness_.replaceHub();
    }

    HubHarness harness_;
};

TEST(SessionHubStartTest, WithoutAnAgentTheHubRunsAndSaysSo) {
    // false builds the harness without an agent. The hub still starts and publishes one summary.
    HubHarness harness(false);
    harness.start();
    const auto summaries = harness.summaries();
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].engineVersion, "");
    RecordingSubscriber subscriber;
    const auto snapshot = harness.subscribe(subscriber);
    EXPECT_FALSE(snapshot.host.agyInstalled);
    EXPECT_EQ(snapshot.host.hostName, "test-host");
    EXPECT_TRUE(snapshot.sessions.empty());
}

TEST_F(SessionHubTest, StartListsAndPreloadsTheDesktopConversations) {
    // The list names d1, d2 and the hidden "gone". Only d2 has a transcript, and Projects/app is
    // the one folder the workspace list finds.
    harness_.scenario(scenario());
    harness_.writeTranscript("d2", desktopTranscript("Salut", "RUNNING"));
    fs::create_directories(harness_.homePath() / "Projects" / "app");
    harness_.start();

    RecordingSubscriber subscriber;
    const auto snapshot = harness_.subscribe(subscriber);
    EXPECT_TRUE(snapshot.host.agyInstalled);
    EXPECT_EQ(snapshot.host.engineVersion, "9.9.9");
    // The preloaded transcript is newer than the listed date, and so is the conversation.
    EXPECT_EQ(idsOf(snapshot.sessions), (std::vector<std::string>{"d2", "d1"}));
    // d1 has no transcript, so its history waits for a load.
    EXPECT_FALSE(snapshot.sessions[1].historyLoaded);
    const auto& preloaded = snapshot.sessions[0];
    EXPECT_TRUE(preloaded.historyLoaded);
    EXPECT_EQ(preloaded.status, SessionRunStatus::running);
    EXPECT_EQ(describeTimeline(preloaded.timeline),
              (std::vector<std::string>{"user Bonjour", "assistant Salut"}));
    ASSERT_EQ(snapshot.workspaces.size(), 1u);
    EXPECT_EQ(snapshot.workspaces[0].name, "app");
    // The hidden "gone" is left out of the count.
    EXPECT_EQ(harness_.summaries().back().sessionCount, 2);
    // Nothing is sent to a subscriber as it joins; the state comes back only as the snapshot.
    EXPECT_TRUE(subscriber.texts().empty());
}

TEST_F(SessionHubTest, ASecondSubscriptionUnderOneIdReplacesTheFirstHandler) {
    harness_.scenario(scenario());
    harness_.start();
    RecordingSubscriber first;
    RecordingSubscriber second;
    harness_.subscribe(first);
    // Calls the hub directly to subscribe a second handler under first's id. The snapshot lists d1
    // before d2 by their listed dates, since neither has a transcript.
    const auto snapshot = harness_.await(harness_.hub().subscribe(first.id(), second.handler()));
    EXPECT_EQ(idsOf(std::get<ServerMessage::Snapshot>(snapshot.kind).sessions),
              (std::vector<std::string>{"d1", "d2"}));
    harness_.handle(ClientMessage::Ping{}, first);
    EXPECT_TRUE(first.texts().empty());
    // The pong goes to the handler that replaced the first one.
    EXPECT_EQ(second.texts(), std::vector<std::string>{"pong"});
}

TEST_F(SessionHubTest, LoadingFromTheTranscriptAttachesWithoutRepeatingTheHistory) {
    harness_.scenario(scenario(
        "[" + chunk("d1", "agent_message_chunk", "replayed") +
        R"(, {"respond": {"configOptions": [{"id": "model", "name": "Model", "currentValue": "m1"}]}}])"));
    // The agent's load replays a chunk of d1's history, then answers with one config option.
    harness_.start();
    RecordingSubscriber sender;
    RecordingSubscriber other;
    harness_.subscribe(sender);
    harness_.subscribe(other);
    // Written after the last refresh, so that no preload took it in.
    harness_.writeTranscript("d1", desktopTranscript("Réponse"));

    harness_.handle(ClientMessage::LoadSession{"d1"}, sender);
    // Loaded from the transcript, then again with the options the agent's load reported; every
    // subscriber gets both.
    const auto twice = [](const auto& seen) {
        return std::count(seen.begin(), seen.end(), "upserted d1") == 2;
    };
    other.waitUntil(twice);
    sender.waitUntil(twice);
    const auto messages = other.messages();
    const auto& last = std::get<ServerMessage::SessionUpserted>(messages.back().kind).session;
    // The timeline is the transcript's; the chunk the agent replayed is not added to it.
    EXPECT_EQ(describeTimeline(last.timeline),
              (std::vector<std::string>{"user Bonjour", "assistant Réponse"}));
    ASSERT_EQ(last.configOptions.size(), 1u);
    EXPECT_EQ(harness_.home().receivedWithMethod("session/load").size(), 1u);

    // A second load only sends the session back to its requester.
    other.clear();
    sender.clear();
    harness_.handle(ClientMessage::LoadSession{"d1"}, sender);
    EXPECT_EQ(sender.texts(), std::vector<std::string>{"upserted d1"});
    EXPECT_TRUE(other.texts().empty());
}

TEST_F(SessionHubTest, WhatTheAgentSendsDuringTheAttachReachesTheCompanionWhenItEnds) {
    // A title comes during the attach, whose answer reports no options.
    harness_.scenario(scenario(
        R"([{"send": {"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": "d1", )"
        R"("update": {"sessionUpdate": "session_info_update", "title": "Renommée"}}}}, {"respond": {}}])"));
    harness_.start();
    RecordingSubscriber subscriber;
    harness_.subscribe(subscriber);
    harness_.writeTranscript("d1", desktopTranscript("Réponse"));
    harness_.handle(ClientMessage::LoadSession{"d1"}, subscriber);
    subscriber.waitUntil(
        [](const auto& seen) { return std::count(seen.begin(), seen.end(), "upserted d1") == 2; });
    const auto messages = subscriber.messages();
    // Even though the answer carries no options, the second upsert still carries the title the
    // agent sent in the meantime.
    EXPECT_EQ(std::get<ServerMessage::SessionUpserted>(messages.back().kind).session.title, "Renommée");
}

TEST_F(SessionHubTest, APromptDuringTheAttachKeepsWhatTheAgentStreamsForIt) {
    // The agent answers the attach only once the prompt came, and streams the prompt's answer first.
    harness_.scenario(scenario(R"([{"awaitRequest": "session/prompt"}, )" + answerChunk("d1", "Live") +
                               R"(, {"respond": {}}])"));
    harness_.start();
    RecordingSubscriber subscriber;
    harness_.subscribe(subscriber);
    harness_.writeTranscript("d1", desktopTranscript("Réponse"));
    harness_.handle(ClientMessage::LoadSession{"d1"}, subscriber);
    // The prompt is sent while the load is still waiting for the agent's answer.
    harness_.handle(ClientMessage::SendPrompt{"d1", "Question", {}, {}}, subscriber);
    subscriber.waitFor("appended assistant Live");
    // The attach ends after the answer: the session it sends keeps the answer, once.
    subscriber.waitUntil(
        [](const auto& seen) { return std::count(seen.begin(), seen.end(), "upserted d1") == 2; });
    const auto messages = subscriber.messages();
    // Searches from the end for the last session sent, since status and appended messages may
    // follow it.
    const auto last = std::find_if(messages.rbegin(), messages.rend(), [](const auto& message) {
        return std::holds_alternative<ServerMessage::SessionUpserted>(message.kind);
    });
    // The transcript's history comes first, then the prompt and its answer, each once.
    EXPECT_EQ(
        describeTimeline(std::get<ServerMessage::SessionUpserted>(last->kind).session.timeline),
        (std::vector<std::string>{"user Bonjour", "assistant Réponse", "user Question", "assistant Live"}));
}

TEST_F(SessionHubTest, LoadingThroughTheAgentFoldsItsReplayQuietlyAndSendsTheSessionOnce) {
    // d2 has no transcript, so the hub loads it through the agent, which replays one user chunk
    // and two agent chunks.
    harness_.scenario(scenario("[" + chunk("d2", "user_message_chunk", "Question") + ", " +
                               chunk("d2", "agent_message_chunk", "Ré") + ", " +
                               chunk("d2", "agent_message_chunk", "ponse") + R"(, {"respond": {}}])"));
    harness_.start();
    RecordingSubscriber sender;
    harness_.subscribe(sender);
    harness_.handle(ClientMessage::LoadSession{"d2"}, sender);

    // The replay sends nothing of its own. The requester sees only the final session, with both
    // agent chunks joined into one entry.
    EXPECT_EQ(sender.texts(), std::vector<std::string>{"upserted d2"});
    const auto session = std::get<ServerMessage::SessionUpserted>(sender.messages().back().kind).session;
    EXPECT_TRUE(session.historyLoaded);
    EXPECT_EQ(describeTimeline(session.timeline),
              (std::vector<std::string>{"user Question", "assistant Réponse"}));
    const auto loads = harness_.home().receivedWithMethod("session/load");
    ASSERT_EQ(loads.size(), 1u);
    // The load names the cwd that the list gave d2.
    EXPECT_EQ(loads[0].at("params").at("cwd"), "/home/u/two");
}

TEST_F(SessionHubTest, AFailedAgentLoadLeavesANoteAndTellsTheRequester) {
    // The agent's load fails with a JSON-RPC error.
    harness_.scenario(scenario(R"([{"reply": {"error": {"code": -32000, "message": "no such session"}}}])"));
    harness_.start();
    RecordingSubscriber sender;
    RecordingSubscriber other;
    harness_.subscribe(sender);
    harness_.subscribe(other);
    harness_.handle(ClientMessage::LoadSession{"d2"}, sender);
    // "nope" is not among the listed sessions.
    harness_.handle(ClientMessage::LoadSession{"nope"}, sender);

    EXPECT_EQ(sender.texts(), (std::vector<std::string>{
                                  "upserted d2", "error Impossible de charger l'historique : no such session",
                                  "error Session introuvable : nope"}));
    // Other subscribers get the session with its note, but not the error texts, which go to the
    // requester alone.
    EXPECT_EQ(other.texts(), std::vector<std::string>{"upserted d2"});
    const auto session = std::get<ServerMessage::SessionUpserted>(other.messages()[0].kind).session;
    EXPECT_EQ(describeTimeline(session.timeline),
              std::vector<std::string>{"system Historique indisponible : no such session"});

    // Loaded for good, even though it failed: no second attempt.
    sender.clear();
    harness_.handle(ClientMessage::LoadSession{"d2"}, sender);
    EXPECT_EQ(sender.texts(), std::vector<std::string>{"upserted d2"});
    // There is still only one session/load: the repeated load was served by the hub.
    EXPECT_EQ(harness_.home().receivedWithMethod("session/load").size(), 1u);
}

TEST_F(SessionHubTest, ClosingResolvesPendingRequestsHidesTheSessionAndClosesItInTheAgent) {
    // During d2's load the agent asks twice for permission, then answers the load.
    harness_.scenario(scenario("[" + permissionRequest(50, "d2", "Run one") + ", " +
                               permissionRequest(51, "d2", "Run two") + R"(, {"respond": {}}])"));
    harness_.start();
    RecordingSubscriber subscriber;
    harness_.subscribe(subscriber);
    harness_.handle(ClientMessage::LoadSession{"d2"}, subscriber);
    const auto requested = subscriber.messages();
    ASSERT_EQ(describe(requested).size(), 5u); // two requests, each with its status, then the session
    const auto first = std::get<ServerMessage::PermissionRequested>(requested[0].kind).request.id;
    const auto second = std::get<ServerMessage::PermissionRequested>(requested[2].kind).request.id;
    EXPECT_EQ(harness_.summaries().back().pendingApprovalCount, 2);

    subscriber.clear();
    // Closing cancels each pending request before removing the session, so the removal reaches the
    // subscriber last.
    harness_.handle(ClientMessage::CloseSession{"d2"}, subscriber);
    EXPECT_EQ(subscriber.texts(),
              (std::vector<std::string>{"resolved " + first + " cancelled",
                                        "resolved " + second + " cancelled", "removed d2"}));
    EXPECT_EQ(harness_.summaries().back().sessionCount, 1);
    // d2 joins "gone" in the saved hidden set.
    EXPECT_EQ(loadHiddenSessionIds(), (std::unordered_set<std::string>{"gone", "d2"}));
    EXPECT_EQ(harness_.home().receivedWithMethod("session/close").size(), 1u);
    // The agent's two requests were answered as cancelled.
    EXPECT_EQ(answersTo(harness_.home(), 50), cancelledAnswer());
    EXPECT_EQ(answersTo(harness_.home(), 51), cancelledAnswer());

    // A new hub over the same files never lists the session again.
    harness_.replaceHub();
    harness_.start();
    RecordingSubscriber later;
    EXPECT_EQ(idsOf(harness_.subscribe(later).sessions), std::vector<std::string>{"d1"});
}

TEST_F(SessionHubTest, AnswersAPermissionRequestOfAnUnknownSessionAsCancelled) {
    // At startup the agent asks permission for a session it never listed, then waits for the
    // answer.
    harness_.scenario(
        scenario("[]", "[" + permissionRequest(99, "ghost", "Run") + R"(, {"awaitResponse": 99}])"));
    harness_.start();
    ASSERT_TRUE(
        agent::testing::eventually([this] { return answersTo(harness_.home(), 99) == cancelledAnswer(); }));
}

TEST_F(SessionHubTest, TheWatcherTakesInAGrowingTranscript) {
    harness_.scenario(scenario());
    // d1's transcript exists before start, so the preload takes it in and later growth of the file
    // is what the watcher must notice.
    harness_.writeTranscript("d1", desktopTranscript("Première"));
    harness_.start();
    RecordingSubscriber subscriber;
    const auto snapshot = harness_.subscribe(subscriber);
    ASSERT_TRUE(snapshot.sessions[0].historyLoaded);

    // Two lines are appended after start: a new user request and its finished reply.
    harness_.appendTranscript("d1",
                              transcriptLine(2, "USER_INPUT", "DONE", "<USER_REQUEST>Encore</USER_REQUEST>") +
                                  transcriptLine(3, "PLANNER_RESPONSE", "DONE", "Deuxième"));
    const auto texts = subscriber.waitFor("status idle");
    // The grown session is sent first, then the status goes to running and back to idle.
    EXPECT_EQ(texts, (std::vector<std::string>{"upserted d1", "status running", "status idle"}));
    // The first message is that upsert, and its timeline already ends with the new reply.
    const auto session = std::get<ServerMessage::SessionUpserted>(subscriber.messages()[0].kind).session;
    EXPECT_EQ(session.timeline.back().text, "Deuxième");
}

} // namespace
} // namespace oriel::hub::testing
