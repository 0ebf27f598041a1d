/*
 * Tests ACPClient against a fake agent executable installed in a temporary home and driven by a
 * JSON scenario: per-method action lists, with "launches" giving one scenario per process and
 * "each" one per successive request of a method, and $ID standing where the answered request's id
 * goes. Each test drives the client through ClientHarness, whose await and awaitError block on an
 * operation and whose spawn returns a future, then checks what the fake recorded: each launch's
 * pid, argv and environment, and each message it received with the receiving pid. Events the
 * client emits land in the harness's recorder.
 */
#include "agent/acp/acp_client.hpp"
#include "fake_agent.hpp"
#include "platform/json_text.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/ioctl.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

namespace json = boost::json;
using testing::ClientHarness;
using testing::eventually;
using testing::FakeAgentHome;
using testing::processExists;
using testing::processState;
using testing::ScopedEnv;

// A fake agent installed under a temporary HOME, and a client on an io_context of its own. The home
// is made first and removed last, after every child has been reaped.
class ACPClientTest : public ::testing::Test {
protected:
    // Every test begins with the fake on disk; a test that needs it missing deletes its file
    // afterwards.
    ACPClientTest() { home_.installAgent(); }

    // Parsed with the default parser options; a scenario nested deeper than their limit is written
    // through home_.writeScenario with options of its own.
    void scenario(std::string_view text) { home_.writeScenario(json::parse(text)); }

    // The params of every message of the method that the fake received.
    std::vector<json::value> paramsOf(const std::string& method) {
        // A message without params adds a null value rather than being skipped, so indexes follow
        // the order in which the fake received the messages.
        std::vector<json::value> params;
        for (const auto& message : home_.receivedWithMethod(method)) {
            params.push_back(message.contains("params") ? message.at("params") : json::value{});
        }
        return params;
    }

    bool receivedCount(const std::string& method, std::size_t count) {
        // Polls through eventually rather than checking once, because the fake records messages on
        // its own schedule; it passes at count or more.
        return eventually([&] { return home_.receivedWithMethod(method).size() >= count; });
    }

    FakeAgentHome home_;
    ClientHarness harness_;
    // A reference into harness_, so it must be declared after it.
    ACPClient& client_ = harness_.client();
};

// Lists, space-separated, the pids among the first upTo launches that still exist; an empty string
// means all are gone, and the same text serves as the failure message.
std::string pidsGone(const std::vector<json::object>& launches, std::size_t upTo) {
    std::string alive;
    for (std::size_t i = 0; i < upTo && i < launches.size(); ++i) {
        const auto pid = launches[i].at("pid").as_int64();
        if (processExists(pid)) {
            alive += std::to_string(pid) + " ";
        }
    }
    return alive;
}

// The bytes written to a process's standard input that it has not read yet.
int unreadInput(long pid) {
    // Opens the process's standard input through /proc without blocking and asks FIONREAD for the
    // bytes left in its pipe; a failed open, as for a process that is gone, gives 0.
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK);
    int count = 0;
    if (fd >= 0) {
        ::ioctl(fd, FIONREAD, &count);
        ::close(fd);
    }
    return count;
}

// The fake sleeps 0.3 s in initialize, so the two starts overlap and must be served by one launch
// and one initialize request.
TEST_F(ACPClientTest, ConcurrentStartsShareOneLaunchWithTheAgentsArgumentsAndEnvironment) {
    const std::string home = home_.home().string();
    // The empty entry and the repeated /usr/bin test how PATH is rebuilt: fixed directories come
    // first, then inherited entries not already present, so only /custom/bin is appended and the
    // empty entry disappears.
    ScopedEnv path("PATH", "/usr/bin::/custom/bin:/usr/bin");
    std::vector<std::unique_ptr<ScopedEnv>> credentials;
    // Credential variables set here so the launch can be checked for their removal, while
    // ORIEL_PASSED_THROUGH shows other variables pass unchanged.
    for (const char* name : {"GEMINI_API_KEY", "GOOGLE_API_KEY", "GOOGLE_APPLICATION_CREDENTIALS",
                             "GOOGLE_CLOUD_PROJECT", "GOOGLE_GENAI_USE_VERTEXAI", "AGY_ADC_AUTH"}) {
        credentials.push_back(std::make_unique<ScopedEnv>(name, "secret"));
    }
    ScopedEnv passed("ORIEL_PASSED_THROUGH", "kept as it is");
    scenario(R"({"on": {"initialize": [{"sleep": 0.3}, {"respond": {"agentInfo": {"version": "2.4.1"}}}]}})");

    // spawn returns futures, so both starts are in flight before either is waited for.
    auto first = harness_.spawn(client_.start());
    auto second = harness_.spawn(client_.start());
    const ACPInitInfo expected{"2.4.1", ""};
    EXPECT_EQ(ClientHarness::get(std::move(first)), expected);
    EXPECT_EQ(ClientHarness::get(std::move(second)), expected);
    // Once ready, a start sends nothing.
    EXPECT_EQ(harness_.await(client_.start()), expected);

    const auto launches = home_.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(json::serialize(launches[0].at("argv")),
              R"(["acp","--app-data-dir","antigravity","--disable-telemetry"])");
    const auto& env = launches[0].at("env").as_object();
    EXPECT_EQ(env.at("PATH").as_string(),
              home + "/.gemini/bin:" + home +
                  "/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:"
                  "/usr/bin:/bin:/usr/sbin:/sbin:/custom/bin");
    for (const char* name : {"GEMINI_API_KEY", "GOOGLE_API_KEY", "GOOGLE_APPLICATION_CREDENTIALS",
                             "GOOGLE_CLOUD_PROJECT", "GOOGLE_GENAI_USE_VERTEXAI", "AGY_ADC_AUTH"}) {
        EXPECT_FALSE(env.contains(name)) << name;
    }
    EXPECT_EQ(env.at("ORIEL_PASSED_THROUGH").as_string(), "kept as it is");
    EXPECT_EQ(env.at("HOME").as_string(), home);

    const auto initializes = home_.receivedWithMethod("initialize");
    ASSERT_EQ(initializes.size(), 1u);
    // Id 1: the shared initialize is the first request the client ever numbered.
    EXPECT_EQ(initializes[0].at("id"), json::value(1));
    EXPECT_EQ(initializes[0].at("jsonrpc"), json::value("2.0"));
    EXPECT_EQ(initializes[0].at("params"), json::parse(R"({
        "protocolVersion": 1,
        "clientCapabilities": {"fs": {"readTextFile": false, "writeTextFile": false}, "terminal": false},
        "clientInfo": {"name": "Tidewell", "version": "1.0.0"}})"));
}

TEST_F(ACPClientTest, FailedInitializeReportsItsErrorAndTheNextStartReplacesTheProcess) {
    // Four launches, one initialize answer each: an array result, an error with code and message,
    // an error whose code is not a number, and a null result.
    scenario(R"({"launches": [
        {"on": {"initialize": [{"respond": []}]}},
        {"on": {"initialize": [{"reply": {"error": {"code": -32000, "message": "Connectez-vous d'abord"}}}]}},
        {"on": {"initialize": [{"reply": {"error": {"code": "x"}}}]}},
        {"on": {"initialize": [{"respond": null}]}}]})");
    struct Case {
        std::optional<ACPError> error;
        std::string description;
    };
    // The third case maps a non-numeric code to -1 with a fixed description; the fourth launch,
    // which succeeds, is checked after the loop.
    const Case cases[] = {
        {ACPError::invalidResponse("initialize"), "Réponse ACP inattendue : initialize"},
        {ACPError::rpcError(-32000, "Connectez-vous d'abord"), "Connectez-vous d'abord"},
        {ACPError::rpcError(-1, "Unknown ACP error"), "Unknown ACP error"},
    };
    for (const auto& c : cases) {
        // Each start after a failure launches a new process in place of the failed one.
        const auto error = harness_.awaitError(client_.start());
        EXPECT_EQ(error, *c.error);
        EXPECT_EQ(error.description(), c.description);
    }
    // A null result counts as an empty object: no agent information, so the version is "unknown".
    EXPECT_EQ(harness_.await(client_.start()).engineVersion, "unknown");

    // Each failed process was ended when the next start replaced it, and its end made no event.
    const auto launches = home_.launches();
    ASSERT_EQ(launches.size(), 4u);
    // Only the first three processes must be gone; the fourth, which succeeded, keeps running.
    EXPECT_TRUE(eventually([&] { return pidsGone(launches, 3).empty(); })) << pidsGone(launches, 3);
    EXPECT_TRUE(processExists(launches[3].at("pid").as_int64()));
    // settle lets pending work run before the recorder is read, so an exit event from a replaced
    // process would show up here.
    harness_.settle();
    EXPECT_TRUE(harness_.recorder().events().empty());
    // Request ids go on across processes.
    const auto initializes = home_.receivedWithMethod("initialize");
    ASSERT_EQ(initializes.size(), 4u);
    // Ids run 1 to 4 across the four processes rather than restarting at 1 for each.
    EXPECT_EQ(initializes[3].at("id"), json::value(4));
}

TEST_F(ACPClientTest, MissingAgentFailsTheStart) {
    // The fake is deleted and PATH narrowed to the home, so no directory searched holds the
    // executable.
    std::filesystem::remove(home_.home() / ".gemini" / "bin" / "agy");
    ScopedEnv path("PATH", home_.home().string());
    const auto error = harness_.awaitError(client_.start());
    EXPECT_EQ(error, ACPError::agyNotFound());
    EXPECT_EQ(error.description(), "Impossible de trouver le binaire `agy` sur ce Mac.");
    EXPECT_TRUE(home_.launches().empty());
}

TEST_F(ACPClientTest, LinesAreFramedAcrossChunksWithCarriageReturnsAndBlankLines) {
    // The first write stops mid-line and the sleeps keep the writes apart, so a line is rebuilt
    // across reads; the middle write holds a CRLF ending, blank lines, non-JSON text, a JSON array
    // and a request with a null id, and the final answer's id is itself split across writes.
    scenario(R"({"on": {"session/prompt": [
        {"raw": "{\"jsonrpc\":\"2.0\",\"method\":\"session/update\",\"params\":{\"sessionId\":\"s1\",\"update\":{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"type\":\"text\",\"text\":\"Bon"},
        {"sleep": 0.2},
        {"raw": "jour\"}}}}\r\n\n\nnot json\n[1,2]\n{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"fs/read_text_file\"}\n{\"jsonrpc\":\"2.0\",\"method\":\"session/update\",\"params\":{\"sessionId\":\"s1\",\"update\":{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"text\":\" à vous\"}}}}\n{\"jsonrpc\":\"2.0\",\"id\":"},
        {"sleep": 0.2},
        {"raw": "$ID,\"result\":{\"stopReason\":\"max_tokens\"}}\n"}]}})");

    const auto result = harness_.await(client_.prompt("s1", "Salut", std::nullopt, std::nullopt));
    EXPECT_EQ(result, (ACPPromptResult{"max_tokens", std::nullopt}));
    const auto events = harness_.recorder().events();
    // Only the two chunks become events, the split one joined as "Bonjour"; the other lines
    // produce nothing.
    EXPECT_EQ(events, (std::vector<ACPEvent>{{ACPEvent::MessageChunk{"s1", "Bonjour"}},
                                             {ACPEvent::MessageChunk{"s1", " à vous"}}}));
    // The request with a null id was dropped without an answer.
    harness_.settle();
    // No message the client wrote carries an error, so the null-id request was left unanswered
    // rather than refused.
    for (const auto& entry : home_.received()) {
        EXPECT_FALSE(entry.message.contains("error")) << json::serialize(entry.message);
    }
}

TEST_F(ACPClientTest, RequestsTimeOutAndLateOrMismatchedAnswersAreDropped) {
    // custom/stringId answers with the request's id as text; the last three check how results are
    // read: null and a missing result give an empty object, and an error member that is not an
    // object leaves the result in use.
    scenario(R"({"on": {
        "custom/late": [{"sleep": 2.0}, {"respond": {"late": true}}],
        "custom/stringId": [{"replyStringId": {"ok": true}}],
        "custom/object": [{"respond": {"a": [1, "é"], "b": null}}],
        "custom/null": [{"respond": null}],
        "custom/nothing": [{"reply": {}}],
        "custom/errorNotObject": [{"reply": {"error": "bad", "result": [3]}}]}})");
    harness_.await(client_.start());

    // A 0.2 s limit against the fake's 2 s sleep, so the request times out first.
    const auto late = harness_.awaitError(client_.sendRequest("custom/late", {}, 0.2));
    EXPECT_EQ(late, ACPError::timeout("custom/late"));
    EXPECT_EQ(late.description(), "Délai dépassé sur `custom/late`.");
    // A response whose id is the text of the request's id answers nothing.
    EXPECT_EQ(harness_.awaitError(client_.sendRequest("custom/stringId", {}, 1.5)),
              ACPError::timeout("custom/stringId"));

    // The late answer to the first request came meanwhile and was dropped; the channel still works.
    EXPECT_EQ(harness_.await(client_.sendRequest("custom/object", {}, 30)),
              json::parse(R"({"a":[1,"é"],"b":null})"));
    EXPECT_EQ(harness_.await(client_.sendRequest("custom/null", {}, 30)), json::object{});
    EXPECT_EQ(harness_.await(client_.sendRequest("custom/nothing", {}, 30)), json::object{});
    // The array result [3] is returned despite the error member beside it.
    EXPECT_EQ(harness_.await(client_.sendRequest("custom/errorNotObject", {}, 30)), json::parse("[3]"));
}

TEST_F(ACPClientTest, CancellingTheCallerDoesNotEndTheOperation) {
    scenario(R"({"on": {"initialize": [{"sleep": 0.5}, {"respond": {}}],
                       "session/prompt": [{"sleep": 0.3}, {"respond": {"stopReason": "end_turn"}}]}})");
    // The caller runs on a strand of its own, apart from the client's, with a cancellation slot
    // bound to it.
    auto callerStrand = boost::asio::make_strand(harness_.context());
    boost::asio::cancellation_signal signal;
    auto client = harness_.clientPointer();
    auto caller = boost::asio::co_spawn(
        callerStrand,
        [client]() -> boost::asio::awaitable<ACPPromptResult> {
            co_return co_await client->prompt("s1", "go", std::nullopt, std::nullopt);
        },
        boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::use_future));
    // Cancelled while the agent starts, and again while the prompt waits: the prompt still goes out and
    // its answer still comes back.
    ASSERT_TRUE(receivedCount("initialize", 1));
    // The signal is emitted from the caller's strand, where the coroutine bound to it runs.
    boost::asio::post(callerStrand, [&signal] { signal.emit(boost::asio::cancellation_type::all); });
    ASSERT_TRUE(receivedCount("session/prompt", 1));
    boost::asio::post(callerStrand, [&signal] { signal.emit(boost::asio::cancellation_type::all); });
    // Both cancellations reached only the caller; the prompt still answered end_turn.
    EXPECT_EQ(ClientHarness::get(std::move(caller)), (ACPPromptResult{"end_turn", std::nullopt}));
}

TEST_F(ACPClientTest, StopDuringAPromptFailsItWithoutAnExitEvent) {
    harness_.await(client_.start());
    auto prompt = harness_.spawn(client_.prompt("s1", "long task", std::nullopt, std::nullopt));
    ASSERT_TRUE(receivedCount("session/prompt", 1));

    // Stopping while the prompt waits fails it with processStopped; the process must then
    // disappear with no event recorded, since the client ended it itself.
    client_.stop();
    const auto error = ClientHarness::errorOf(std::move(prompt));
    EXPECT_EQ(error, ACPError::processStopped());
    EXPECT_EQ(error.description(), "Le processus `agy acp` s'est arrêté.");

    const auto pid = home_.launches().at(0).at("pid").as_int64();
    EXPECT_TRUE(eventually([&] { return !processExists(pid); }));
    harness_.settle();
    EXPECT_TRUE(harness_.recorder().events().empty());
    // With no process, requests fail at once and nothing is written.
    EXPECT_EQ(harness_.awaitError(client_.sendRequest("custom/any", {}, 30)), ACPError::processStopped());
}

// A stopped client launches nothing by itself: what would start the agent fails as stopped, so that an
// operation that comes late in a stopping bridge leaves no agent behind. A start asked for opens it again.
TEST_F(ACPClientTest, AfterAStopOnlyAnExplicitStartLaunchesTheAgent) {
    scenario(R"({"on": {"session/list": [{"respond": {"sessions": []}}],
                        "session/new": [{"respond": {"sessionId": "n1"}}],
                        "session/prompt": [{"respond": {"stopReason": "end_turn"}}]}})");
    harness_.await(client_.start());
    client_.stop();
    // Each of these would otherwise start the agent; they fail at once and the launch count stays
    // 1.
    EXPECT_EQ(harness_.awaitError(client_.prompt("s1", "go", std::nullopt, std::nullopt)),
              ACPError::processStopped());
    EXPECT_EQ(harness_.awaitError(client_.listSessions()), ACPError::processStopped());
    EXPECT_EQ(harness_.awaitError(client_.newSession("/")), ACPError::processStopped());
    EXPECT_EQ(home_.launches().size(), 1u);

    // An explicit start launches a second process, and session/new works again.
    harness_.await(client_.start());
    EXPECT_EQ(harness_.await(client_.newSession("/")).sessionId, "n1");
    EXPECT_EQ(home_.launches().size(), 2u);
}

TEST_F(ACPClientTest, StopRightAfterTheInitializeAnswerFailsTheStart) {
    // The answer and a notification come in one write, so the handler stops the client before the
    // start resumes.
    scenario(
        R"({"on": {"initialize": [{"raw": "{\"jsonrpc\":\"2.0\",\"id\":$ID,\"result\":{}}\n{\"jsonrpc\":\"2.0\",\"method\":\"session/update\",\"params\":{\"sessionId\":\"s1\",\"update\":{\"sessionUpdate\":\"agent_message_chunk\",\"content\":{\"text\":\"hi\"}}}}\n"}]}})");
    std::weak_ptr<ACPClient> weak = harness_.clientPointer();
    // The handler holds the client weakly, since it is stored in the client; it stops the client
    // on the first event, after the initialize answer was read but before the start resumes.
    harness_.clientPointer()->setEventHandler([weak](const ACPEvent&) {
        if (auto client = weak.lock()) {
            client->stop();
        }
    });
    // The start fails although its answer arrived, and later requests find no process.
    EXPECT_EQ(harness_.awaitError(client_.start()), ACPError::processStopped());
    EXPECT_EQ(harness_.awaitError(client_.sendRequest("custom/any", {}, 30)), ACPError::processStopped());
    const auto pid = home_.launches().at(0).at("pid").as_int64();
    EXPECT_TRUE(eventually([&] { return !processExists(pid); }));
}

TEST_F(ACPClientTest, ALargeMessageGoesOutWhileTheAgentWritesALargeBurst) {
    // Both sides write more than a pipe holds before reading: the agent a burst of lines, the bridge a
    // prompt with an image.
    scenario(R"({"on": {"session/prompt": {"each": [
        [{"sleep": 0.5},
         {"repeat": {"count": 5000, "message": {"jsonrpc": "2.0", "method": "custom/noise",
                                                "params": {"text": ")" +
             std::string(200, 'x') + R"("}}}},
         {"respond": {"stopReason": "end_turn"}}],
        [{"respond": {"stopReason": "max_tokens"}}]]}}})");
    harness_.await(client_.start());
    const auto pid = home_.launches().at(0).at("pid").as_int64();
    // The first prompt makes the fake write 5000 lines of over 200 bytes each after 0.5 s, while
    // the second, sent meanwhile, carries a 1 MiB image; "each" gives the second prompt its own
    // plain answer.
    auto burst = harness_.spawn(client_.prompt("s1", "burst", std::nullopt, std::nullopt));
    ASSERT_TRUE(receivedCount("session/prompt", 1));
    const std::string image(1 << 20, 'A');
    auto large = harness_.spawn(client_.prompt("s1", "image", image, std::string{"image/png"}));

    // Up to 60 s for both answers; a bridge stuck writing would otherwise hang the test, so the
    // agent is killed before the assertion fails.
    const bool answered = burst.wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                          large.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!answered) {
        ::kill(static_cast<pid_t>(pid), SIGKILL); // frees a bridge stuck in its write
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(burst.get().stopReason, "end_turn");
    EXPECT_EQ(large.get().stopReason, "max_tokens");
    const auto prompts = paramsOf("session/prompt");
    ASSERT_EQ(prompts.size(), 2u);
    // Block 1 is the image block after the text block, carrying the full 1 MiB payload unchanged.
    EXPECT_EQ(prompts[1].at("prompt").at(1).at("data"), json::value(image));
}

TEST_F(ACPClientTest, StopEndsAWriteTheAgentDoesNotReadAndDropsWhatIsQueued) {
    // The first launch sleeps 600 s on its prompt and so never reads again; the second launch
    // answers custom/after.
    scenario(R"({"launches": [{"on": {"session/prompt": [{"sleep": 600}]}},
                              {"on": {"custom/after": [{"respond": {}}]}}]})");
    harness_.await(client_.start());
    const auto pid = home_.launches().at(0).at("pid").as_int64();
    auto reading = harness_.spawn(client_.prompt("s1", "last read", std::nullopt, std::nullopt));
    ASSERT_TRUE(receivedCount("session/prompt", 1));
    // The agent reads no more: this prompt fills its input, and the request after it waits its turn.
    auto large = harness_.spawn(client_.prompt("s1", "image", std::string(1 << 20, 'A'), std::nullopt));
    // Unread bytes in the agent's input show that the large prompt's write has begun and is
    // blocked.
    ASSERT_TRUE(eventually([&] { return unreadInput(pid) > 0; }));
    // Queued behind the blocked write and not yet written.
    auto queued = harness_.spawn(client_.sendRequest("custom/queued", {}, 600));

    // stop must end the blocked write itself; if it does not, the agent is killed to free the
    // test.
    client_.stop();
    const bool stopped = reading.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!stopped) {
        ::kill(static_cast<pid_t>(pid), SIGKILL); // frees a bridge stuck in its write
    }
    ASSERT_TRUE(stopped);
    EXPECT_EQ(ClientHarness::errorOf(std::move(reading)), ACPError::processStopped());
    EXPECT_EQ(ClientHarness::errorOf(std::move(large)), ACPError::processStopped());
    EXPECT_EQ(ClientHarness::errorOf(std::move(queued)), ACPError::processStopped());

    // The next process gets only what was written for it.
    harness_.await(client_.start());
    EXPECT_EQ(harness_.await(client_.sendRequest("custom/after", {}, 30)), json::object{});
    const auto secondPid = home_.launches().at(1).at("pid").as_int64();
    std::vector<std::string> methods;
    // Filters the recorded messages by the second process's pid: the queued request, never written
    // to the first process, is not replayed to the second.
    for (const auto& entry : home_.received()) {
        if (entry.pid == secondPid) {
            methods.emplace_back(entry.message.at("method").as_string());
        }
    }
    EXPECT_EQ(methods, (std::vector<std::string>{"initialize", "custom/after"}));
}

// Both launches ignore signal 15. The first answers initialize with an array, an invalid response,
// then sleeps, so the second start must remove it; the second hangs on custom/hang until stop.
TEST_F(ACPClientTest, AnAgentThatIgnoresTerminationIsKilledOnReplacementAndOnStop) {
    // Neither agent reads its input any more nor ends on SIGTERM.
    scenario(R"({"launches": [
        {"onStart": [{"ignoreSignal": 15}], "on": {"initialize": [{"respond": []}, {"sleep": 600}]}},
        {"onStart": [{"ignoreSignal": 15}], "on": {"custom/hang": [{"sleep": 600}]}}]})");
    EXPECT_EQ(harness_.awaitError(client_.start()), ACPError::invalidResponse("initialize"));
    harness_.await(client_.start());
    auto hanging = harness_.spawn(client_.sendRequest("custom/hang", {}, 600));
    ASSERT_TRUE(receivedCount("custom/hang", 1));
    client_.stop();
    EXPECT_EQ(ClientHarness::errorOf(std::move(hanging)), ACPError::processStopped());

    const auto launches = home_.launches();
    ASSERT_EQ(launches.size(), 2u);
    // Both pids gone shows that each process was killed despite ignoring SIGTERM, and the empty
    // recorder that neither end was reported as an exit.
    EXPECT_TRUE(eventually([&] { return pidsGone(launches, 2).empty(); })) << pidsGone(launches, 2);
    harness_.settle();
    EXPECT_TRUE(harness_.recorder().events().empty());
}

TEST_F(ACPClientTest, AgentExitFailsWaitersEmitsOneEventAndTheNextStartLaunchesAgain) {
    // The agent ends only once both requests reached it, so that both took an id.
    scenario(R"({"launches": [{"on": {"session/prompt": [{"awaitRequest": "custom/silent"}, {"exit": 3}],
                                      "custom/silent": [{"awaitRequest": "session/prompt"}, {"exit": 3}]}},
                              {}]})");
    harness_.await(client_.start());
    auto prompt = harness_.spawn(client_.prompt("s1", "one", std::nullopt, std::nullopt));
    auto other = harness_.spawn(client_.sendRequest("custom/silent", {}, 60));
    // Both requests fail when the agent exits with neither answered.
    EXPECT_EQ(ClientHarness::errorOf(std::move(prompt)), ACPError::processStopped());
    EXPECT_EQ(ClientHarness::errorOf(std::move(other)), ACPError::processStopped());
    // One ProcessExited event, code 3, for the single exit behind both failures.
    harness_.recorder().waitFor(1);
    harness_.settle();
    EXPECT_EQ(harness_.recorder().events(), (std::vector<ACPEvent>{{ACPEvent::ProcessExited{3}}}));

    harness_.await(client_.start());
    ASSERT_EQ(home_.launches().size(), 2u);
    const auto initializes = home_.receivedWithMethod("initialize");
    ASSERT_EQ(initializes.size(), 2u);
    // Ids 1 to 3 went to the first process's initialize, prompt and silent request, so the new
    // initialize takes 4.
    EXPECT_EQ(initializes[1].at("id"), json::value(4));
}

TEST_F(ACPClientTest, AStartRacingTheAgentsUnhandledExitLetsTheExitThroughFirst) {
    // The first launch's empty scenario answers initialize with version 9.9.9; the second delays
    // its answer 0.5 s and reports version B.
    scenario(
        R"({"launches": [{}, {"on": {"initialize": [{"sleep": 0.5}, {"respond": {"agentInfo": {"version": "B"}}}]}}]})");
    EXPECT_EQ(harness_.await(client_.start()).engineVersion, "9.9.9");
    const auto pid = home_.launches().at(0).at("pid").as_int64();
    auto waiting = harness_.spawn(client_.sendRequest("custom/silent", {}, 60));
    ASSERT_TRUE(receivedCount("custom/silent", 1));

    // The strand is held while the agent dies, so that a start reaches the client before the exit does.
    auto client = harness_.clientPointer();
    std::promise<void> holding;
    std::promise<void> started;
    // Blocks the client's strand from within: the test kills the agent only after holding is set,
    // and the start is queued while the strand is still held.
    boost::asio::post(client->strand(), [&, client] {
        holding.set_value();
        // 'Z' is the zombie state: the agent has died but has not been reaped yet.
        eventually([&] { return processState(pid) == 'Z'; });
        boost::asio::co_spawn(client->strand(), client->start(), boost::asio::detached);
        started.set_value();
    });
    holding.get_future().wait();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    started.get_future().wait();

    EXPECT_EQ(ClientHarness::errorOf(std::move(waiting)), ACPError::processStopped());
    // The dead process's answer no longer counts: this start waits for the new process's.
    EXPECT_EQ(harness_.await(client_.start()).engineVersion, "B");
    EXPECT_EQ(home_.launches().size(), 2u);
    harness_.settle();
    // One exit event, reporting SIGKILL, even though a start was queued ahead of its handling.
    EXPECT_EQ(harness_.recorder().events(), (std::vector<ACPEvent>{{ACPEvent::ProcessExited{SIGKILL}}}));
}

TEST_F(ACPClientTest, WhatTheAgentWroteBeforeExitingArrivesBeforeTheExit) {
    // The first launch writes a chunk, answers and exits 0; the second answers and then kills
    // itself with signal 9.
    scenario(R"({"launches": [{"on": {"session/prompt": [
        {"send": {"jsonrpc": "2.0", "method": "session/update",
                  "params": {"sessionId": "s1", "update": {"sessionUpdate": "agent_message_chunk", "content": {"text": "last words"}}}}},
        {"respond": {"stopReason": "end_turn"}},
        {"exit": 0}]}}, {"on": {"session/prompt": [{"respond": {}}, {"signal": 9}]}}]})");
    EXPECT_EQ(harness_.await(client_.prompt("s1", "bye", std::nullopt, std::nullopt)).stopReason, "end_turn");
    // Waits for both events, which may come after the prompt's answer.
    harness_.recorder().waitFor(2);
    EXPECT_EQ(
        harness_.recorder().events(),
        (std::vector<ACPEvent>{{ACPEvent::MessageChunk{"s1", "last words"}}, {ACPEvent::ProcessExited{0}}}));

    // A death by signal reports the signal's number.
    EXPECT_EQ(harness_.await(client_.prompt("s1", "again", std::nullopt, std::nullopt)).stopReason,
              "end_turn");
    // Three events by now: the chunk, exit 0 and exit 9.
    harness_.recorder().waitFor(3);
    EXPECT_EQ(harness_.recorder().events().back(), ACPEvent{ACPEvent::ProcessExited{SIGKILL}});
}

TEST_F(ACPClientTest, AnEventHandlerThatThrowsStopsNeitherTheLinesNorTheExit) {
    scenario(R"({"on": {"session/prompt": [
        {"send": {"jsonrpc": "2.0", "method": "session/update",
                  "params": {"sessionId": "s1", "update": {"sessionUpdate": "agent_message_chunk", "content": {"text": "one"}}}}},
        {"send": {"jsonrpc": "2.0", "method": "session/update",
                  "params": {"sessionId": "s1", "update": {"sessionUpdate": "agent_message_chunk", "content": {"text": "two"}}}}},
        {"exit": 4}]}})");
    auto& recorder = harness_.recorder();
    // The handler records each event and then throws; the client must still read every line and
    // report the exit.
    harness_.clientPointer()->setEventHandler([&recorder](const ACPEvent& event) {
        recorder.add(event);
        throw std::runtime_error("handler failed");
    });
    auto prompt = harness_.spawn(client_.prompt("s1", "go", std::nullopt, std::nullopt));
    // The agent exits with code 4 without answering, so the prompt fails with processStopped.
    EXPECT_EQ(ClientHarness::errorOf(std::move(prompt)), ACPError::processStopped());
    EXPECT_EQ(recorder.waitFor(3), (std::vector<ACPEvent>{{ACPEvent::MessageChunk{"s1", "one"}},
                                                          {ACPEvent::MessageChunk{"s1", "two"}},
                                                          {ACPEvent::ProcessExited{4}}}));
}

TEST_F(ACPClientTest, AGrandchildThatKeepsWritingDoesNotHoldUpTheExit) {
    scenario(
        R"({"on": {"session/prompt": [{"keepWriting": "{\"jsonrpc\":\"2.0\",\"method\":\"custom/noise\",\"params\":{\"n\":[1,2,3]}}"}, {"exit": 6}]}})");
    // keepWriting leaves a descendant writing to the agent's output after the agent exits with 6,
    // so the pipe stays open; the exit event must arrive anyway.
    auto prompt = harness_.spawn(client_.prompt("s1", "go", std::nullopt, std::nullopt));
    const auto events = harness_.recorder().waitFor(1);
    // The writers' pids, listed by the fake in writers.txt, are killed after the event so none
    // outlives the test.
    std::ifstream writers(home_.home() / "fake-agy" / "writers.txt");
    for (long pid = 0; writers >> pid;) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    EXPECT_EQ(events, std::vector<ACPEvent>{{ACPEvent::ProcessExited{6}}});
    EXPECT_EQ(ClientHarness::errorOf(std::move(prompt)), ACPError::processStopped());
}

TEST_F(ACPClientTest, SessionOperationsWriteTheirParamsAndReadTheirAnswers) {
    // session/new answers differently each time: first with a tier and one config option, then
    // with a numeric sessionId. session/load answers an array, and list and prompt check defaults
    // and usage.
    scenario(R"({"on": {
        "session/new": {"each": [
            [{"respond": {"sessionId": "s-new", "_meta": {"antigravity": {"tier": {"name": "Pro"}}},
                          "configOptions": [{"id": "model", "name": "Modèle", "currentValue": "fast",
                                             "options": [{"value": "fast", "name": "Rapide"}]}]}}],
            [{"respond": {"sessionId": 12}}]]},
        "session/load": [{"respond": [1]}],
        "session/set_config_option": [{"respond": {"configOptions": [
            {"id": "mode", "name": "Mode", "currentValue": "auto", "category": "mode"}]}}],
        "session/list": [{"respond": {"sessions": [{"sessionId": "a", "title": "", "cwd": ""}]}}],
        "session/prompt": [{"respond": {"stopReason": "end_turn", "usage": {"totalTokens": 1200.7}}}],
        "session/close": [{"respond": {}}]}})");

    const auto created = harness_.await(client_.newSession(""));
    EXPECT_EQ(created.sessionId, "s-new");
    EXPECT_EQ(created.tier, "Pro");
    ASSERT_EQ(created.configOptions.size(), 1u);
    // The option has no category member and comes back with category "model".
    EXPECT_EQ(created.configOptions[0].category, "model");
    // The tier stays with the client for later starts.
    EXPECT_EQ(harness_.await(client_.start()).tier, "Pro");

    // The second session/new answer has a numeric sessionId, which counts as missing.
    const auto missingId = harness_.awaitError(client_.newSession("/w"));
    EXPECT_EQ(missingId.description(), "Réponse ACP inattendue : session/new missing sessionId");

    // An array result for session/load still yields the requested session id, with an empty tier
    // and no options.
    EXPECT_EQ(harness_.await(client_.loadSession("s-old", "")), (ACPSessionResult{"s-old", "", {}}));
    const auto options = harness_.await(client_.setConfigOption("s-new", "mode", "auto"));
    ASSERT_EQ(options.size(), 1u);
    EXPECT_EQ(options[0].currentValue, "auto");
    const auto listed = harness_.await(client_.listSessions());
    ASSERT_EQ(listed.size(), 1u);
    // An empty title becomes "Conversation"; an empty cwd stays empty.
    EXPECT_EQ(listed[0].title, "Conversation");
    EXPECT_EQ(listed[0].cwd, "");

    struct PromptCase {
        std::string text;
        std::optional<std::string> image;
        std::optional<std::string> mimeType;
        const char* blocks;
    };
    // Empty text still sends a text block unless an image comes with it; an image without a type
    // gets image/jpeg; an empty image string sends no image block.
    const PromptCase prompts[] = {
        {"Bonjour", std::nullopt, std::nullopt, R"([{"type":"text","text":"Bonjour"}])"},
        {"", std::nullopt, std::nullopt, R"([{"type":"text","text":""}])"},
        {"", std::string{"QUJD"}, std::nullopt,
         R"([{"type":"image","data":"QUJD","mimeType":"image/jpeg"}])"},
        {"Vois", std::string{"QUJD"}, std::string{"image/png"},
         R"([{"type":"text","text":"Vois"},{"type":"image","data":"QUJD","mimeType":"image/png"}])"},
        {"Rien", std::string{""}, std::string{"image/png"}, R"([{"type":"text","text":"Rien"}])"},
    };
    for (const auto& p : prompts) {
        // totalTokens 1200.7 is read as 1200.
        EXPECT_EQ(harness_.await(client_.prompt("s-new", p.text, p.image, p.mimeType)),
                  (ACPPromptResult{"end_turn", protocol::ContextUsage{1200, 1048576}}));
    }
    harness_.await(client_.closeSession("s-new"));

    // An empty cwd goes to session/new as given.
    EXPECT_EQ(paramsOf("session/new"),
              (std::vector<json::value>{json::parse(R"({"cwd":"","mcpServers":[]})"),
                                        json::parse(R"({"cwd":"/w","mcpServers":[]})")}));
    // session/load's empty cwd, however, goes out as "/".
    EXPECT_EQ(paramsOf("session/load"),
              std::vector<json::value>{json::parse(R"({"sessionId":"s-old","cwd":"/","mcpServers":[]})")});
    EXPECT_EQ(
        paramsOf("session/set_config_option"),
        std::vector<json::value>{json::parse(R"({"sessionId":"s-new","configId":"mode","value":"auto"})")});
    EXPECT_EQ(paramsOf("session/list"), std::vector<json::value>{json::object{}});
    const auto promptParams = paramsOf("session/prompt");
    ASSERT_EQ(promptParams.size(), std::size(prompts));
    for (std::size_t i = 0; i < promptParams.size(); ++i) {
        EXPECT_EQ(promptParams[i].at("sessionId"), json::value("s-new"));
        EXPECT_EQ(promptParams[i].at("prompt"), json::parse(prompts[i].blocks)) << i;
    }
    // The only cancel came with closeSession, alongside its close.
    EXPECT_EQ(paramsOf("session/cancel"), std::vector<json::value>{json::parse(R"({"sessionId":"s-new"})")});
    EXPECT_EQ(paramsOf("session/close"), std::vector<json::value>{json::parse(R"({"sessionId":"s-new"})")});
    // Every request carries the next id; notifications carry none.
    std::int64_t expectedId = 1;
    // initialize counts too, as the client's first request with id 1.
    for (const auto& entry : home_.received()) {
        if (entry.message.at("method") == json::value("session/cancel")) {
            EXPECT_FALSE(entry.message.contains("id"));
            continue;
        }
        EXPECT_EQ(entry.message.at("id"), json::value(expectedId++));
    }
}

TEST_F(ACPClientTest, AnswersWithNumbersBeyondADoubleKeepTheirResult) {
    // Numbers that the library reads as infinity or NaN, in members the bridge does not read.
    scenario(R"({"on": {
        "initialize": [{"raw": "{\"jsonrpc\":\"2.0\",\"id\":$ID,\"result\":{\"agentInfo\":{\"version\":\"3.1\",\"x\":-1e999}}}\n"}],
        "session/new": [{"raw": "{\"jsonrpc\":\"2.0\",\"id\":$ID,\"result\":{\"sessionId\":\"s-1\",\"_meta\":{\"stats\":1e999}}}\n"}],
        "session/load": [{"raw": "{\"jsonrpc\":\"2.0\",\"id\":$ID,\"result\":{\"_meta\":{\"antigravity\":{\"tier\":{\"name\":\"Pro\",\"q\":0e400}}}}}\n"}],
        "session/list": [{"raw": "{\"jsonrpc\":\"2.0\",\"id\":$ID,\"result\":{\"sessions\":[{\"sessionId\":\"a\",\"title\":\"T\",\"score\":1.7976931348623158e308}]}}\n"}],
        "session/prompt": [{"raw": "{\"jsonrpc\":\"2.0\",\"id\":$ID,\"result\":{\"stopReason\":\"max_tokens\",\"usage\":{\"totalTokens\":7,\"cost\":1e400}}}\n"}]}})");

    // Each answer still yields the members read, although a member they skip overflows a double.
    EXPECT_EQ(harness_.await(client_.start()).engineVersion, "3.1");
    EXPECT_EQ(harness_.await(client_.newSession("/w")).sessionId, "s-1");
    EXPECT_EQ(harness_.await(client_.loadSession("s-1", "/w")).tier, "Pro");
    const auto listed = harness_.await(client_.listSessions());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "T");
    EXPECT_EQ(harness_.await(client_.prompt("s-1", "go", std::nullopt, std::nullopt)),
              (ACPPromptResult{"max_tokens", protocol::ContextUsage{7, 1048576}}));
}

TEST_F(ACPClientTest, PermissionRequestsKeepTheAgentsIdsAndCancelAnswersThemFirst) {
    // Four requests from the agent: numeric id 7 with a tool call, string id "p-1" with its own
    // options, id 8 for session B, and id 9 for a method the client does not support.
    scenario(R"({"on": {"session/prompt": [
        {"send": {"jsonrpc": "2.0", "id": 7, "method": "session/request_permission",
                  "params": {"sessionId": "A", "toolCall": {"toolCallId": "t1", "title": "Run", "rawInput": {"CommandLine": "ls"}}}}},
        {"send": {"jsonrpc": "2.0", "id": "p-1", "method": "session/request_permission",
                  "params": {"sessionId": "A", "options": [{"optionId": "yes", "name": "Oui", "kind": "allow_once"}]}}},
        {"send": {"jsonrpc": "2.0", "id": 8, "method": "session/request_permission", "params": {"sessionId": "B"}}},
        {"send": {"jsonrpc": "2.0", "id": 9, "method": "fs/read_text_file", "params": {"path": "/etc/passwd"}}}]}})");
    harness_.await(client_.start());
    auto prompt = harness_.spawn(client_.prompt("A", "go", std::nullopt, std::nullopt));
    const auto events = harness_.recorder().waitFor(3);
    ASSERT_EQ(events.size(), 3u);
    std::vector<protocol::PermissionRequest> requests;
    for (const auto& event : events) {
        // Only the three permission requests become events; the unsupported method makes none.
        requests.push_back(std::get<ACPEvent::PermissionRequested>(event.value).request);
    }
    EXPECT_EQ(requests[0].sessionId, "A");
    // The summary comes from rawInput's CommandLine, and a request with no options gets Allow and
    // Deny.
    EXPECT_EQ(requests[0].summary, "ls");
    EXPECT_EQ(requests[0].options, (std::vector<protocol::PermissionOption>{
                                       {"allow", "Allow", "allow_once"}, {"deny", "Deny", "reject_once"}}));
    EXPECT_EQ(requests[1].options, (std::vector<protocol::PermissionOption>{{"yes", "Oui", "allow_once"}}));
    EXPECT_EQ(requests[2].sessionId, "B");
    // The ids in the events are 36 characters long and differ per request, while the answers below
    // keep the agent's own ids.
    EXPECT_EQ(requests[0].id.size(), 36u);
    EXPECT_NE(requests[0].id, requests[1].id);

    // The refusal of the unsupported method goes out as soon as its line is read.
    ASSERT_TRUE(eventually([&] {
        const auto received = home_.received();
        return std::any_of(received.begin(), received.end(),
                           [](const auto& entry) { return entry.message.contains("error"); });
    }));
    // A second answer to the same request returns false.
    EXPECT_TRUE(harness_.await(client_.respondToPermission(requests[2].id, "allow")));
    EXPECT_FALSE(harness_.await(client_.respondToPermission(requests[2].id, "allow")));
    // cancel answers A's pending requests as cancelled before writing session/cancel, so a later
    // answer to one of them returns false.
    harness_.await(client_.cancel("A"));
    EXPECT_FALSE(harness_.await(client_.respondToPermission(requests[0].id, "allow")));
    ASSERT_TRUE(receivedCount("session/cancel", 1));

    std::vector<std::string> answers;
    for (const auto& entry : home_.received()) {
        if (!entry.message.contains("method") ||
            entry.message.at("method") == json::value("session/cancel")) {
            answers.push_back(json::serialize(entry.message));
        }
    }
    // The refusal comes first, then B's answer, then A's two cancellations ahead of the cancel
    // notification.
    EXPECT_EQ(
        answers,
        (std::vector<std::string>{
            R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Unsupported client method: fs/read_text_file"}})",
            R"({"jsonrpc":"2.0","id":8,"result":{"outcome":{"outcome":"selected","optionId":"allow"}}})",
            R"({"jsonrpc":"2.0","id":7,"result":{"outcome":{"outcome":"cancelled"}}})",
            R"({"jsonrpc":"2.0","id":"p-1","result":{"outcome":{"outcome":"cancelled"}}})",
            R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"A"}})",
        }));
    // stop ends the prompt, which the fake never answers.
    client_.stop();
    EXPECT_EQ(ClientHarness::errorOf(std::move(prompt)), ACPError::processStopped());
}

// The user cancels or closes a session while the agent is still being started for its prompt, or for
// the load of its history. What the agent gets for the session keeps the order it was asked in: the
// prompt, then its cancel, which ends the turn; a close withdraws the prompt, which ends without reaching
// the agent; nothing for the session follows its close.
TEST_F(ACPClientTest, WhatFollowsAWriteWhileTheAgentStartsKeepsItsPlaceBehindIt) {
    using Operation = std::function<boost::asio::awaitable<void>(ACPClient&)>;
    // Each operation runs on the client; cancel and close return the client's awaitable directly.
    const Operation prompt = [](ACPClient& client) -> boost::asio::awaitable<void> {
        co_await client.prompt("s1", "go", std::nullopt, std::nullopt);
    };
    const Operation load = [](ACPClient& client) -> boost::asio::awaitable<void> {
        co_await client.loadSession("s1", "/w");
    };
    const Operation cancel = [](ACPClient& client) { return client.cancel("s1"); };
    const Operation close = [](ACPClient& client) { return client.closeSession("s1"); };
    struct Case {
        std::string name;
        Operation first;
        Operation then;
        std::vector<std::string> methods;
    };
    // "prompt, close": the prompt never reaches the agent, only the cancel and close; "load,
    // close": the load goes out before them.
    const Case cases[] = {
        {"prompt, cancel", prompt, cancel, {"initialize", "session/prompt", "session/cancel"}},
        {"prompt, close", prompt, close, {"initialize", "session/cancel", "session/close"}},
        {"load, close", load, close, {"initialize", "session/load", "session/cancel", "session/close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh home and harness per case, so one case's process and records cannot reach the
        // next.
        FakeAgentHome home;
        home.installAgent();
        // initialize waits until the test writes the file "initialize", holding the agent in its
        // start; a prompt is answered only once a cancel arrives.
        home.writeScenario(json::parse(R"({"on": {
            "initialize": [{"awaitFile": "initialize"}, {"respond": {"agentInfo": {"version": "1"}}}],
            "session/prompt": [{"awaitRequest": "session/cancel"}, {"respond": {"stopReason": "cancelled"}}],
            "session/load": [{"respond": {}}],
            "session/close": [{"respond": {}}]}})"));
        ClientHarness harness;
        auto first = harness.spawn(c.first(harness.client()));
        ASSERT_TRUE(eventually([&] { return home.receivedWithMethod("initialize").size() == 1; }));
        // The second operation is spawned only after initialize reached the agent, and settle lets
        // it reach the client before the file releases the start.
        auto then = harness.spawn(c.then(harness.client()));
        harness.settle();
        testsupport::writeFile(home.home() / "fake-agy" / "initialize", "");

        ClientHarness::get(std::move(first));
        ClientHarness::get(std::move(then));
        std::vector<std::string> methods;
        for (const auto& entry : home.received()) {
            methods.emplace_back(entry.message.at("method").as_string());
        }
        EXPECT_EQ(methods, c.methods);
    }
}

// The agent answers a session's prompts one after the other: what it sends of the session up to its answer
// to a prompt is that prompt's, and what follows is the next one's, also within one write.
TEST_F(ACPClientTest, ASessionsEventsCarryTheTurnOfThePromptTheAgentAnswers) {
    // Builds one session/update line carrying an agent_message_chunk for a session.
    const auto chunk = [](std::string_view session, std::string_view text) {
        return json::serialize(json::object{
            {"jsonrpc", "2.0"},
            {"method", "session/update"},
            {"params",
             {{"sessionId", session},
              {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"text", text}}}}}}}});
    };
    // The chunk before the answer is turn 1's; the answer ends that turn; the next s1 chunk
    // belongs to the pending second prompt, turn 2; s2 has no prompt of its own, so its chunk
    // carries no turn.
    const std::string burst = chunk("s1", "un") + "\n" +
                              R"({"jsonrpc":"2.0","id":$ID,"result":{"stopReason":"cancelled"}})" + "\n" +
                              chunk("s1", "deux") + "\n" + chunk("s2", "autre") + "\n";
    // The first session/prompt waits for the second before writing the burst; the second gets an
    // empty action list and stays unanswered.
    home_.writeScenario(
        json::object{{"on",
                      {{"session/prompt",
                        {{"each", json::array{json::array{json::object{{"awaitRequest", "session/prompt"}},
                                                          json::object{{"raw", burst}}},
                                              json::array{}}}}}}}});
    harness_.await(client_.start());
    // The fifth argument is the turn that the prompt's events carry.
    auto first = harness_.spawn(client_.prompt("s1", "Un", std::nullopt, std::nullopt, 1));
    ASSERT_TRUE(receivedCount("session/prompt", 1));
    auto second = harness_.spawn(client_.prompt("s1", "Deux", std::nullopt, std::nullopt, 2));

    EXPECT_EQ(ClientHarness::get(std::move(first)).stopReason, "cancelled");
    const auto events = harness_.recorder().waitFor(3);
    std::vector<std::optional<std::uint64_t>> turns;
    for (const auto& event : events) {
        turns.push_back(event.turn);
    }
    EXPECT_EQ(turns, (std::vector<std::optional<std::uint64_t>>{1, 2, std::nullopt}));
    client_.stop();
    EXPECT_EQ(ClientHarness::errorOf(std::move(second)), ACPError::processStopped());
}

TEST_F(ACPClientTest, PermissionRequestsAreKeptWithoutAHandler) {
    scenario(R"({"on": {"session/prompt": [
        {"send": {"jsonrpc": "2.0", "id": 5, "method": "session/request_permission", "params": {"sessionId": "A"}}},
        {"awaitResponse": 5},
        {"respond": {}}]}})");
    auto client = harness_.clientPointer();
    // With no handler, no event tells the test the client's id for the request.
    client->setEventHandler(nullptr);
    harness_.await(client_.start());
    // Without a handler nothing tells the bridge's id, yet the request is pending: cancel answers it,
    // and only then does the fake end the turn.
    auto prompt = harness_.spawn(client_.prompt("A", "go", std::nullopt, std::nullopt));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Cancels repeatedly until the prompt ends or 60 s pass, since a cancel sent before the
    // request arrives has nothing to answer.
    while (prompt.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
        harness_.await(client_.cancel("A"));
    }
    EXPECT_EQ(ClientHarness::get(std::move(prompt)), (ACPPromptResult{"end_turn", std::nullopt}));
    const auto answers = home_.received();
    const auto answer = std::find_if(answers.begin(), answers.end(),
                                     [](const auto& entry) { return !entry.message.contains("method"); });
    ASSERT_NE(answer, answers.end());
    // The first message without a method is the answer to the agent's request 5.
    EXPECT_EQ(answer->message.at("id"), json::value(5));
}

// {"a":{"a":...1...}} with `depth` objects.
std::string nestedObjects(int depth) {
    // Example: depth 2 gives {"a":{"a":1}}.
    std::string text;
    for (int i = 0; i < depth; ++i) {
        text += R"({"a":)";
    }
    return text + "1" + std::string(static_cast<std::size_t>(depth), '}');
}

TEST_F(ACPClientTest, DeeplyNestedMessagesAreRead) {
    // Far beyond the parser's default of 32 levels, within the 512 that the bridge reads everywhere.
    const auto deep = nestedObjects(400);
    const auto text = R"({"on": {"custom/deep": [{"respond": {"x": )" + deep + R"(}}],
        "session/new": [{"respond": {"sessionId": "s-deep", "_meta": )" +
                      deep + R"(}}],
        "session/prompt": [{"send": {"jsonrpc": "2.0", "id": 11, "method": "session/request_permission",
                                     "params": {"sessionId": "A", "toolCall": {"rawInput": )" +
                      deep + R"(}}}}]}})";
    json::parse_options options;
    // The scenario itself nests deeper than the default limit, so it is parsed with a higher one.
    options.max_depth = 1024;
    home_.writeScenario(json::parse(text, {}, options));
    harness_.await(client_.start());

    // The deep result comes back whole.
    EXPECT_EQ(json::serialize(harness_.await(client_.sendRequest("custom/deep", {}, 20))),
              R"({"x":)" + deep + "}");
    EXPECT_EQ(harness_.await(client_.newSession("/w")).sessionId, "s-deep");
    auto prompt = harness_.spawn(client_.prompt("A", "go", std::nullopt, std::nullopt));
    const auto events = harness_.recorder().waitFor(1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<ACPEvent::PermissionRequested>(events[0].value).request.sessionId, "A");
    client_.stop();
    EXPECT_EQ(ClientHarness::errorOf(std::move(prompt)), ACPError::processStopped());
}

TEST_F(ACPClientTest, ClosingASessionWithoutAgentReturnsQuietly) {
    // Neither starts the agent: with no process both return without error and launch nothing.
    harness_.await(client_.closeSession("s1"));
    harness_.await(client_.cancel("s1"));
    EXPECT_TRUE(home_.launches().empty());
}

} // namespace
} // namespace oriel::agent
