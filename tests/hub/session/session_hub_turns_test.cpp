/*
 * Runs turns end to end through HubHarness and a fake agent scripted in JSON. It covers prompts,
 * permission requests and levels, cancels and the hub's own end of a cancelled turn, configuration
 * at creation, git commands, and cloud sessions run by a remote agent. promptScenario scripts an
 * agent with no listed sessions that creates "n1", and TurnsTest::createSession starts the hub,
 * subscribes the recorder and creates n1 before a test drives it through prompt(). The recorder
 * keeps each message the hub sends as a short text, so comparing sequences pins both what is sent
 * and in what order. In a scenario, an "each" object gives one reply list per successive request.
 */
#include "agent_scenarios.hpp"
#include "hub_harness.hpp"
#include "message_text.hpp"

#include <fstream>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using protocol::ClientMessage;
using protocol::PermissionPolicyLevel;
using protocol::ServerMessage;
using protocol::SessionRunStatus;
using Texts = std::vector<std::string>;

// The agent creates session "n1"; each prompt runs `onPrompt`.
std::string promptScenario(std::string_view onPrompt, std::string_view onConfig = R"([{"respond": {}}])") {
    // The only session/new answer creates n1 and the list is empty, so n1 is the hub's one
    // session.
    return R"({"on": {"session/list": [{"respond": {"sessions": []}}], "session/new": )" +
           newSessionAnswer("n1") + R"(, "session/set_config_option": )" + std::string(onConfig) +
           R"(, "session/prompt": )" + std::string(onPrompt) + "}}";
}

class TurnsTest : public ::testing::Test {
protected:
    // Starts the hub, subscribes the recorder and creates "n1" in a folder of the temporary home.
    void createSession(std::string_view scenario) {
        harness_.scenario(scenario);
        harness_.start();
        harness_.subscribe(subscriber_);
        // The folder must exist before the creation, which refuses a missing one. "~" is resolved
        // against the harness home.
        fs::create_directories(harness_.homePath() / "Projects" / "app");
        harness_.handle(ClientMessage::CreateSession{"~/Projects/app", {}, {}, {}, false}, subscriber_);
        // Creation sends the new session and nothing else. Clearing leaves each test only what its
        // own steps bring.
        ASSERT_EQ(subscriber_.texts(), Texts{"upserted n1"});
        subscriber_.clear();
    }

    void prompt(std::string text) {
        harness_.handle(ClientMessage::SendPrompt{"n1", std::move(text), {}, {}}, subscriber_);
    }

    // The id the hub gave the permission request it announced.
    std::string requestedId() const {
        // Returns the first request announced since the last clear, or an empty id if none came.
        for (const auto& message : subscriber_.messages()) {
            if (const auto* requested = std::get_if<ServerMessage::PermissionRequested>(&message.kind)) {
                return requested->request.id;
            }
        }
        return {};
    }

    protocol::SessionState session() {
        RecordingSubscriber reader;
        // A throwaway subscriber's snapshot gives the hub's current state; n1 is its only session.
        return harness_.subscribe(reader).sessions.at(0);
    }

    HubHarness harness_;
    RecordingSubscriber subscriber_;
};

TEST_F(TurnsTest, APromptStreamsAsksAndEndsInOrder) {
    // The agent streams two chunks, asks permission, waits for the answer, streams a third chunk
    // and ends the turn.
    createSession(promptScenario("[" + answerChunk("n1", "Bon") + ", " + answerChunk("n1", "jour") + ", " +
                                 permissionRequest(7, "n1", "Run ls") + R"(, {"awaitResponse": 7}, )" +
                                 answerChunk("n1", " fini") +
                                 R"(, {"respond": {"stopReason": "end_turn"}}])"));
    prompt("Salut tout le monde");
    subscriber_.waitFor("status awaitingApproval");
    const auto requestId = requestedId();
    // Allows with the note "vu", which shows in the system line that records the answer.
    harness_.handle(ClientMessage::RespondPermission{requestId, "n1", "allow", std::string("vu")},
                    subscriber_);
    const auto texts = subscriber_.waitFor("artifactsUpdated");
    // The first prompt of a fresh session gives the session its title. The first chunk makes a new
    // entry and the next one a delta.
    const Texts asked{"title Salut tout le monde",
                      "appended user Salut tout le monde",
                      "status running",
                      "appended assistant Bon",
                      "delta jour",
                      "requested Run ls",
                      "status awaitingApproval"};
    // Six more texts follow the seven asked: the three answer messages, the third chunk, then idle
    // and artifactsUpdated.
    ASSERT_EQ(texts.size(), asked.size() + 6);
    EXPECT_EQ(Texts(texts.begin(), texts.begin() + 7), asked);
    // The answer's note and the agent's next chunk race each other; each keeps its own order.
    Texts answered;
    // Drops the third chunk's delta to check the rest in order. Its text has two spaces because
    // the chunk itself starts with one.
    std::copy_if(texts.begin() + 7, texts.end() - 2, std::back_inserter(answered),
                 [](const auto& text) { return text != "delta  fini"; });
    EXPECT_EQ(answered, (Texts{"resolved " + requestId + " allow",
                               "appended system Permission « Run ls » → Allow (vu)", "status running"}));
    EXPECT_EQ(Texts(texts.end() - 2, texts.end()), (Texts{"status idle", "artifactsUpdated"}));
    EXPECT_EQ(answersTo(harness_.home(), 7),
              (std::vector<json::object>{{{"outcome", {{"outcome", "selected"}, {"optionId", "allow"}}}}}));
    const auto prompts = harness_.home().receivedWithMethod("session/prompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].at("params").at("sessionId"), "n1");
    // ~/Projects/app was stored as the full path under the harness home.
    EXPECT_EQ(session().cwd, (harness_.homePath() / "Projects" / "app").string());
}

TEST_F(TurnsTest, ALevelThatAllowsARequestAnswersItAndNotesIt) {
    // The agent asks once and waits; at allowAll the hub answers without announcing the request.
    createSession(promptScenario("[" + permissionRequest(7, "n1", "Run ls") + R"(, {"awaitResponse": 7}, )" +
                                 R"({"respond": {"stopReason": "end_turn"}}])"));
    // The first field names the session. An empty one sets the default level, as the level test
    // below shows.
    harness_.handle(ClientMessage::SetPermissionLevel{std::string("n1"), PermissionPolicyLevel::allowAll},
                    subscriber_);
    subscriber_.clear();
    prompt("Go");
    // No requested or awaitingApproval message appears, only the note of the automatic answer.
    EXPECT_EQ(subscriber_.waitFor("artifactsUpdated"),
              (Texts{"title Go", "appended user Go", "status running",
                     "appended system Auto-approuvé (Tout autoriser) : Run ls", "status idle",
                     "artifactsUpdated"}));
    EXPECT_EQ(answersTo(harness_.home(), 7),
              (std::vector<json::object>{{{"outcome", {{"outcome", "selected"}, {"optionId", "allow"}}}}}));
}

TEST_F(TurnsTest, TurnsEndByTheAgentsAnswer) {
    struct Case {
        std::string answer;
        Texts last;
    };
    // A cancelled stop reason ends in idle like a normal turn, with a note. An error reply ends in
    // the error status, without artifactsUpdated.
    const Case cases[] = {
        {R"({"respond": {"stopReason": "cancelled"}})",
         {"appended system Tour interrompu.", "status idle", "artifactsUpdated"}},
        {R"({"reply": {"error": {"code": -32000, "message": "quota dépassé"}}})",
         {"appended system Erreur : quota dépassé", "status error quota dépassé"}},
    };
    // The "each" reply gives the first prompt a cancelled stop and the second an error reply.
    createSession(promptScenario(R"({"each": [[)" + cases[0].answer + "], [" + cases[1].answer + "]]}"));
    for (const auto& c : cases) {
        subscriber_.clear();
        prompt("Go");
        const auto texts = subscriber_.waitFor(c.last.back());
        // Only the tail is compared, since each turn begins with the same user and running
        // messages.
        EXPECT_EQ(Texts(texts.end() - static_cast<std::ptrdiff_t>(c.last.size()), texts.end()), c.last);
    }
    // A session in error takes the next prompt.
    subscriber_.clear();
    prompt("Encore");
    const auto texts = subscriber_.waitFor("status running");
    // There is no title this time, because the session was titled by its first prompt.
    EXPECT_EQ(Texts(texts.begin(), texts.begin() + 2), (Texts{"appended user Encore", "status running"}));
}

TEST_F(TurnsTest, TheAgentsExitEndsTheTurnInError) {
    // The agent process exits with code 3 on the first prompt.
    createSession(promptScenario(R"([{"exit": 3}])"));
    prompt("Go");
    subscriber_.waitFor("status error agy acp arrêté (code 3)");
    ASSERT_TRUE(agent::testing::eventually([this] { return session().status == SessionRunStatus::error; }));
    // After settle the session is still in error, so no later step ends the turn in another state.
    harness_.settle();
    EXPECT_EQ(session().status, SessionRunStatus::error);
}

TEST_F(TurnsTest, ACancelWaitsForTheAgentThenTheWatchdogEndsIt) {
    // The agent asks permission and never ends the prompt.
    createSession(promptScenario("[" + permissionRequest(7, "n1", "Run ls") + "]"));
    prompt("Go");
    subscriber_.waitFor("status awaitingApproval");
    const auto requestId = requestedId();
    subscriber_.clear();
    harness_.handle(ClientMessage::CancelTurn{"n1"}, subscriber_);
    // The cancel answers the pending request as cancelled at once and moves the status to
    // cancelling rather than idle.
    EXPECT_EQ(subscriber_.texts(), (Texts{"resolved " + requestId + " cancelled", "status cancelling"}));
    // What the agent was sent reaches its log a moment later.
    EXPECT_TRUE(agent::testing::eventually(
        [this] { return harness_.home().receivedWithMethod("session/cancel").size() == 1; }));
    EXPECT_TRUE(
        agent::testing::eventually([this] { return answersTo(harness_.home(), 7) == cancelledAnswer(); }));
    // The agent never answers: 1.5 s later the hub ends the turn itself.
    EXPECT_EQ(subscriber_.waitFor("status idle"),
              (Texts{"resolved " + requestId + " cancelled", "status cancelling",
                     "appended system Tour interrompu.", "status idle"}));
    // Nothing to carry any more: a second cancel ends at once.
    subscriber_.clear();
    harness_.handle(ClientMessage::CancelTurn{"n1"}, subscriber_);
    EXPECT_EQ(subscriber_.texts(), (Texts{"appended system Tour interrompu.", "status idle"}));
}

TEST_F(TurnsTest, TheLateEndOfACancelledTurnLeavesTheNextTurnRunning) {
    // The first prompt is answered only once the second one came, then a chunk tells the test that the
    // late answer has been through.
    createSession(promptScenario(R"({"each": [[{"awaitRequest": "session/prompt"},
        {"respond": {"stopReason": "end_turn"}}, {"sleep": 0.5}, )" +
                                 answerChunk("n1", "après") + "], []]}"));
    // The second prompt's script is empty, so whatever the session gets after "Second" comes from
    // the first prompt's script.
    prompt("Premier");
    // Cancels right after the first prompt. The agent holds its answer, so the watchdog ends the
    // turn.
    harness_.handle(ClientMessage::CancelTurn{"n1"}, subscriber_);
    subscriber_.waitFor("status idle"); // the watchdog
    subscriber_.clear();
    prompt("Second");
    EXPECT_EQ(subscriber_.waitFor("appended assistant après"),
              (Texts{"appended user Second", "status running", "appended assistant après"}));
    // The first prompt's end_turn reached the hub before "après", yet the second turn still runs:
    // a late end does not end the turn after it.
    EXPECT_EQ(session().status, SessionRunStatus::running);
}

// The hub ends a cancelled turn itself 1.5 s after the cancel when the agent has not ended it by then:
// because the agent was still being started for its prompt, or because it is slow to stop. What the agent
// sends of that prompt afterwards (its output, its end) is not the session's any more, also once the user
// has sent the next prompt, which shows its own output alone. The agent goes on once the test lets it,
// after the hub's own end.
TEST(CancelledTurnTest, ACancelledTurnEndsOnceAndTakesNothingMoreOfItsPrompt) {
    // What the agent sends for the cancelled prompt once it is let go: a chunk, then its end.
    const std::string lateOutput =
        answerChunk("n1", "encore") + R"(, {"respond": {"stopReason": "cancelled"}})";
    const std::string nextPrompt =
        "[" + answerChunk("n1", "réponse") + R"(, {"respond": {"stopReason": "end_turn"}}])";
    const std::string options =
        R"([{"respond": {"configOptions": [{"id": "mode", "name": "Mode", "currentValue": "plan"}]}}])";
    // The first agent exits on its first prompt. The one launched after it holds initialize until
    // the "go" file exists, then waits for the cancel before sending the late output.
    const std::string restarting = R"({"launches": [
        {"on": {"session/list": [{"respond": {"sessions": []}}], "session/new": )" +
                                   newSessionAnswer("n1") + R"(, "session/prompt": [{"exit": 3}]}},
        {"on": {"initialize": [{"awaitFile": "go"}, {"respond": {"agentInfo": {"version": "1"}}}],
                "session/set_config_option": )" +
                                   options + R"(,
                "session/prompt": {"each": [[{"awaitRequest": "session/cancel"}, )" +
                                   lateOutput + "], " + nextPrompt + "]}}}]}";
    // A single agent that, on the first prompt, waits for the cancel and then for "go" before
    // sending its late output.
    const std::string slowToStop = R"({"on": {"session/list": [{"respond": {"sessions": []}}],
        "session/new": )" + newSessionAnswer("n1") +
                                   R"(, "session/set_config_option": )" + options + R"(,
        "session/prompt": {"each": [[{"awaitRequest": "session/cancel"}, {"awaitFile": "go"}, )" +
                                   lateOutput + "], " + nextPrompt + "]}}}";
    // restarts runs a failing prompt first, so the cancelled prompt meets an agent that is still
    // starting. nextPromptOnceIdle sends a third prompt once the hub is idle. afterTheEnd is what
    // must follow the hub's own end.
    struct Case {
        std::string name;
        std::string scenario;
        bool restarts;
        bool nextPromptOnceIdle;
        Texts afterTheEnd;
    };
    // Without a next prompt, the only thing after the end is the mode change sent below.
    const Texts alone{"config mode=plan"};
    const Texts next{"appended user Trois", "status running", "appended assistant réponse", "status idle",
                     "artifactsUpdated"};
    const Case cases[] = {
        {"restart", restarting, true, false, alone},
        {"restart, then a prompt", restarting, true, true, next},
        {"slow to stop", slowToStop, false, false, alone},
        {"slow to stop, then a prompt", slowToStop, false, true, next},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HubHarness harness;
        RecordingSubscriber phone;
        harness.scenario(c.scenario);
        harness.start();
        harness.subscribe(phone);
        harness.handle(ClientMessage::CreateSession{"/", {}, {}, {}, false}, phone);
        if (c.restarts) {
            // The prompt "Un" makes the first agent exit, so the next prompt needs a new one.
            harness.handle(ClientMessage::SendPrompt{"n1", "Un", {}, {}}, phone);
            phone.waitFor("status error agy acp arrêté (code 3)");
            harness.settle(); // the failed prompt's own end
        }
        phone.clear();
        // Both messages go together, so the cancel comes while the agent is still starting or
        // still working on "Deux".
        harness.handleTogether(
            {ClientMessage::SendPrompt{"n1", "Deux", {}, {}}, ClientMessage::CancelTurn{"n1"}}, phone);
        // The first prompt of a fresh session titles it.
        Texts ended{"title Deux",
                    "appended user Deux",
                    "status running",
                    "status cancelling",
                    "appended system Tour interrompu.",
                    "status idle"};
        if (c.restarts) {
            // In these cases "Un" already gave the session its title.
            ended.erase(ended.begin());
        }
        ASSERT_EQ(phone.waitFor("status idle"), ended);
        if (c.nextPromptOnceIdle) {
            // Sent while the agent is still held, before the late output can come.
            harness.handle(ClientMessage::SendPrompt{"n1", "Trois", {}, {}}, phone);
        }
        // Releases the held agent: its initialize in the restart cases, its late output in the
        // others.
        testsupport::writeFile(harness.homePath() / "fake-agy" / "go", "");
        if (c.nextPromptOnceIdle) {
            phone.waitFor("artifactsUpdated");
        } else {
            // Answered once the agent is done with the cancelled prompt, so after its late end.
            harness.handle(ClientMessage::SetConfigOption{"n1", "mode", "plan"}, phone);
        }
        harness.settle();
        auto expected = ended;
        expected.insert(expected.end(), c.afterTheEnd.begin(), c.afterTheEnd.end());
        // Nothing of "encore" or of the late cancelled stop appears; only what each case expects
        // follows the hub's end.
        EXPECT_EQ(phone.texts(), expected);
    }
}

TEST_F(TurnsTest, OnlyAnAnswerToAPendingRequestWithAnOfferedOptionReachesTheAgent) {
    // The first prompt's request waits for an answer. The second prompt's request is left
    // unanswered as its turn ends.
    createSession(promptScenario(R"({"each": [[)" + permissionRequest(7, "n1", "Run ls") +
                                 R"(, {"awaitResponse": 7}, {"respond": {"stopReason": "end_turn"}}], [)" +
                                 permissionRequest(8, "n1", "Run rm") +
                                 R"(, {"respond": {"stopReason": "end_turn"}}]]})"));
    RecordingSubscriber other;
    harness_.subscribe(other);
    prompt("Go");
    subscriber_.waitFor("status awaitingApproval");
    other.waitFor("status awaitingApproval");
    const auto requestId = requestedId();
    other.clear();
    // An unknown request, a known request under another session, and an option the request did not
    // offer.
    const std::vector<ClientMessage::RespondPermission> refused{{"unknown-request", "n1", "allow", {}},
                                                                {requestId, "other-session", "allow", {}},
                                                                {requestId, "n1", "always", {}}};
    for (const auto& answer : refused) {
        harness_.handle(answer, subscriber_);
    }
    // None of them reached the other subscriber or the agent.
    EXPECT_TRUE(other.texts().empty());
    EXPECT_TRUE(answersTo(harness_.home(), 7).empty());

    harness_.handle(ClientMessage::RespondPermission{requestId, "n1", "deny", {}}, subscriber_);
    subscriber_.waitFor("artifactsUpdated");
    other.waitFor("artifactsUpdated");
    // The one answer the agent got is the valid one: none of the refused ones went through first.
    EXPECT_EQ(answersTo(harness_.home(), 7),
              (std::vector<json::object>{{{"outcome", {{"outcome", "selected"}, {"optionId", "deny"}}}}}));

    // A turn that ends with a request still pending announces it as cancelled; a late answer is refused.
    subscriber_.clear();
    other.clear();
    prompt("Encore");
    const auto texts = subscriber_.waitFor("artifactsUpdated");
    other.waitFor("artifactsUpdated");
    // The id of the second prompt's request, since the clear left only this turn's messages.
    const auto secondId = requestedId();
    EXPECT_EQ(Texts(texts.end() - 3, texts.end()),
              (Texts{"resolved " + secondId + " cancelled", "status idle", "artifactsUpdated"}));
    other.clear();
    harness_.handle(ClientMessage::RespondPermission{secondId, "n1", "allow", {}}, subscriber_);
    // The late answer sends nothing, and the session stays idle.
    EXPECT_TRUE(other.texts().empty());
    EXPECT_EQ(session().status, SessionRunStatus::idle);
    // The agent is told as well, so that nothing of it waits for an answer that cannot come.
    ASSERT_TRUE(agent::testing::eventually([&] { return !answersTo(harness_.home(), 8).empty(); }));
    EXPECT_EQ(answersTo(harness_.home(), 8), cancelledAnswer());
}

TEST_F(TurnsTest, LevelChangesAnswerWhatTheyAllowAndTheDefaultIsStored) {
    // Two requests: an edit, and a command that runs "rm -rf build". The config answer reports
    // mode accept-edits.
    createSession(promptScenario(
        "[" + permissionRequest(7, "n1", "Edit main", "edit") + ", " +
            permissionRequest(8, "n1", "Clean", "execute", "rm -rf build") +
            R"(, {"awaitResponse": 7}, {"awaitResponse": 8}, {"respond": {"stopReason": "end_turn"}}])",
        R"([{"respond": {"configOptions": [{"id": "mode", "name": "Mode", "currentValue": "accept-edits"}]}}])"));
    prompt("Go");
    subscriber_.waitUntil([](const Texts& texts) {
        return std::count(texts.begin(), texts.end(), "status awaitingApproval") == 2;
    });
    subscriber_.clear();

    harness_.handle(
        ClientMessage::SetPermissionLevel{std::string("n1"), PermissionPolicyLevel::autoApproveEdits},
        subscriber_);
    const auto texts = subscriber_.texts();
    // Five texts: the level, the mode sent to the agent, one more, the note of the edit now
    // allowed, and the status, which is still awaiting approval for the command.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0], "level n1 autoApproveEdits");
    EXPECT_EQ(texts[1], "config mode=accept-edits");
    EXPECT_EQ(texts[3], "appended system Permission « Edit main » → Allow (Auto (Auto fichiers))");
    EXPECT_EQ(texts[4], "status awaitingApproval");
    const auto modes = harness_.home().receivedWithMethod("session/set_config_option");
    ASSERT_EQ(modes.size(), 1u);
    // The level change asks the agent for mode accept-edits.
    EXPECT_EQ(modes[0].at("params").at("value"), "accept-edits");

    subscriber_.clear();
    // With no session id this sets the default level, and n1 takes it as well.
    harness_.handle(ClientMessage::SetPermissionLevel{std::nullopt, PermissionPolicyLevel::allowAll},
                    subscriber_);
    const auto later = subscriber_.waitFor("status idle");
    EXPECT_EQ(Texts(later.begin(), later.begin() + 2),
              (Texts{"level default allowAll", "level n1 allowAll"}));
    EXPECT_NE(std::find(later.begin(), later.end(),
                        "appended system Permission « Clean » → Allow (Auto (Tout autoriser))"),
              later.end());
    // Only the default level is saved; the session's own change to autoApproveEdits is not.
    EXPECT_EQ(harness_.savedLevels(), std::vector<PermissionPolicyLevel>{PermissionPolicyLevel::allowAll});
    // The change to allowAll sent no mode request to the agent.
    EXPECT_EQ(harness_.home().receivedWithMethod("session/set_config_option").size(), 1u);
}

TEST_F(TurnsTest, CreationAppliesTheChoicesInOrderAndRefusesAMissingFolder) {
    // The four set_config_option replies: the model fails, the thought level succeeds with
    // options, the mode succeeds without options, and a later change fails.
    harness_.scenario(R"({"on": {"session/list": [{"respond": {"sessions": []}}], "session/new": )" +
                      newSessionAnswer("n2") + R"(, "session/set_config_option": {"each": [
                          [{"reply": {"error": {"code": 1, "message": "no such model"}}}],
                          [{"respond": {"configOptions": [{"id": "thought_level", "name": "T", "currentValue": "high"}]}}],
                          [{"respond": {}}],
                          [{"reply": {"error": {"code": 1, "message": "refusé"}}}]]}}})");
    harness_.start();
    harness_.subscribe(subscriber_);
    harness_.handle(ClientMessage::CreateSession{"~/nowhere", std::string("m"), {}, {}, false}, subscriber_);
    // The missing folder is refused with its expanded path before the agent is asked anything.
    EXPECT_EQ(subscriber_.texts(),
              Texts{"error Dossier introuvable sur le Mac : " + (harness_.homePath() / "nowhere").string()});
    subscriber_.clear();
    // Nine bytes, NUL included: passing the length keeps the part after the NUL, and the hub
    // refuses the whole as a folder.
    const std::string withNul("/tmp\0/etc", 9);
    harness_.handle(ClientMessage::CreateSession{withNul, {}, {}, {}, false}, subscriber_);
    EXPECT_EQ(subscriber_.texts(), Texts{"error Dossier introuvable sur le Mac : " + withNul});
    EXPECT_TRUE(harness_.home().receivedWithMethod("session/new").empty());

    subscriber_.clear();
    harness_.handle(
        ClientMessage::CreateSession{"/", std::string("m"), std::string("high"), std::string("auto"), false},
        subscriber_);
    // The failing model choice does not stop the creation; the new session is the first message
    // sent.
    const auto created = std::get<ServerMessage::SessionUpserted>(subscriber_.messages().at(0).kind).session;
    EXPECT_EQ(created.workspaceName, "/");
    EXPECT_EQ(created.permissionLevel, PermissionPolicyLevel::autoApproveSafe);
    // The options are those of the last answer that reported any, and the mode's empty answer
    // leaves them in place.
    ASSERT_EQ(created.configOptions.size(), 1u);
    EXPECT_EQ(created.configOptions[0].id, "thought_level");
    std::vector<std::string> order;
    for (const auto& request : harness_.home().receivedWithMethod("session/set_config_option")) {
        order.push_back(std::string(request.at("params").at("configId").as_string()));
    }
    // The choices reach the agent in this order: model, thought level, then mode.
    EXPECT_EQ(order, (std::vector<std::string>{"model", "thought_level", "mode"}));

    subscriber_.clear();
    harness_.handle(ClientMessage::SetConfigOption{"n2", "model", "x"}, subscriber_);
    // The fourth reply, an error, reaches the requester as an error text.
    EXPECT_EQ(subscriber_.texts(), Texts{"error Impossible de modifier model : refusé"});
}

// Agents announce a new session's slash commands right after answering its creation, before the answer
// has reached the hub: they belong to the session all the same, with the companion's options or without.
// The answer and the announcement come in one write, so that the hub gets the announcement first.
TEST_F(TurnsTest, WhatTheAgentSaysOfANewSessionRightAwayIsKept) {
    const auto creation = [](std::string_view id) {
        // The escapes are needed because both lines sit inside one JSON string value of the "raw"
        // step.
        const std::string answer =
            R"({\"jsonrpc\":\"2.0\",\"id\":$ID,\"result\":{\"sessionId\":\")" + std::string(id) + R"(\"}})";
        const std::string commands =
            R"({\"jsonrpc\":\"2.0\",\"method\":\"session/update\",\"params\":{\"sessionId\":\")" +
            std::string(id) +
            R"(\",\"update\":{\"sessionUpdate\":\"available_commands_update\",\"availableCommands\":)"
            R"([{\"name\":\"plan\",\"description\":\"Planifier\"}]}}})";
        return R"([{"raw": ")" + answer + R"(\n)" + commands + R"(\n"}])";
    };
    harness_.scenario(R"({"on": {"session/list": [{"respond": {"sessions": []}}],
        "session/new": {"each": [)" +
                      creation("n3") + "," + creation("n4") + R"(]},
        "session/set_config_option": [{"respond": {}}]}})");
    harness_.start();
    harness_.subscribe(subscriber_);
    // Runs once with no mode and once with "auto", which makes the hub set the mode after the
    // creation.
    for (const auto& mode : {std::optional<std::string>{}, std::optional<std::string>("auto")}) {
        subscriber_.clear();
        harness_.handle(ClientMessage::CreateSession{"/", {}, {}, mode, false}, subscriber_);
        const auto messages = subscriber_.messages();
        // Only one message arrives: the commands are in the created session, not sent separately.
        ASSERT_EQ(messages.size(), 1u) << mode.value_or("-");
        const auto* created = std::get_if<ServerMessage::SessionUpserted>(&messages[0].kind);
        ASSERT_TRUE(created) << mode.value_or("-");
        ASSERT_EQ(created->session.availableCommands.size(), 1u) << mode.value_or("-");
        EXPECT_EQ(created->session.availableCommands[0].name, "plan");
    }
}

// Two phones, one throwing away an untracked folder and the other committing right after from a session
// in a subfolder of the same working tree: the commit never holds what the first one threw away.
TEST_F(TurnsTest, GitCommandsInOneWorkingTreeTakeEffectInTheOrderTheyCame) {
    const auto folder = harness_.homePath() / "Projects" / "app";
    // n1 works in the folder and n2 in its subfolder; both are in the one working tree made below.
    fs::create_directories(folder / "sub");
    harness_.scenario(
        R"({"on": {"session/list": [{"respond": {"sessions": []}}], "session/new": {"each": [)" +
        newSessionAnswer("n1") + ", " + newSessionAnswer("n2") + "]}}}");
    harness_.start();
    harness_.subscribe(subscriber_);
    harness_.handle(ClientMessage::CreateSession{"~/Projects/app", {}, {}, {}, false}, subscriber_);
    harness_.handle(ClientMessage::CreateSession{"~/Projects/app/sub", {}, {}, {}, false}, subscriber_);
    harness_.git(folder, {"init", "-q"});
    testsupport::writeFile(folder / "kept.txt", "début\n");
    harness_.git(folder, {"add", "-A"});
    harness_.git(folder, {"commit", "-q", "-m", "Début"});
    RecordingSubscriber other;
    harness_.subscribe(other);
    for (int round = 0; round < 3; ++round) {
        // 300 untracked files make the revert of scratch take time, so a commit run alongside it
        // could catch some of them.
        for (int index = 0; index < 300; ++index) {
            testsupport::writeFile(folder / "scratch" / (std::to_string(index) + ".txt"), "brouillon\n");
        }
        testsupport::writeFile(folder / "kept.txt", "gardé " + std::to_string(round) + "\n");
        // Each message comes with its own subscriber, standing for one of the two phones.
        harness_.handleTogether(
            {{ClientMessage::GitRevertFile{"n1", "scratch"}, &subscriber_},
             {ClientMessage::GitCommit{"n2", "Tour " + std::to_string(round), false}, &other}});
        // --format= drops the commit header, so the output lists only the files in HEAD.
        EXPECT_EQ(harness_.git(folder, {"show", "--name-only", "--format=", "HEAD"}), "kept.txt\n")
            << "round " << round;
        EXPECT_FALSE(fs::exists(folder / "scratch"));
    }
}

TEST_F(TurnsTest, ACloudSessionRunsItsPromptsThroughTheRemoteAgent) {
    // The key is set in the hub's environment so the test can check that no remote run inherits
    // it.
    testsupport::ScopedEnv key("GEMINI_API_KEY", std::string("secret"));
    // Each remote entry is one run. The first prints a conversation id and two deltas; the second
    // exits with code 3 and only a newline on stderr.
    harness_.scenario(R"({"on": {"session/list": [{"respond": {"sessions": []}}]}, "remote": [
        {"stdout": ["{\"conversation_id\": \"c-9\", \"delta\": \"Bon\"}", "{\"delta\": \"jour\"}"]},
        {"stdout": [], "stderr": "\n", "exit": 3}]})");
    harness_.start();
    harness_.subscribe(subscriber_);
    // cloud is true, so the folder is trimmed into a project name, and the model given appears in
    // neither run below.
    harness_.handle(ClientMessage::CreateSession{" my-app ", std::string("ignored"), {}, {}, true},
                    subscriber_);
    const auto cloud = std::get<ServerMessage::SessionUpserted>(subscriber_.messages().at(0).kind).session;
    EXPECT_EQ(cloud.title, "Cloud · my-app");
    subscriber_.clear();

    harness_.handle(ClientMessage::SendPrompt{cloud.id, "-v dis bonjour", std::string("aW1n"), {}},
                    subscriber_);
    // There is no title message, because a cloud session gets its title at creation. The two
    // deltas join into one entry.
    EXPECT_EQ(subscriber_.waitFor("artifactsUpdated"),
              (Texts{"appended user -v dis bonjour", "status running", "appended assistant Bonjour",
                     "status idle", "artifactsUpdated"}));
    subscriber_.clear();
    harness_.handle(ClientMessage::SendPrompt{cloud.id, "encore", {}, {}}, subscriber_);
    // The error names the run's exit code.
    subscriber_.waitFor("status error Remote Agent indisponible (code 3)");

    std::vector<json::array> argvs;
    std::ifstream launches(harness_.homePath() / "fake-agy" / "remote_launches.jsonl");
    for (std::string line; std::getline(launches, line);) {
        const auto launch = json::parse(line).as_object();
        argvs.push_back(launch.at("argv").as_array());
        EXPECT_FALSE(launch.at("env").as_object().contains("GEMINI_API_KEY"));
    }
    ASSERT_EQ(argvs.size(), 2u);
    // The first run passes the project, with "--" so the prompt that starts with "-v" is not read
    // as an option.
    EXPECT_EQ(argvs[0], json::parse(R"(["--remote-agent", "--print", "--output-format", "stream-json",
                                        "--project", "my-app", "--", "-v dis bonjour"])"));
    // The second run continues the conversation the first run reported, instead of passing the
    // project.
    EXPECT_EQ(argvs[1], json::parse(R"(["--remote-agent", "--print", "--output-format", "stream-json",
                                        "--conversation", "c-9", "--", "encore"])"));
}

// A cancelled remote-agent run goes on to its end; once the hub has ended its turn, its reply is not taken,
// neither then nor in the turn of the next prompt.
TEST_F(TurnsTest, ACloudTurnTheHubHasEndedTakesNothingMoreOfItsRun) {
    // The first run is given a late delta and a 2 s sleep; the second carries the answer to the
    // next prompt.
    harness_.scenario(R"({"on": {"session/list": [{"respond": {"sessions": []}}]}, "remote": [
        {"stdout": ["{\"delta\": \"tardive\"}"], "sleep": 2},
        {"stdout": ["{\"delta\": \"nouvelle\"}"]}]})");
    harness_.start();
    harness_.subscribe(subscriber_);
    harness_.handle(ClientMessage::CreateSession{"/", {}, {}, {}, true}, subscriber_);
    const auto cloud = std::get<ServerMessage::SessionUpserted>(subscriber_.messages().at(0).kind).session;
    subscriber_.clear();

    // The prompt and its cancel go together, so the hub ends the turn while the first run is still
    // going on.
    harness_.handleTogether(
        {ClientMessage::SendPrompt{cloud.id, "Un", {}, {}}, ClientMessage::CancelTurn{cloud.id}},
        subscriber_);
    subscriber_.waitFor("status idle");
    std::int64_t firstRun = 0;
    ASSERT_TRUE(agent::testing::eventually([&] {
        // The run writes its line as it starts, which a loaded machine may not have let it do yet.
        const auto launches =
            testsupport::readFile(harness_.homePath() / "fake-agy" / "remote_launches.jsonl");
        const auto end = launches.find('\n');
        if (end != std::string::npos) {
            // The first line of the launch log records the first run's pid.
            firstRun = json::parse(launches.substr(0, end)).at("pid").as_int64();
        }
        return firstRun != 0;
    }));
    // The next prompt waits until that run has exited, so anything it printed has had time to
    // arrive.
    ASSERT_TRUE(agent::testing::eventually([&] { return !agent::testing::processExists(firstRun); }));
    harness_.handle(ClientMessage::SendPrompt{cloud.id, "Deux", {}, {}}, subscriber_);
    subscriber_.waitFor("artifactsUpdated");
    harness_.settle();
    // "tardive" appears nowhere, neither in the cancelled turn nor in the next one.
    EXPECT_EQ(subscriber_.texts(),
              (Texts{"appended user Un", "status running", "status cancelling",
                     "appended system Tour interrompu.", "status idle", "appended user Deux",
                     "status running", "appended assistant nouvelle", "status idle", "artifactsUpdated"}));
}

} // namespace
} // namespace oriel::hub::testing
