#include "agent/sidecar/sidecar_bridge.hpp"
#include "agent/sidecar/sidecar_test_support.hpp"
#include "agent_scenarios.hpp"
#include "hub_harness.hpp"
#include "message_text.hpp"
#include "support/process_state.hpp"

#include <fstream>
#include <iterator>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

// Requests where they meet a stop of the bridge, a start of the agent, or another phone.
namespace oriel::hub::testing {
namespace {

namespace fs = std::filesystem;
using agent::testing::ClientHarness;
using agent::testing::eventually;
using protocol::ClientMessage;
using protocol::SessionRunStatus;
using Texts = std::vector<std::string>;

constexpr std::string_view noSessions = R"([{"respond": {"sessions": []}}])";

// The agents launched from `home` by this process that still run, but `known`.
std::vector<long> otherRunningAgents(const fs::path& home, long known) {
    const auto agent = (home / ".gemini" / "bin" / "agy").string();
    std::vector<long> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stol(name) == known) {
            continue;
        }
        const auto stat = testsupport::processStat(std::stol(name));
        if (!stat || stat->parent != ::getpid() || !testsupport::processRuns(std::stol(name))) {
            continue;
        }
        std::string command;
        try {
            std::ifstream commandFile(entry.path() / "cmdline");
            command.assign(std::istreambuf_iterator<char>(commandFile), {});
        } catch (const std::ios_base::failure&) {
            continue; // it ended while it was read
        }
        if (command.find(agent) != std::string::npos) {
            found.push_back(std::stol(name));
        }
    }
    return found;
}

// The methods that the agent launched as the `launch`-th one received, in order.
Texts methodsReceivedBy(const agent::testing::FakeAgentHome& home, std::size_t launch) {
    const auto launches = home.launches();
    if (launches.size() <= launch) {
        return {};
    }
    const auto pid = launches[launch].at("pid").as_int64();
    Texts methods;
    for (const auto& received : home.received()) {
        if (received.pid == pid && received.message.contains("method")) {
            methods.emplace_back(received.message.at("method").as_string());
        }
    }
    return methods;
}

// The bridge stops (the switch, a quit, the restart after a network change) while a phone's prompt or
// creation waits behind its option change, which the agent never answers: what waits ends without
// effect, and no agent is started that nothing would stop. On one thread, as the application runs.
TEST(RequestOrderTest, RequestsWaitingWhenTheBridgeStopsHaveNoEffect) {
    struct Case {
        std::string kind;
        ClientMessage request;
    };
    const Case cases[] = {{"prompt", ClientMessage::SendPrompt{"n1", "Go", {}, {}}},
                          {"creation", ClientMessage::CreateSession{"/", {}, {}, {}, false}}};
    for (const auto& [kind, request] : cases) {
        HubHarness harness(true, 1);
        harness.scenario(R"({"on": {"session/list": )" + std::string(noSessions) +
                         R"(, "session/new": {"each": [)" + newSessionAnswer("n1") + ", " +
                         newSessionAnswer("n2") + R"(]}, "session/set_config_option": [],
                         "session/prompt": [{"respond": {"stopReason": "end_turn"}}]}})");
        harness.start();
        RecordingSubscriber phone;
        harness.subscribe(phone);
        harness.handle(ClientMessage::CreateSession{"/", {}, {}, {}, false}, phone);
        auto handled = harness.handleInOrder(
            {{ClientMessage::SetConfigOption{"n1", "model", "m"}, &phone}, {request, &phone}});
        ASSERT_TRUE(eventually([&] {
            return harness.home().receivedWithMethod("session/set_config_option").size() == 1;
        })) << kind;

        harness.stopServices();
        for (auto& one : handled) {
            ClientHarness::get(std::move(one));
        }
        harness.settle();
        const auto first = harness.home().launches().at(0).at("pid").as_int64();
        EXPECT_EQ(otherRunningAgents(harness.homePath(), first), std::vector<long>{}) << kind;
        const auto sessions = harness.await(harness.hub().cloudSnapshot()).sessions;
        ASSERT_EQ(sessions.size(), 1u) << kind;
        EXPECT_EQ(sessions[0].status, SessionRunStatus::idle) << kind;
        EXPECT_TRUE(sessions[0].timeline.empty()) << kind;
    }
}

// The bridge stops while a phone's prompt to a desktop conversation waits for the sidecar's answer to
// its probe: the prompt is not taken, and neither the IDE nor the agent receives it.
TEST(RequestOrderTest, ADesktopPromptWhoseProbeOutlivesTheStopIsNotPosted) {
    HubHarness harness(true, 1);
    harness.scenario(R"({"on": {"session/list": [{"respond": {"sessions": [
        {"sessionId": "d1", "title": "Desk", "cwd": "/home/u/one", "updatedAt": "2026-01-03T00:00:00Z"}]}}],
        "session/prompt": [{"respond": {"stopReason": "end_turn"}}]}})");
    harness.writeTranscript("d1",
                            transcriptLine(0, "USER_INPUT", "DONE", "<USER_REQUEST>Avant</USER_REQUEST>"));
    const auto requests = harness.homePath() / "sidecar-requests";
    const auto gate = harness.homePath() / "sidecar-gate";
    agent::test::ChildProcess sidecar({"/usr/bin/python3",
                                       ORIEL_FIXTURES_DIR "/sidecar/fake_sidecar_server.py",
                                       agent::SidecarBridge::socketPath(), requests.string(),
                                       R"(["{\"ok\": true}\n"])", "close", gate.string()},
                                      agent::test::environmentWith("PATH", std::string("/usr/bin:/bin")));
    ASSERT_EQ(sidecar.readErrorLine(), "ready");
    harness.start();
    RecordingSubscriber phone;
    harness.subscribe(phone);

    auto handled = harness.handleInOrder({{ClientMessage::SendPrompt{"d1", "Go", {}, {}}, &phone}});
    ASSERT_TRUE(eventually([&] { return fs::exists(requests); })) << "the sidecar was not probed";
    harness.stopServices();
    testsupport::writeFile(gate, "");
    ClientHarness::get(std::move(handled.at(0)));
    harness.settle();

    Texts actions;
    std::ifstream log(requests);
    for (std::string line; std::getline(log, line);) {
        actions.emplace_back(boost::json::parse(line).at("action").as_string());
    }
    EXPECT_EQ(actions, Texts{"status"});
    EXPECT_TRUE(harness.home().receivedWithMethod("session/prompt").empty());
    const auto sessions = harness.await(harness.hub().cloudSnapshot()).sessions;
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].status, SessionRunStatus::idle);
}

// A phone cancels its prompt right after sending it, while the agent is being started for it (the last
// one ended): the agent gets the prompt, then the cancel, whichever phone cancels.
TEST(RequestOrderTest, ACancelRightAfterAPromptReachesTheAgentAfterIt) {
    for (const bool fromTheTablet : {false, true}) {
        HubHarness harness;
        harness.scenario(R"({"launches": [
            {"on": {"session/list": )" +
                         std::string(noSessions) + R"(, "session/new": )" + newSessionAnswer("n1") + R"(,
                    "session/prompt": [{"exit": 3}]}},
            {"on": {"initialize": [{"awaitFile": "initialize"}, {"respond": {"agentInfo": {"version": "1"}}}],
                    "session/prompt": [{"awaitRequest": "session/cancel"},
                                       {"respond": {"stopReason": "cancelled"}}]}}]})");
        harness.start();
        RecordingSubscriber phone;
        RecordingSubscriber tablet;
        harness.subscribe(phone);
        harness.subscribe(tablet);
        harness.handle(ClientMessage::CreateSession{"/", {}, {}, {}, false}, phone);
        harness.handle(ClientMessage::SendPrompt{"n1", "Un", {}, {}}, phone);
        phone.waitFor("status error agy acp arrêté (code 3)");

        harness.handleTogether({{ClientMessage::SendPrompt{"n1", "Deux", {}, {}}, &phone},
                                {ClientMessage::CancelTurn{"n1"}, fromTheTablet ? &tablet : &phone}});
        testsupport::writeFile(harness.homePath() / "fake-agy" / "initialize", "");
        EXPECT_TRUE(eventually([&] { return methodsReceivedBy(harness.home(), 1).size() >= 3; }))
            << fromTheTablet;
        EXPECT_EQ(methodsReceivedBy(harness.home(), 1),
                  (Texts{"initialize", "session/prompt", "session/cancel"}))
            << fromTheTablet;
    }
}

// One phone's request that the agent is slow to answer holds up none of another phone's requests on
// other sessions: the tablet's cancel of "y" goes through while the phone's option change on "x" waits,
// and the agent answers that change only once it has the cancel.
TEST(RequestOrderTest, APhonesSlowRequestHoldsUpNoOtherPhoneOnOtherSessions) {
    HubHarness harness;
    harness.scenario(
        R"({"on": {"session/list": )" + std::string(noSessions) + R"(, "session/new": {"each": [)" +
        newSessionAnswer("x") + ", " + newSessionAnswer("y") +
        R"(]}, "session/set_config_option": [{"awaitRequest": "session/cancel"}, {"respond": {}}],
                     "session/prompt": []}})");
    harness.start();
    RecordingSubscriber phone;
    RecordingSubscriber tablet;
    harness.subscribe(phone);
    harness.subscribe(tablet);
    for (int index = 0; index < 2; ++index) {
        harness.handle(ClientMessage::CreateSession{"/", {}, {}, {}, false}, phone);
    }
    harness.handle(ClientMessage::SendPrompt{"y", "Go", {}, {}}, phone);
    tablet.waitFor("status running");
    tablet.clear();

    harness.handleTogether({{ClientMessage::SetConfigOption{"x", "model", "m"}, &phone},
                            {ClientMessage::RespondPermission{"r1", "y", "allow", {}}, &phone},
                            {ClientMessage::CancelTurn{"y"}, &tablet}});
    const auto texts = phone.texts();
    EXPECT_EQ(
        std::count_if(texts.begin(), texts.end(), [](const auto& text) { return text.starts_with("error"); }),
        0)
        << ::testing::PrintToString(texts);
    ASSERT_FALSE(tablet.texts().empty());
    EXPECT_EQ(tablet.texts().front(), "status cancelling");
}

// A phone's commit in one working tree waits (for its hook here, for a slow network in a push): another
// phone's diff of another tree goes through meanwhile.
TEST(RequestOrderTest, GitInOneWorkingTreeHoldsUpNoOtherTree) {
    HubHarness harness;
    harness.scenario(R"({"on": {"session/list": )" + std::string(noSessions) +
                     R"(, "session/new": {"each": [)" + newSessionAnswer("one") + ", " +
                     newSessionAnswer("two") + "]}}}");
    harness.start();
    RecordingSubscriber phone;
    RecordingSubscriber tablet;
    harness.subscribe(phone);
    harness.subscribe(tablet);
    const auto projects = harness.homePath() / "Projects";
    for (const std::string name : {"one", "two"}) {
        fs::create_directories(projects / name);
        harness.git(projects / name, {"init", "-q"});
        harness.handle(ClientMessage::CreateSession{"~/Projects/" + name, {}, {}, {}, false}, phone);
    }
    const auto hook = projects / "one" / ".git" / "hooks" / "pre-commit";
    const auto letThrough = harness.homePath() / "commit-now";
    testsupport::writeFile(hook, "#!/bin/sh\ni=0\nwhile [ ! -e '" + letThrough.string() +
                                     "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n");
    fs::permissions(hook, fs::perms::owner_all);
    testsupport::writeFile(projects / "one" / "notes.txt", "à garder\n");
    tablet.clear();

    auto handled = harness.handleInOrder({{ClientMessage::GitCommit{"one", "Notes", false}, &phone},
                                          {ClientMessage::RequestGitDiff{"two", {}}, &tablet}});
    EXPECT_EQ(tablet.waitFor("gitDiffLoaded"), Texts{"gitDiffLoaded"});
    EXPECT_EQ(handled[0].wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    testsupport::writeFile(letThrough, "");
    for (auto& one : handled) {
        ClientHarness::get(std::move(one));
    }
    EXPECT_EQ(harness.git(projects / "one", {"show", "--name-only", "--format=", "HEAD"}), "notes.txt\n");
}

} // namespace
} // namespace oriel::hub::testing
