#include "agent_scenarios.hpp"
#include "hub_harness.hpp"
#include "message_text.hpp"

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
