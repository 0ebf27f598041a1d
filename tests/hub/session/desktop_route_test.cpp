#include "agent/sidecar/sidecar_bridge.hpp"
#include "agent/sidecar/sidecar_test_support.hpp"
#include "hub_harness.hpp"
#include "message_text.hpp"

#include <algorithm>
#include <sys/stat.h>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

namespace fs = std::filesystem;
using protocol::ClientMessage;
using protocol::ServerMessage;
using Texts = std::vector<std::string>;

// Desktop conversations "d1" (with a transcript) and "d2" (without) whose sidecar (the real script,
// with a fake agentapi) runs.
class DesktopRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness_.scenario(R"({"on": {"session/list": [{"respond": {"sessions": [
            {"sessionId": "d1", "title": "Desk", "cwd": "/home/u/one", "updatedAt": "2026-01-03T00:00:00Z"},
            {"sessionId": "d2", "title": "Other", "cwd": "/home/u/two", "updatedAt": "2026-01-02T00:00:00Z"}]}}],
            "session/prompt": )" +
                          promptActions() + "}}");
        harness_.writeTranscript(
            "d1", transcriptLine(0, "USER_INPUT", "DONE", "<USER_REQUEST>Avant</USER_REQUEST>") +
                      transcriptLine(1, "PLANNER_RESPONSE", "DONE", "Première"));
        agent::SidecarBridge::detail::install(std::string("/usr/bin/python3"), "project");
        agent::test::installFakeAgentapi(tool_.string());
        sidecar_ = std::make_unique<agent::test::ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3",
                                     agent::SidecarBridge::sidecarDirectoryURL() + "/companion_sidecar.py"},
            agent::test::environmentWith("ANTIGRAVITY_LS_ADDRESS", std::string("127.0.0.1:41000")));
        ASSERT_TRUE(sidecar_->readErrorLine());
        ASSERT_TRUE(agent::SidecarBridge::isLive());
        harness_.start();
        harness_.subscribe(subscriber_);
    }

    // What the agent does with a prompt that reaches it.
    virtual std::string promptActions() const { return R"([{"respond": {"stopReason": "end_turn"}}])"; }

    std::vector<std::string> postedContents(const char* log = "agentapi.calls") const {
        std::vector<std::string> contents;
        std::ifstream calls(tool_ / log);
        for (std::string line; std::getline(calls, line);) {
            contents.push_back(std::string(boost::json::parse(line).as_array().back().as_string()));
        }
        return contents;
    }

    RecordingSubscriber subscriber_;
    HubHarness harness_;
    fs::path tool_ = harness_.homePath() / ".gemini/antigravity/bin";
    std::unique_ptr<agent::test::ChildProcess> sidecar_;
};

TEST_F(DesktopRouteTest, APostedPromptCarriesItsImageAndTheTranscriptEndsTheTurn) {
    harness_.handle(
        ClientMessage::SendPrompt{"d1", "Regarde", std::string("iVBORw0="), std::string("image/png")},
        subscriber_);
    ASSERT_TRUE(agent::testing::eventually([this] { return postedContents().size() == 1; }));
    const auto uploads = harness_.homePath() / ".gemini/antigravity/brain/d1/.user_uploaded";
    ASSERT_EQ(std::distance(fs::directory_iterator(uploads), fs::directory_iterator{}), 1);
    const auto image = fs::directory_iterator(uploads)->path();
    EXPECT_EQ(image.extension(), ".png");
    struct stat attributes {};
    ASSERT_EQ(::stat(image.c_str(), &attributes), 0);
    EXPECT_EQ(attributes.st_mode & 0777, 0600u);
    EXPECT_EQ(postedContents()[0],
              "[iPhone Companion] Regarde\n\n[Image jointe depuis iPhone : " + image.string() + "]");

    // The IDE answers in its transcript; the watcher takes it in and ends the turn, and the agent was
    // never asked.
    harness_.appendTranscript("d1", transcriptLine(2, "PLANNER_RESPONSE", "DONE", "Vu"));
    const auto texts = subscriber_.waitFor("status idle");
    EXPECT_EQ(Texts(texts.begin(), texts.begin() + 2), (Texts{"appended user Regarde", "status running"}));
    ASSERT_GE(texts.size(), 4u);
    EXPECT_EQ(texts[2], "upserted d1");
    EXPECT_EQ(texts.back(), "status idle");
    EXPECT_TRUE(harness_.home().receivedWithMethod("session/prompt").empty());
}

TEST_F(DesktopRouteTest, AFailedPostFallsBackToTheAgentWithTheTypedTextAndImage) {
    testsupport::writeFile(tool_ / "agentapi.exit", "1");
    harness_.handle(
        ClientMessage::SendPrompt{"d1", "Regarde", std::string("iVBORw0="), std::string("image/png")},
        subscriber_);
    subscriber_.waitFor("status idle");
    const auto prompts = harness_.home().receivedWithMethod("session/prompt");
    ASSERT_EQ(prompts.size(), 1u);
    const auto& blocks = prompts[0].at("params").at("prompt").as_array();
    EXPECT_EQ(blocks.at(0).at("text"), "Regarde");
    EXPECT_EQ(blocks.at(1).at("data"), "iVBORw0=");
}

TEST_F(DesktopRouteTest, AnImageThatIsNotBase64EndsTheTurnWithoutWritingOrPosting) {
    harness_.handle(ClientMessage::SendPrompt{"d1", "Regarde", std::string("not base64!"), std::nullopt},
                    subscriber_);
    const auto texts = subscriber_.waitFor("status error Image jointe illisible (Base64 invalide).");
    EXPECT_EQ(texts, (Texts{"appended user Regarde", "status running",
                            "appended system Erreur : Image jointe illisible (Base64 invalide).",
                            "status error Image jointe illisible (Base64 invalide)."}));
    EXPECT_FALSE(fs::exists(harness_.homePath() / ".gemini/antigravity/brain/d1/.user_uploaded"));
    EXPECT_TRUE(postedContents().empty());
}

TEST_F(DesktopRouteTest, PromptsSentTogetherAreAllPostedInOrder) {
    harness_.handleTogether({ClientMessage::SendPrompt{"d1", "Un", {}, {}},
                             ClientMessage::SendPrompt{"d1", "Deux", {}, {}},
                             ClientMessage::SendPrompt{"d1", "Trois", {}, {}}},
                            subscriber_);
    ASSERT_TRUE(agent::testing::eventually([this] { return postedContents().size() == 3; }));
    EXPECT_EQ(postedContents(),
              (Texts{"[iPhone Companion] Un", "[iPhone Companion] Deux", "[iPhone Companion] Trois"}));
    EXPECT_TRUE(harness_.home().receivedWithMethod("session/prompt").empty());
}

TEST_F(DesktopRouteTest, ACancelSentRightAfterAPromptCancelsThatPrompt) {
    harness_.handleTogether({ClientMessage::SendPrompt{"d1", "Un", {}, {}}, ClientMessage::CancelTurn{"d1"}},
                            subscriber_);
    EXPECT_EQ(subscriber_.texts(), (Texts{"appended user Un", "status running",
                                          "appended system Tour interrompu.", "status idle"}));
}

// Posts that the IDE is slow to take hold no thread: a new phone gets its snapshot meanwhile, and the
// posts still land.
TEST_F(DesktopRouteTest, ANewPhoneIsServedWhilePostsWait) {
    testsupport::writeFile(tool_ / "agentapi.hold", "[iPhone Companion]");
    harness_.handle(ClientMessage::SendPrompt{"d1", "Un", {}, {}}, subscriber_);
    harness_.handle(ClientMessage::SendPrompt{"d2", "Deux", {}, {}}, subscriber_);
    ASSERT_TRUE(agent::testing::eventually([this] { return postedContents().size() == 2; }));
    RecordingSubscriber phone;
    EXPECT_EQ(harness_.subscribe(phone).sessions.size(), 2u);
    EXPECT_TRUE(postedContents("agentapi.answered").empty());
    fs::remove(tool_ / "agentapi.hold");
    EXPECT_TRUE(
        agent::testing::eventually([this] { return postedContents("agentapi.answered").size() == 2; }));
}

// A prompt whose post still waits for the one before it is not posted once its turn is cancelled.
TEST_F(DesktopRouteTest, APostThatWaitsIsDroppedByACancel) {
    testsupport::writeFile(tool_ / "agentapi.hold", "Un");
    harness_.handle(ClientMessage::SendPrompt{"d1", "Un", {}, {}}, subscriber_);
    harness_.handle(ClientMessage::SendPrompt{"d1", "Deux", {}, {}}, subscriber_);
    ASSERT_TRUE(agent::testing::eventually([this] { return postedContents().size() == 1; }));
    harness_.handle(ClientMessage::CancelTurn{"d1"}, subscriber_);
    fs::remove(tool_ / "agentapi.hold");
    // A prompt after the cancel is posted once the first post is done; the one in between never is.
    harness_.handle(ClientMessage::SendPrompt{"d1", "Trois", {}, {}}, subscriber_);
    ASSERT_TRUE(agent::testing::eventually([this] { return postedContents().size() == 2; }));
    EXPECT_EQ(postedContents(), (Texts{"[iPhone Companion] Un", "[iPhone Companion] Trois"}));
    EXPECT_TRUE(harness_.home().receivedWithMethod("session/prompt").empty());
}

// Every prompt whose post fails falls back to the agent, also once a newer prompt came, unless its
// turn was cancelled.
TEST_F(DesktopRouteTest, AFailedPostFallsBackUnlessItsTurnWasCancelled) {
    const auto agentPrompts = [this] {
        Texts texts;
        for (const auto& prompt : harness_.home().receivedWithMethod("session/prompt")) {
            texts.emplace_back(prompt.at("params").at("prompt").at(0).at("text").as_string());
        }
        return texts;
    };
    testsupport::writeFile(tool_ / "agentapi.hold", "Un");
    harness_.handle(ClientMessage::SendPrompt{"d1", "Un", {}, {}}, subscriber_);
    harness_.handle(ClientMessage::SendPrompt{"d1", "Deux", {}, {}}, subscriber_);
    ASSERT_TRUE(agent::testing::eventually([this] { return postedContents().size() == 1; }));
    testsupport::writeFile(tool_ / "agentapi.exit", "1");
    fs::remove(tool_ / "agentapi.hold");
    ASSERT_TRUE(agent::testing::eventually([&] { return agentPrompts().size() == 2; }));
    EXPECT_EQ(agentPrompts(), (Texts{"Un", "Deux"}));

    testsupport::writeFile(tool_ / "agentapi.hold", "Trois");
    fs::remove(tool_ / "agentapi.exit");
    harness_.handle(ClientMessage::SendPrompt{"d1", "Trois", {}, {}}, subscriber_);
    ASSERT_TRUE(agent::testing::eventually([this] { return postedContents().size() == 3; }));
    harness_.handle(ClientMessage::CancelTurn{"d1"}, subscriber_);
    testsupport::writeFile(tool_ / "agentapi.exit", "1");
    fs::remove(tool_ / "agentapi.hold");
    // The next post into the conversation goes after the cancelled one's: once it has fallen back, the
    // cancelled one has had its answer.
    harness_.handle(ClientMessage::SendPrompt{"d1", "Quatre", {}, {}}, subscriber_);
    ASSERT_TRUE(agent::testing::eventually([&] { return agentPrompts().size() == 3; }));
    EXPECT_EQ(agentPrompts(), (Texts{"Un", "Deux", "Quatre"}));
}

// The agent answers the prompt that a failed post handed it only once the test lets it, then reports a
// usage of "d2", which tells the test that the answer has been through.
class SlowAgentDesktopRouteTest : public DesktopRouteTest {
protected:
    std::string promptActions() const override {
        return R"([{"awaitFile": "answer"}, {"send": {"jsonrpc": "2.0", "method": "session/update",
                "params": {"sessionId": "d1", "update": {"sessionUpdate": "agent_message_chunk",
                "content": {"text": "Réponse"}}}}}, {"respond": {"stopReason": "end_turn"}},
            {"send": {"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": "d2",
                "update": {"sessionUpdate": "usage_update", "used": 1, "size": 2}}}}])";
    }

    void letTheAgentAnswer() { testsupport::writeFile(harness_.homePath() / "fake-agy/answer", ""); }
};

TEST_F(SlowAgentDesktopRouteTest, APostedPromptAfterAFallbackIsFollowedOnceTheFallbackEnds) {
    testsupport::writeFile(tool_ / "agentapi.exit", "1");
    harness_.handle(ClientMessage::SendPrompt{"d1", "Un", {}, {}}, subscriber_);
    ASSERT_TRUE(agent::testing::eventually(
        [this] { return harness_.home().receivedWithMethod("session/prompt").size() == 1; }));
    // The sidecar answers again: a second prompt comes while the agent still works on the first, and is
    // posted once the first has ended, as posts into one conversation go one after the other.
    fs::remove(tool_ / "agentapi.exit");
    harness_.handle(ClientMessage::SendPrompt{"d1", "Deux", {}, {}}, subscriber_);
    harness_.settle();
    EXPECT_EQ(postedContents().size(), 1u);
    // The first turn's late end does not end the second, nor keep the watcher away from it; its answer
    // is shown all the same.
    letTheAgentAnswer();
    const auto answered = subscriber_.waitFor("usage 1/2");
    ASSERT_NE(std::find(answered.begin(), answered.end(), "usage 1/2"), answered.end());
    EXPECT_NE(std::find(answered.begin(), answered.end(), "appended assistant Réponse"), answered.end());
    ASSERT_TRUE(agent::testing::eventually([this] { return postedContents().size() == 2; }));
    harness_.settle();
    const auto beforeTranscript = subscriber_.texts();
    EXPECT_EQ(std::count(beforeTranscript.begin(), beforeTranscript.end(), "status idle"), 0);
    harness_.appendTranscript("d1",
                              transcriptLine(2, "USER_INPUT", "DONE", "<USER_REQUEST>Deux</USER_REQUEST>") +
                                  transcriptLine(3, "PLANNER_RESPONSE", "DONE", "Vu"));
    const auto texts = subscriber_.waitFor("status idle");
    EXPECT_EQ(texts.back(), "status idle");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "status idle"), 1);
}

// A load while the agent carries a fallen-back turn answers with the live session: the transcript, which
// lags behind, does not undo the prompt or end the turn.
TEST_F(SlowAgentDesktopRouteTest, ALoadDuringAFallbackTurnLeavesTheTurnAsItIs) {
    testsupport::writeFile(tool_ / "agentapi.exit", "1");
    harness_.handle(ClientMessage::SendPrompt{"d1", "Un", {}, {}}, subscriber_);
    ASSERT_TRUE(agent::testing::eventually(
        [this] { return harness_.home().receivedWithMethod("session/prompt").size() == 1; }));
    subscriber_.clear();
    harness_.handle(ClientMessage::LoadSession{"d1"}, subscriber_);
    const auto texts = subscriber_.waitFor("upserted d1");
    EXPECT_EQ(texts, Texts{"upserted d1"});
    const auto messages = subscriber_.messages();
    const auto& loaded = std::get<ServerMessage::SessionUpserted>(messages.back().kind).session;
    EXPECT_EQ(loaded.status, protocol::SessionRunStatus::running);
    ASSERT_FALSE(loaded.timeline.empty());
    EXPECT_EQ(loaded.timeline.back().text, "Un");
}

} // namespace
} // namespace oriel::hub::testing
