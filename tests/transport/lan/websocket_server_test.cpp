/*
 * Drives a real WebSocketServer end to end: each fixture test runs a HubHarness on a scripted fake
 * agent, creates the server on a free loopback port with the hub's strand executor, and talks to
 * it through named CompanionClient connections or raw sockets. Checks read three records: log
 * lines captured by CapturedOutput, client counts gathered by ClientCounts from the server's
 * callback, and server messages reduced by describe to short texts. Subclasses change the agent
 * script and the per-client byte bound through scenario() and clientBound(), which SetUp reads
 * before creating the server. Tests without the fixture cover port validation, token comparison,
 * socket options and the service advertisement.
 */
#include "captured_output.hpp"
#include "companion_client.hpp"
#include "hub/preview/test_images.hpp"
#include "hub/session/agent_scenarios.hpp"
#include "hub/session/hub_harness.hpp"
#include "hub/session/message_text.hpp"
#include "lan_test_support.hpp"
#include "private_avahi.hpp"
#include "protocol/codec/companion_codec.hpp"
#include "raw_websocket_client.hpp"
#include "support/free_port.hpp"
#include "support/temporary_home.hpp"
#include "transport/lan/tcp_options.hpp"
#include "transport/lan/websocket_server.hpp"

#include <algorithm>
#include <cctype>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <regex>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using hub::testing::answerChunk;
using hub::testing::permissionRequest;
using test::CompanionClient;
using test::Headers;

// A 48-character token: the token comparison test relies on that length when it cuts it with
// substr(0, 47) and changes the character at index 47. The admission test also checks that no log
// line ever contains it.
const std::string token = "3f5d0c7a9b1e4f2a8c6d0e1f2a3b4c5d6e7f8091a2b3c4d5";
// The exact Authorization value that the fixture's connect() sends; the admission cases vary its
// scheme, its case and its ending around it.
const std::string bearer = "Bearer " + token;
// Logged to standard error when the Authorization value does not start with "Bearer ", including
// when the header is missing or the scheme is spelled "bearer".
const std::string missingPrefix = "[Bridge] Rejected WebSocket connection missing Bearer prefix.";
// Logged when the prefix is there but the token after it does not match, an empty token included.
const std::string unauthorized = "[Bridge] Rejected unauthorized WebSocket connection.";

// The agent holds one session, "s1"; loading it replays nothing, and half a second later the agent
// streams an answer in three chunks.
const std::string agentScenario = R"({"on": {
    "session/list": [{"respond": {"sessions": [
        {"sessionId": "s1", "title": "Premier", "cwd": "/tmp", "updatedAt": "2026-01-03T00:00:00Z"}]}}],
    "session/close": [{"respond": {}}],
    "session/load": [{"respond": {}}, {"sleep": 0.5}, )" +
                                  answerChunk("s1", "Bon") + ", " + answerChunk("s1", "jour") + ", " +
                                  answerChunk("s1", " !") + "]}}";

// "snapshot", "pong", "error Message JSON invalide : …": what the test expects of each message.
std::vector<std::string> describe(const std::vector<std::string>& texts) {
    std::vector<std::string> described;
    for (const auto& text : texts) {
        // A failed decode becomes "undecodable " followed by the raw text, so an unexpected
        // message shows up in the comparison instead of stopping it.
        auto decoded = protocol::CompanionCodec::makeDecoder().decode<protocol::ServerMessage>(text);
        described.push_back(decoded ? hub::testing::describe(decoded.value()) : "undecodable " + text);
    }
    return described;
}

// Builds the exact error reply expected for `text` by decoding it as a ClientMessage with the
// server's own codec and describing the error; it calls decoded.error(), so `text` must be one
// that fails to decode.
std::string decodingFailure(std::string_view text) {
    const auto decoded = protocol::CompanionCodec::makeDecoder().decode<protocol::ClientMessage>(text);
    return "error Message JSON invalide : " + protocol::describe(decoded.error());
}

// The short id that a log line ends with: "[Bridge] iOS client connected (1A2B3C4D)" gives "1A2B3C4D".
std::string shortIdIn(const std::string& line) {
    // Eight upper-case hex digits in parentheses at the end of the line, optionally followed by ":
    // " and a message, so "[Bridge] Receive error (1A2B3C4D): eof" also gives "1A2B3C4D". Being
    // static, it is compiled once.
    static const std::regex pattern(R"(\(([0-9A-F]{8})\)(: .*)?$)");
    std::smatch match;
    // A line without such an id gives an empty string.
    return std::regex_search(line, match, pattern) ? match[1].str() : std::string{};
}

// The items from index `from` onward; a `from` past the end is clamped, so tail({a, b, c}, 2) is
// {c} and tail({a, b, c}, 5) is empty. Tests pass a size taken before an action to see only what
// that action added.
template <class T>
std::vector<T> tail(const std::vector<T>& items, std::size_t from) {
    return {items.begin() + static_cast<std::ptrdiff_t>(std::min(from, items.size())), items.end()};
}

// The counts that the server reports, in order.
class ClientCounts {
public:
    // The server calls this with each client count it reports, possibly while the test thread
    // reads values(), so each push is taken under mutex_. It captures `this`, so the ClientCounts
    // must outlive the server; the fixture declares counts_ before server_, which destroys the
    // server first.
    WebSocketServer::ClientCountCallback callback() {
        return [this](int count) {
            const std::lock_guard lock(mutex_);
            counts_.push_back(count);
        };
    }

    // Returns a copy taken under the lock, so callers can inspect it without holding the lock.
    std::vector<int> values() const {
        const std::lock_guard lock(mutex_);
        return counts_;
    }

    // Waits until the latest count is `count`.
    bool reaches(int count) const {
        // Only the latest count matters, so a history such as 2, 1 reaches 1; a count that is
        // reported and replaced before a check runs can be missed.
        return test::eventually([&] {
            const auto counts = values();
            return !counts.empty() && counts.back() == count;
        });
    }

private:
    // Mutable so that the const values() and reaches() can lock it.
    mutable std::mutex mutex_;
    std::vector<int> counts_;
};

// A real hub on the fake agent, a server on a loopback port, and the python companion.
class WebSocketServerTest : public ::testing::Test {
protected:
    // The order matters: the scenario must be set before the harness starts its agent, and the
    // server needs the hub, the free port and the fixture's bound before it starts.
    void SetUp() override {
        test::systemBusAddress(); // a bus of the test's own, with no Avahi daemon: nothing is advertised
        harness_.scenario(scenario());
        harness_.start();
        port_ = testsupport::freePort();
        // The hub is passed through shared_from_this, so the harness must already own it through a
        // std::shared_ptr; counts_.callback() records each client count and clientBound() gives
        // the per-client byte bound that SmallBoundTest lowers.
        server_ =
            WebSocketServer::create(executor(), port_, token, "test-host", std::nullopt,
                                    harness_.hub().shared_from_this(), counts_.callback(), {}, clientBound());
        server_->start();
        // Every test body starts only once the listener has logged this line; a fatal failure in
        // SetUp means the test body does not run.
        ASSERT_TRUE(output_.waitForLine("[Bridge] WebSocket listening on port "));
    }

    // Goes through stop(), so a test that already stopped the server does not stop it twice.
    void TearDown() override { stop(); }

    // Both hooks are virtual and are called from SetUp, not from a constructor, so a subclass's
    // override is the one used.
    virtual std::string scenario() const { return agentScenario; }
    // The default bound; only SmallBoundTest overrides it.
    virtual std::size_t clientBound() const { return WebSocketServer::defaultMaximumClientBytes; }

    // stopped_ makes this idempotent; the test that stops the server early relies on TearDown then
    // doing nothing.
    void stop() {
        if (server_ && !stopped_) {
            stopped_ = true;
            server_->stop();
        }
    }

    // Connects a client with the token and waits for its first message; returns its short id.
    std::string connect(const std::string& client, bool read = true) {
        // The number of output lines before connecting, so the server's connect line can be found
        // among the lines added after it.
        const auto connected = output_.outputLines().size();
        EXPECT_EQ(companion_.connect(client, port_, {{"Authorization", bearer}}, read).event, "open");
        // Waits for at least one new output line, the server's connect log, which names the short
        // id returned below.
        EXPECT_TRUE(test::eventually([&] { return output_.outputLines().size() > connected; }));
        // With read false the first message is not awaited here, as for the client that must stop
        // reading.
        if (read) {
            EXPECT_EQ(describe(companion_.waitForMessages(client, 1)), std::vector<std::string>{"snapshot"});
        }
        const auto lines = tail(output_.outputLines(), connected);
        // An empty string when no line was added.
        return lines.empty() ? std::string{} : shortIdIn(lines.front());
    }

    // Sends and waits until the client holds `count` messages in all; returns them described.
    std::vector<std::string> exchange(const std::string& client, const std::string& text, std::size_t count) {
        // `count` includes every message the client got since connecting, its snapshot included,
        // so callers pass the size of a cumulative expected list.
        EXPECT_EQ(companion_.sendText(client, text).event, "sent");
        return describe(companion_.waitForMessages(client, count));
    }

    // The hub's runtime, which the server shares as in the application.
    asio::any_io_executor executor() { return harness_.hub().strand().get_inner_executor(); }

    std::filesystem::path brain() const { return harness_.homePath() / ".gemini/antigravity/brain"; }

    // Declared first, so it is destroyed last, after the server that holds its hub.
    hub::testing::HubHarness harness_;
    // Collects the standard output and standard error lines that tests compare through
    // outputLines() and errorLines().
    test::CapturedOutput output_;
    ClientCounts counts_;
    std::uint16_t port_ = 0;
    // Released only at destruction; TearDown has already stopped it by then.
    std::shared_ptr<WebSocketServer> server_;
    bool stopped_ = false;
    // Declared last, so its connections go away before the server and the hub.
    CompanionClient companion_;
};

// The only line after start is the listening line with the port and the advertised service type;
// nothing goes to standard error.
TEST_F(WebSocketServerTest, ListensOnItsPortAndSaysSo) {
    EXPECT_EQ(output_.outputLines(),
              std::vector<std::string>{"[Bridge] WebSocket listening on port " + std::to_string(port_) +
                                       " (Bonjour: _tidewell._tcp)"});
    EXPECT_EQ(output_.errorLines(), std::vector<std::string>{});
}

// Every case runs on the same server with a fresh client each; admitted clients stay open, so the
// client count grows with each admission.
TEST_F(WebSocketServerTest, AdmitsOnlyAnUpgradeThatCarriesTheToken) {
    struct Case {
        std::string name;
        Headers headers;
        std::vector<std::string> refusal; // the lines on standard error; none when admitted
    };
    // The scheme must be exactly "Bearer " while the header name may take any case; with two
    // Authorization headers only the first counts; a trailing space is accepted but a trailing "0"
    // is refused, and an empty token counts as wrong, not as missing.
    const std::vector<Case> cases{
        {"no authorization header", {}, {missingPrefix}},
        {"prefix with a lower-case b", {{"Authorization", "bearer " + token}}, {missingPrefix}},
        {"another scheme", {{"Authorization", "Basic " + token}}, {missingPrefix}},
        {"wrong token", {{"Authorization", "Bearer " + std::string(token.size(), 'a')}}, {unauthorized}},
        {"token cut short", {{"Authorization", bearer.substr(0, bearer.size() - 1)}}, {unauthorized}},
        {"token and more", {{"Authorization", bearer + "0"}}, {unauthorized}},
        {"empty token", {{"Authorization", "Bearer "}}, {unauthorized}},
        {"first of two headers wrong",
         {{"authorization", "Bearer x"}, {"Authorization", bearer}},
         {unauthorized}},
        {"right token", {{"Authorization", bearer}}, {}},
        {"trailing white space", {{"Authorization", bearer + " "}}, {}},
        {"header name in capitals", {{"AUTHORIZATION", bearer}}, {}},
        {"header name in lower case", {{"authorization", bearer}}, {}},
        {"first of two headers right", {{"Authorization", bearer}, {"authorization", "Bearer x"}}, {}},
    };
    // Admitted clients so far, which is also the client count expected after each admission, since
    // none of them disconnects.
    int ready = 0;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const auto& testCase = cases[index];
        SCOPED_TRACE(testCase.name);
        // A distinct name per case, c0, c1 and so on, so the companion keeps each connection
        // apart.
        const auto client = "c" + std::to_string(index);
        // Sizes before the attempt, so each check sees only what this case produced.
        const auto outputBefore = output_.outputLines().size();
        const auto errorsBefore = output_.errorLines().size();
        const auto countsBefore = counts_.values().size();

        const auto outcome = companion_.connect(client, port_, testCase.headers);

        if (!testCase.refusal.empty()) {
            // A refusal is an HTTP 403 with exactly the expected error line, no output line and no
            // new client count.
            EXPECT_EQ(outcome.event, "refused");
            EXPECT_EQ(outcome.code, 403);
            EXPECT_EQ(tail(output_.errorLines(), errorsBefore), testCase.refusal);
            EXPECT_EQ(tail(output_.outputLines(), outputBefore), std::vector<std::string>{});
            EXPECT_EQ(counts_.values().size(), countsBefore);
            continue;
        }
        ++ready;
        ASSERT_EQ(outcome.event, "open");
        EXPECT_EQ(describe(companion_.waitForMessages(client, 1)), std::vector<std::string>{"snapshot"});
        // The count must reach the number of clients admitted so far, for example 3 after the
        // third admitted case.
        ASSERT_TRUE(counts_.reaches(ready));
        const auto lines = tail(output_.outputLines(), outputBefore);
        // Exactly one new output line, the connect line with an eight-digit short id.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(
            std::regex_match(lines[0], std::regex(R"(\[Bridge\] iOS client connected \([0-9A-F]{8}\))")))
            << lines[0];
        EXPECT_EQ(tail(output_.errorLines(), errorsBefore), std::vector<std::string>{});
    }
    // After all cases, no line logged to either stream may contain the token, whether the upgrade
    // was admitted or refused.
    for (const auto& line : output_.outputLines()) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
    for (const auto& line : output_.errorLines()) {
        EXPECT_EQ(line.find(token), std::string::npos) << line;
    }
}

// The same connection carries every case in turn, so the expected list grows across cases and any
// stray reply shifts everything after it.
TEST_F(WebSocketServerTest, AMessageThatDoesNotDecodeIsAnsweredAndTheConnectionStays) {
    connect("phone");
    struct Case {
        std::string name;
        boost::json::object send; // a command of the companion
        std::vector<std::string> replies;
    };
    // Text that is not a valid ClientMessage gets an error reply carrying the decoder's own
    // description; a binary message is decoded like text, so its ping is answered, and an empty
    // text message gets no reply at all.
    const std::vector<Case> cases{
        {"empty object", {{"text", "{}"}}, {decodingFailure("{}")}},
        {"not JSON", {{"text", "ping"}}, {decodingFailure("ping")}},
        {"unknown kind", {{"text", R"({"shutdown":{}})"}}, {decodingFailure(R"({"shutdown":{}})")}},
        {"missing member", {{"text", R"({"loadSession":{}})"}}, {decodingFailure(R"({"loadSession":{}})")}},
        {"array", {{"text", "[]"}}, {decodingFailure("[]")}},
        {"binary message", {{"binary", R"({"ping":{}})"}}, {"pong"}},
        {"empty text message", {{"text", ""}}, {}},
    };
    // Cumulative: the snapshot, then each case's replies followed by the pong to its ping.
    std::vector<std::string> expected{"snapshot"};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ASSERT_EQ(companion_.send("phone", testCase.send).event, "sent");
        // A ping after each: its pong shows that the connection stays and that nothing else came.
        expected.insert(expected.end(), testCase.replies.begin(), testCase.replies.end());
        expected.push_back("pong");
        EXPECT_EQ(exchange("phone", R"({"ping":{}})", expected.size()), expected);
    }
    // The count stayed at 1 throughout: no malformed message dropped the client, and none was
    // logged as an error.
    EXPECT_EQ(counts_.values(), std::vector<int>{1});
    EXPECT_EQ(output_.errorLines(), std::vector<std::string>{});
}

// The bound is inclusive: a message of maximumMessageSize is handled, and one byte more closes the
// connection with 1009.
TEST_F(WebSocketServerTest, MessagesUpTo16MiBAreTakenALargerOneEndsTheConnection) {
    const auto id = connect("phone");
    // The companion's ping command with a size, answered by a pong while it stays within the
    // limit.
    ASSERT_EQ(companion_.send("phone", {{"ping", WebSocketServer::maximumMessageSize}}).event, "sent");
    EXPECT_EQ(describe(companion_.waitForMessages("phone", 2)),
              (std::vector<std::string>{"snapshot", "pong"}));

    // Its outcome is not checked; the test waits for the close instead.
    companion_.send("phone", {{"ping", WebSocketServer::maximumMessageSize + 1}});

    EXPECT_EQ(companion_.waitForClose("phone"), 1009); // message too big
    // Dropping the client reports a count of 0.
    ASSERT_TRUE(counts_.reaches(0));
    const auto errors = output_.errorLines();
    ASSERT_EQ(errors.size(), 1u);
    // Exactly one error line, naming the client's short id.
    EXPECT_TRUE(errors[0].starts_with("[Bridge] Receive error (" + id + "): ")) << errors[0];
    // Output lines are the listening line, the connect line and then the disconnect line, so from
    // index 2 only the disconnect remains.
    EXPECT_EQ(tail(output_.outputLines(), 2),
              std::vector<std::string>{"[Bridge] iOS client disconnected (" + id + ")"});
}

// Two clients share the server: each request of the table answers the sender alone, while closing
// a session is broadcast to both.
TEST_F(WebSocketServerTest, RepliesReachTheSenderOnlyAndBroadcastsReachEveryone) {
    // An artifact of session s1, so readArtifact for notes.md succeeds while absent.md yields an
    // error.
    testsupport::writeFile(brain() / "s1" / "notes.md", "# Notes\n");
    connect("sender");
    connect("other");
    struct Case {
        std::string request;
        std::string reply;
    };
    const std::vector<Case> cases{
        {R"({"ping":{}})", "pong"},
        {R"({"requestSnapshot":{}})", "snapshot"},
        {R"({"refreshWorkspaces":{}})", "workspacesUpdated"},
        {R"({"refreshArtifacts":{"sessionId":"s1"}})", "artifactsUpdated"},
        {R"({"readArtifact":{"sessionId":"s1","fileName":"notes.md"}})", "artifactLoaded"},
        {R"({"readArtifact":{"sessionId":"s1","fileName":"absent.md"}})",
         "error Artefact introuvable : absent.md"},
        {R"({"loadSession":{"sessionId":"nope"}})", "error Session introuvable : nope"},
    };
    // Both lists grow with each case; the other client's list only ever gains the pongs to its own
    // pings.
    std::vector<std::string> senderExpected{"snapshot"};
    std::vector<std::string> otherExpected{"snapshot"};
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.request);
        senderExpected.push_back(testCase.reply);
        EXPECT_EQ(exchange("sender", testCase.request, senderExpected.size()), senderExpected);
        // The other client's next message is the answer to its own ping: it got nothing of the sender's.
        otherExpected.push_back("pong");
        EXPECT_EQ(exchange("other", R"({"ping":{}})", otherExpected.size()), otherExpected);
    }

    // closeSession's only result here is a broadcast: both clients receive "removed s1" and
    // nothing else.
    ASSERT_EQ(companion_.sendText("sender", R"({"closeSession":{"sessionId":"s1"}})").event, "sent");
    senderExpected.push_back("removed s1");
    otherExpected.push_back("removed s1");
    EXPECT_EQ(describe(companion_.waitForMessages("sender", senderExpected.size())), senderExpected);
    EXPECT_EQ(describe(companion_.waitForMessages("other", otherExpected.size())), otherExpected);
}

// Requests sent before the snapshot has arrived are still answered after it, each in the order
// sent.
TEST_F(WebSocketServerTest, AClientsRequestsAreAnsweredAfterItsSnapshotInTheOrderSent) {
    // Sent the moment the connection opens, while the hub may still be making the snapshot.
    ASSERT_EQ(companion_.connect("phone", port_, {{"Authorization", bearer}}).event, "open");
    // Whatever the timing, the snapshot comes first.
    std::vector<std::string> expected{"snapshot"};
    // Requests the hub answers without waiting on anything, so that their replies keep their order.
    for (int index = 0; index < 6; ++index) {
        // Six unknown session ids, missing-0 to missing-5, each answered by its own error that
        // names it, so the order of replies is visible.
        const auto id = "missing-" + std::to_string(index);
        ASSERT_EQ(companion_.sendText("phone", R"({"loadSession":{"sessionId":")" + id + R"("}})").event,
                  "sent");
        expected.push_back("error Session introuvable : " + id);
    }
    // A final ping: its pong must come last.
    ASSERT_EQ(companion_.sendText("phone", R"({"ping":{}})").event, "sent");
    expected.push_back("pong");

    EXPECT_EQ(describe(companion_.waitForMessages("phone", expected.size())), expected);
}

// A client that closes politely and one that drops its connection both leave the count and the log
// consistent.
TEST_F(WebSocketServerTest, ADepartingClientIsRemovedLoggedAndCounted) {
    const auto polite = connect("polite");
    const auto abrupt = connect("abrupt");
    // Counts so far: 1, then 2.
    ASSERT_TRUE(counts_.reaches(2));

    // A close handshake: the server answers with the normal code 1000 and logs no error for it.
    companion_.close("polite");
    EXPECT_EQ(companion_.waitForClose("polite"), 1000);
    ASSERT_TRUE(counts_.reaches(1));
    // An abort sends no close frame; the server sees a receive error, logged once for this client.
    companion_.abort("abrupt");
    ASSERT_TRUE(counts_.reaches(0));

    // The full count history: one report per connect and per departure.
    EXPECT_EQ(counts_.values(), (std::vector<int>{1, 2, 1, 0}));
    // Output lines are the listening line and the two connect lines, so from index 3 come the two
    // disconnect lines, in departure order.
    EXPECT_EQ(tail(output_.outputLines(), 3),
              (std::vector<std::string>{"[Bridge] iOS client disconnected (" + polite + ")",
                                        "[Bridge] iOS client disconnected (" + abrupt + ")"}));
    const auto errors = output_.errorLines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("[Bridge] Receive error (" + abrupt + "): ")) << errors[0];
}

// A bound of a few MiB, which the tests pass quickly.
class SmallBoundTest : public WebSocketServerTest {
protected:
    // 4 MiB, which the drop messages below spell as "more than 4 MiB".
    static constexpr std::size_t bound = 4 * 1024 * 1024;
    // Read by SetUp when creating the server, so every SmallBoundTest server gets this bound.
    std::size_t clientBound() const override { return bound; }
};

// A client that sends requests but never reads lets answers pile up at the server until they pass
// the bound and it is dropped; another client keeps working.
TEST_F(SmallBoundTest, AClientThatStopsReadingIsDroppedPastTheBound) {
    // Each answer is a little over 1 MiB; sixty of them pass the bound, whatever the sockets hold.
    testsupport::writeFile(brain() / "s1" / "big.md", std::string(1024 * 1024, 'x'));
    // Even its snapshot stays unread.
    const auto slow = connect("slow", false);
    // The reader is the control: it must survive the other's drop.
    connect("reader");

    for (int index = 0; index < 60; ++index) {
        ASSERT_EQ(
            companion_.sendText("slow", R"({"readArtifact":{"sessionId":"s1","fileName":"big.md"}})").event,
            "sent");
    }

    // Only the reader remains, so the count falls back to 1.
    ASSERT_TRUE(counts_.reaches(1));
    // The only error line, naming the slow client's short id and the bound in MiB.
    EXPECT_EQ(
        output_.errorLines(),
        std::vector<std::string>{"[Bridge] Client " + slow +
                                 " stopped reading: more than 4 MiB waiting to be sent, disconnecting"});
    EXPECT_EQ(output_.outputLines().back(), "[Bridge] iOS client disconnected (" + slow + ")");
    // The reader still gets only its snapshot and its pong.
    EXPECT_EQ(exchange("reader", R"({"ping":{}})", 2), (std::vector<std::string>{"snapshot", "pong"}));
}

// Bytes received but not yet handled count against the bound; once handled they are released.
TEST_F(SmallBoundTest, AClientThatSendsFasterThanTheHubHandlesIsDroppedPastTheBound) {
    const auto flood = connect("flood");
    connect("reader");
    // Handled messages no longer count: five times a quarter of the bound, each answered, pass it.
    for (std::size_t index = 1; index <= 5; ++index) {
        // Each send is answered before the next, so at most a quarter of the bound waits at a
        // time: 5 MiB pass in all without a drop.
        ASSERT_EQ(companion_.send("flood", {{"ping", bound / 4}}).event, "sent");
        // index + 1 because the snapshot came first.
        ASSERT_EQ(companion_.waitForMessages("flood", index + 1).size(), index + 1);
    }

    // While the hub is busy, its messages wait: the fifth passes the bound.
    {
        // Its promise gates the task posted to the hub's strand below.
        struct BusyHub {
            std::promise<void> busy;
            ~BusyHub() { busy.set_value(); } // however the test leaves this block
        } hub;
        // Occupies the hub's strand until the promise is set, so the server can receive the
        // flood's messages but the hub cannot handle them.
        asio::post(harness_.hub().strand(), [until = hub.busy.get_future().share()] { until.wait(); });
        for (int index = 0; index < 5; ++index) {
            // Five quarters, 5 MiB, now wait unhandled; the fifth takes the total past 4 MiB.
            companion_.send("flood", {{"ping", bound / 4}});
        }
        // The flood client is dropped while the hub is still blocked; leaving the block then frees
        // the hub.
        ASSERT_TRUE(counts_.reaches(1));
    }

    // The sole error names the flood client and the receive-side bound.
    EXPECT_EQ(output_.errorLines(),
              std::vector<std::string>{"[Bridge] Client " + flood +
                                       " sends faster than it is handled: more than 4 MiB received and not "
                                       "yet handled, disconnecting"});
    EXPECT_EQ(output_.outputLines().back(), "[Bridge] iOS client disconnected (" + flood + ")");
    // The reader is served once the hub is free again.
    EXPECT_EQ(exchange("reader", R"({"ping":{}})", 2), (std::vector<std::string>{"snapshot", "pong"}));
}

// However short, a request waiting at the hub holds its tasks and its places in line: a flood of tiny
// requests passes the bound too.
TEST_F(SmallBoundTest, TinyRequestsCountForWhatTheyHoldWhileTheyWait) {
    // The same setup as above, but with messages far too small to reach the bound by their bytes.
    const auto flood = connect("flood");
    connect("reader");
    {
        struct BusyHub {
            std::promise<void> busy;
            ~BusyHub() { busy.set_value(); }
        } hub;
        // Blocks the hub's strand so every ping below waits unhandled.
        asio::post(harness_.hub().strand(), [until = hub.busy.get_future().share()] { until.wait(); });
        // 2000 pings of 11 characters are about 22 KB, far below 4 MiB, yet they cross the bound:
        // each waiting request is charged for more than its text.
        companion_.sendTexts("flood", std::vector<std::string>(2000, R"({"ping":{}})"));
        ASSERT_TRUE(counts_.reaches(1));
    }
    // The same message as for large messages: the charge lands on the same receive-side bound.
    EXPECT_EQ(output_.errorLines(),
              std::vector<std::string>{"[Bridge] Client " + flood +
                                       " sends faster than it is handled: more than 4 MiB received and not "
                                       "yet handled, disconnecting"});
    EXPECT_EQ(exchange("reader", R"({"ping":{}})", 2), (std::vector<std::string>{"snapshot", "pong"}));
}

// Every answer to an upgrade, the WebSocket layer's own included, leaves the server software unnamed; the
// acceptance carries the upgrade's own headers and nothing more.
TEST_F(WebSocketServerTest, AnswersToTheUpgradeNameNoServerSoftware) {
    // Three upgrades on raw sockets: one that carries the token, one with a wrong token and one
    // without the Connection and Upgrade headers, each with the status line it must get.
    const struct {
        const char* name;
        std::string request;
        const char* status;
    } cases[] = {
        {"accepted", "Authorization: " + bearer + "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n",
         "HTTP/1.1 101 Switching Protocols"},
        {"refused", "Authorization: Bearer x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n",
         "HTTP/1.1 403 Forbidden"},
        {"no upgrade", "Authorization: " + bearer + "\r\n", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh io_context and socket per case; the socket is only used synchronously.
        asio::io_context context;
        tcp::socket socket(context);
        socket.connect({asio::ip::address_v4::loopback(), port_});
        // A fixed Sec-WebSocket-Key and version 13 complete the handshake fields; only the case's
        // lines differ between cases.
        const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n" + c.request +
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n";
        asio::write(socket, asio::buffer(request));
        std::string answer;
        boost::system::error_code error;
        // Reads through the blank line ending the head; `size` counts up to and including
        // "\r\n\r\n", so anything past it is cut off below.
        const auto size = asio::read_until(socket, asio::dynamic_buffer(answer), "\r\n\r\n", error);
        ASSERT_FALSE(error) << error.message();
        std::istringstream head(answer.substr(0, size));
        std::string line;
        std::getline(head, line);
        // getline splits on "\n" only, so each line keeps its "\r".
        EXPECT_EQ(line, std::string(c.status) + "\r");
        std::set<std::string> names;
        // Header names up to the colon, lowercased so "Server" is caught in any case; the loop
        // stops at the bare "\r" of the blank line.
        while (std::getline(head, line) && line != "\r") {
            std::string name = line.substr(0, line.find(':'));
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char x) { return std::tolower(x); });
            names.insert(name);
        }
        EXPECT_FALSE(names.contains("server"));
        if (std::string_view(c.name) == "accepted") {
            // Any header beyond these three fails the accepted case.
            EXPECT_EQ(names, (std::set<std::string>{"connection", "sec-websocket-accept", "upgrade"}));
        }
    }
}

// A connection that opens TCP and never sends an upgrade request is closed by the server, logged
// as a failed client and a disconnect.
TEST_F(WebSocketServerTest, AConnectionThatNeverAsksForTheUpgradeIsClosed) {
    companion_.openSilent("silent", port_);

    // 1006 means the connection ended without a close frame.
    EXPECT_EQ(companion_.waitForClose("silent"), 1006);
    // It never was a client: the count stays at 0.
    ASSERT_TRUE(counts_.reaches(0));
    const auto lines = output_.outputLines();
    // The id comes from the last output line, and the error line must name the same id.
    const auto id = shortIdIn(lines.back());
    EXPECT_EQ(lines.back(), "[Bridge] iOS client disconnected (" + id + ")");
    const auto errors = output_.errorLines();
    ASSERT_EQ(errors.size(), 1u);
    // The failure line uses "Client <id> failed: " rather than the receive-error wording.
    EXPECT_TRUE(errors[0].starts_with("[Bridge] Client " + id + " failed: ")) << errors[0];
}

// A client may send its first message right behind its upgrade request, in the same packet, whole or in
// part.
TEST_F(WebSocketServerTest, AMessageRightBehindTheUpgradeRequestIsHandled) {
    // 0x81 is the head byte of a final text frame.
    const auto first = test::clientFrame(0x81, R"({"loadSession":{"sessionId":"first"}})");
    const auto ping = test::clientFrame(0x81, R"({"ping":{}})");
    // In "whole" the first frame rides with the request; in "cut" only its first 9 bytes do, and
    // the rest comes after the 101 answer together with the ping.
    const struct {
        const char* name;
        std::string behind; // sent with the request
        std::string after;  // sent once the upgrade is answered
    } cases[] = {
        {"whole", first, ping},
        {"cut", first.substr(0, 9), first.substr(9) + ping},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::RawWebSocketClient client(port_);
        // One write for the request and whatever follows it.
        client.write(test::upgradeRequest(bearer) + c.behind);
        ASSERT_EQ(client.readUpgradeAnswer(), "HTTP/1.1 101 Switching Protocols");
        client.write(c.after);

        std::vector<std::string> texts;
        // Three frames: the snapshot, the error for session "first", then the pong; the error
        // before the pong shows the early frame was handled first.
        for (const auto& frame : client.readFrames(3).frames) {
            texts.push_back(frame.payload);
        }
        EXPECT_EQ(describe(texts),
                  (std::vector<std::string>{"snapshot", "error Session introuvable : first", "pong"}));
    }
}

// The agent holds three sessions, which the companion may close.
class ThreeSessionsTest : public WebSocketServerTest {
protected:
    // One session per case of the close-frame test below, so each case closes its own.
    std::string scenario() const override {
        return R"({"on": {
            "session/list": [{"respond": {"sessions": [
                {"sessionId": "c1", "title": "Un", "cwd": "/tmp", "updatedAt": "2026-01-03T00:00:00Z"},
                {"sessionId": "c2", "title": "Deux", "cwd": "/tmp", "updatedAt": "2026-01-03T00:00:00Z"},
                {"sessionId": "c3", "title": "Trois", "cwd": "/tmp", "updatedAt": "2026-01-03T00:00:00Z"}]}}],
            "session/close": [{"respond": {}}]}})";
    }
};

// However the server comes to close, nothing follows its close frame on the wire (RFC 6455 5.5.1), not
// even the answers that were waiting to be sent.
TEST_F(ThreeSessionsTest, NothingFollowsTheCloseFrameOfAClientsProtocolError) {
    // Three ways a client breaks the protocol and the close code each must get: an unmasked frame
    // 1002, a text frame that is not UTF-8 1007, and a frame head announcing one byte more than
    // maximumMessageSize 1009.
    const struct {
        const char* session;
        std::string violation;
        unsigned code;
    } cases[] = {
        {"c1", test::clientFrame(0x81, R"({"ping":{}})", false), 1002},               // unmasked
        {"c2", test::clientFrame(0x81, "\xFF\xFE"), 1007},                            // not UTF-8
        {"c3", test::textFrameHeadOf(WebSocketServer::maximumMessageSize + 1), 1009}, // too big
    };
    // A second client that sees the closeSession broadcast, which tells the test when the
    // violating client's queue is full.
    connect("observer");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string session = c.session;
        // 1 MiB per artifact, as in the bound tests.
        testsupport::writeFile(brain() / session / "big.md", std::string(1024 * 1024, 'x'));
        test::RawWebSocketClient client(port_);
        client.write(test::upgradeRequest(bearer));
        ASSERT_EQ(client.readUpgradeAnswer(), "HTTP/1.1 101 Switching Protocols");
        // More answers than the sockets between server and client hold, then a request whose broadcast
        // comes after them: once the observer has it, the rest of the answers wait in the server's queue.
        std::string requests;
        // 24 readArtifact requests with answers of over 1 MiB each, about 24 MiB for a client that
        // does not read yet.
        for (int index = 0; index < 24; ++index) {
            requests += test::clientFrame(0x81, R"({"readArtifact":{"sessionId":")" + session +
                                                    R"(","fileName":"big.md"}})");
        }
        // Sent last, so its broadcast is produced after all 24 answers.
        requests += test::clientFrame(0x81, R"({"closeSession":{"sessionId":")" + session + R"("}})");
        client.write(requests);
        ASSERT_TRUE(test::eventually([&] {
            const auto seen = describe(companion_.messages("observer"));
            return std::find(seen.begin(), seen.end(), "removed " + session) != seen.end();
        }));

        // The violation arrives while answers still wait in the server's queue.
        client.write(c.violation);

        // Everything the server sends until it closes the connection.
        const auto wire = client.readToEnd();
        ASSERT_FALSE(wire.frames.empty());
        const auto& last = wire.frames.back();
        // 0x88: a final close frame.
        EXPECT_EQ(last.head, 0x88);
        ASSERT_GE(last.payload.size(), 2u);
        // The close code is big-endian in the first two payload bytes: 0x03 0xEA gives 3 × 256 +
        // 234 = 1002.
        EXPECT_EQ(static_cast<unsigned char>(last.payload[0]) * 256u +
                      static_cast<unsigned char>(last.payload[1]),
                  c.code);
        // Exactly one close frame in all, opcode 0x8.
        EXPECT_EQ(std::count_if(wire.frames.begin(), wire.frames.end(),
                                [](const test::WireFrame& frame) { return frame.opcode() == 0x8; }),
                  1);
        // No partial frame after the last whole one: queued answers were not cut off mid-frame on
        // the wire.
        EXPECT_EQ(wire.cutBytes, 0u) << "bytes after the last whole frame";
    }
}

// Connections that have not finished the upgrade are capped at maximumPendingConnections; the one
// past the cap is closed right away, while the others are kept.
TEST_F(WebSocketServerTest, ConnectionsPastThirtyTwoWaitingForTheUpgradeAreClosedAtOnce) {
    asio::io_context context;
    const tcp::endpoint server{asio::ip::address_v4::loopback(), port_};
    std::vector<tcp::socket> waiting;
    // maximumPendingConnections sockets that connect and send nothing.
    for (std::size_t index = 0; index < WebSocketServer::maximumPendingConnections; ++index) {
        waiting.emplace_back(context).connect(server);
    }
    tcp::socket extra(context);
    extra.connect(server);

    // Accepted after the others, it is closed before any of them reaches the upgrade's time limit.
    char byte = 0;
    boost::system::error_code error;
    // Blocks until the server closes the extra socket; either a clean end or a reset counts.
    extra.read_some(asio::buffer(&byte, 1), error);
    EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error.message();
    for (auto& socket : waiting) {
        // A zero-timeout poll: 0 means no data and no hang-up on that socket, so it is still open.
        pollfd entry{socket.native_handle(), POLLIN | POLLRDHUP, 0};
        ASSERT_EQ(::poll(&entry, 1, 0), 0) << "a waiting connection was closed";
    }

    // Once they have gone, a phone is admitted again.
    for (auto& socket : waiting) {
        socket.close();
    }
    // Waits until each closed socket has been logged as a disconnect, so the pending slots are
    // free again.
    ASSERT_TRUE(test::eventually([&] {
        const auto lines = output_.outputLines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                   return line.starts_with("[Bridge] iOS client disconnected (");
               }) == static_cast<std::ptrdiff_t>(waiting.size());
    }));
    // A full client can connect again after the slots were freed.
    connect("phone");
    EXPECT_TRUE(counts_.reaches(1));
}

// Stopping the server closes every client without a close frame, logs nothing and reports a count
// of 0 at once.
TEST_F(WebSocketServerTest, StopClosesEveryConnectionWithoutALineAndReportsNoClients) {
    connect("one");
    connect("two");
    const auto linesBefore = output_.outputLines().size();

    stop();

    // From 2 straight to 0, with no count per client.
    EXPECT_EQ(counts_.values(), (std::vector<int>{1, 2, 0}));
    // 1006: the clients see their connection end without a close frame.
    EXPECT_EQ(companion_.waitForClose("one"), 1006);
    EXPECT_EQ(companion_.waitForClose("two"), 1006);
    EXPECT_EQ(tail(output_.outputLines(), linesBefore), std::vector<std::string>{});
    EXPECT_EQ(output_.errorLines(), std::vector<std::string>{});
    // The listener is gone, so a new connection fails.
    EXPECT_EQ(companion_.connect("late", port_, {{"Authorization", bearer}}).event, "error");
}

// The sockets that the process `pid` holds past its standard streams.
std::vector<std::string> socketsHeldBy(pid_t pid) {
    // Lists the socket descriptors of `pid` from /proc/<pid>/fd: descriptor numbers above 2 whose
    // link target starts with "socket:". A directory that cannot be read gives an empty list, and
    // an unreadable link is skipped.
    std::vector<std::string> sockets;
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const auto target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && std::stoi(entry.path().filename().string()) > 2 &&
            target.string().starts_with("socket:")) {
            sockets.push_back(target.string());
        }
    }
    return sockets;
}

// A child started after the server opened its sockets must not inherit them, or it would keep the
// port bound after the server stops.
TEST_F(WebSocketServerTest, AProgramStartedMeanwhileDoesNotKeepThePort) {
    // Started the way other libraries start programs: inheriting every descriptor not marked otherwise.
    connect("phone");
    pid_t child = -1;
    char sleepArgument[] = "600"; // outlives every wait of the test
    char* const arguments[] = {const_cast<char*>("/bin/sleep"), sleepArgument, nullptr};
    // posix_spawn with no file actions and no attributes: the child inherits every descriptor not
    // marked close-on-exec.
    ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, arguments, environ), 0);
    // The kernel lets the parent go on before the new program has closed what it must not keep: wait
    // for that, so that what the child holds past its start is what the test sees.
    EXPECT_TRUE(test::eventually([&] { return socketsHeldBy(child).empty(); }))
        << "the program started keeps " << socketsHeldBy(child).size() << " of the server's sockets";
    // Stops the first server so its port can be bound again.
    stop();

    const auto listening =
        "[Bridge] WebSocket listening on port " + std::to_string(port_) + " (Bonjour: _tidewell._tcp)";
    // A second server on the same port, created with the shorter argument list.
    const auto again = WebSocketServer::create(executor(), port_, token, "test-host", std::nullopt,
                                               harness_.hub().shared_from_this());
    again->start();
    // Two listening lines, the first server's and this one's, show the port was bound again.
    EXPECT_TRUE(test::eventually([&] {
        const auto lines = output_.outputLines();
        return std::count(lines.begin(), lines.end(), listening) == 2;
    }));
    // No listener failure was logged, so nothing still held the port.
    EXPECT_EQ(output_.errorLines(), std::vector<std::string>{});
    again->stop();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

// A second server on a port the fixture's server already holds reports the bind failure through
// its failure callback and on standard error.
TEST_F(WebSocketServerTest, APortInUseReachesTheListenerFailureNamingThePort) {
    std::optional<WebSocketServerError> failure;
    std::mutex mutex;
    // The callback is the eighth argument; it may run on another thread than the test, so
    // `failure` is read and written under `mutex`.
    const auto second = WebSocketServer::create(executor(), port_, token, "test-host", std::nullopt,
                                                harness_.hub().shared_from_this(), {},
                                                [&](const WebSocketServerError& error) {
                                                    const std::lock_guard lock(mutex);
                                                    failure = error;
                                                });
    second->start();
    ASSERT_TRUE(test::eventually([&] {
        const std::lock_guard lock(mutex);
        return failure.has_value();
    }));
    second->stop();

    // The failure names the port and the system's text for EADDRINUSE.
    const auto expected = "Cannot listen on port " + std::to_string(port_) + ": Address already in use";
    EXPECT_EQ(failure->what(), expected);
    EXPECT_EQ(failure->code(), EADDRINUSE);
    EXPECT_EQ(output_.errorLines(), std::vector<std::string>{"[Bridge] Listener failed: " + expected});
}

// The WebSocket layer's own answers (pongs) share the connection with the messages the server writes:
// both come through whole while the agent streams.
TEST_F(WebSocketServerTest, PingsAreAnsweredWhileMessagesStream) {
    // loadSession of s1 starts the agent's scripted answer: half a second of sleep, then three
    // chunks.
    connect("phone");
    ASSERT_EQ(companion_.sendText("phone", R"({"loadSession":{"sessionId":"s1"}})").event, "sent");
    // 20 pings at the WebSocket layer, each answered with a pong while the stream's messages go
    // out on the same connection.
    for (int index = 0; index < 20; ++index) {
        EXPECT_EQ(companion_.ping("phone").event, "pong");
    }
    // The snapshot, the loaded session, then the first chunk as an appended message and the two
    // others as deltas.
    EXPECT_EQ(describe(companion_.waitForMessages("phone", 5)),
              (std::vector<std::string>{"snapshot", "upserted s1", "appended assistant Bon", "delta jour",
                                        "delta  !"}));
}

// As a phone uses the bridge: pair with the token, receive the snapshot, open a session and follow the
// answer that the agent streams, then leave.
TEST_F(WebSocketServerTest, APhoneFollowsAStreamedAnswerEndToEnd) {
    // The whole path with the default scenario: one session s1 in the snapshot, its streamed
    // answer, then a clean departure.
    const auto id = connect("phone");
    const auto snapshot = protocol::CompanionCodec::makeDecoder().decode<protocol::ServerMessage>(
        companion_.messages("phone").front());
    ASSERT_TRUE(snapshot);
    // std::get throws if the first message is not a snapshot, which fails the test.
    const auto& sessions = std::get<protocol::ServerMessage::Snapshot>(snapshot->kind).sessions;
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].id, "s1");

    ASSERT_EQ(companion_.sendText("phone", R"({"loadSession":{"sessionId":"s1"}})").event, "sent");
    EXPECT_EQ(describe(companion_.waitForMessages("phone", 5)),
              (std::vector<std::string>{"snapshot", "upserted s1", "appended assistant Bon", "delta jour",
                                        "delta  !"}));

    companion_.close("phone");
    ASSERT_TRUE(counts_.reaches(0));
    // Exactly one connect and one departure were reported.
    EXPECT_EQ(counts_.values(), (std::vector<int>{1, 0}));
    EXPECT_EQ(output_.outputLines().back(), "[Bridge] iOS client disconnected (" + id + ")");
}

// The agent creates "n1"; its first prompt streams, asks a permission and ends once answered; its second
// prompt is never answered.
class PhoneTest : public WebSocketServerTest {
protected:
    // Scripts session/new to give n1 and session/prompt to play its `each` lists in turn: the
    // first turn streams two chunks, asks permission 7 and ends only after the response; the
    // second list is empty, so that turn is never answered.
    std::string scenario() const override {
        return R"({"on": {"session/list": [{"respond": {"sessions": []}}],
            "session/new": [{"respond": {"sessionId": "n1"}}],
            "session/prompt": {"each": [[)" +
               answerChunk("n1", "Bon") + ", " + answerChunk("n1", "jour") + ", " +
               permissionRequest(7, "n1", "Run ls") + R"(,
                {"awaitResponse": 7}, {"respond": {"stopReason": "end_turn"}}], []]}}})";
    }

    // Waits until the phone received a message described as `text`; returns every description so far.
    std::vector<std::string> waitFor(const std::string& text) {
        // The descriptions from the latest poll, whether or not `text` was found.
        std::vector<std::string> described;
        EXPECT_TRUE(test::eventually([&] {
            described = describe(companion_.messages("phone"));
            return std::find(described.begin(), described.end(), text) != described.end();
        })) << "no \""
            << text << "\" in the phone's messages";
        return described;
    }

    void send(const std::string& json) { ASSERT_EQ(companion_.sendText("phone", json).event, "sent"); }
};

// One phone covers the whole session lifecycle: create, prompt, approve, cancel, then read a file
// and ask for a diff.
TEST_F(PhoneTest, APhoneDrivesASessionEndToEnd) {
    const auto projects = harness_.homePath() / "Projects" / "app";
    std::filesystem::create_directories(projects);
    testsupport::writeFile(projects / "notes.txt", "Bonjour\n");
    connect("phone");

    // A working directory under the harness home, given with "~".
    send(R"({"createSession":{"cwd":"~/Projects/app","isCloud":false}})");
    waitFor("upserted n1");
    send(R"({"sendPrompt":{"sessionId":"n1","text":"Salut"}})");
    auto texts = waitFor("status awaitingApproval");
    // Skips the snapshot and "upserted n1"; the rest is the first turn up to the permission
    // request.
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 2, texts.end()),
              (std::vector<std::string>{"title Salut", "appended user Salut", "status running",
                                        "appended assistant Bon", "delta jour", "requested Run ls",
                                        "status awaitingApproval"}));

    // The phone answers the request it was shown.
    const auto shown = protocol::CompanionCodec::makeDecoder().decode<protocol::ServerMessage>(
        companion_.messages("phone").at(texts.size() - 2));
    ASSERT_TRUE(shown);
    const auto requestId = std::get<protocol::ServerMessage::PermissionRequested>(shown->kind).request.id;
    // Answers with the id the phone was shown and the option "allow".
    send(R"({"respondPermission":{"requestId":")" + requestId + R"(","sessionId":"n1","optionId":"allow"}})");
    texts = waitFor("artifactsUpdated");
    // The last five messages, ending with "artifactsUpdated" after the turn goes idle.
    EXPECT_EQ(std::vector<std::string>(texts.end() - 5, texts.end()),
              (std::vector<std::string>{"resolved " + requestId + " allow",
                                        "appended system Permission « Run ls » → Allow", "status running",
                                        "status idle", "artifactsUpdated"}));

    // A second turn that the agent never ends is cancelled; the hub ends it after its grace period.
    send(R"({"sendPrompt":{"sessionId":"n1","text":"Encore"}})");
    waitFor("appended user Encore");
    send(R"({"cancelTurn":{"sessionId":"n1"}})");
    waitFor("status cancelling");
    // Since the second turn is never answered, this line comes only from the hub ending the
    // cancelled turn.
    waitFor("appended system Tour interrompu.");

    // An absolute path to the file written above.
    send(R"({"readFile":{"path":")" + (projects / "notes.txt").string() + R"("}})");
    waitFor("fileContent");
    send(R"({"requestGitDiff":{"sessionId":"n1"}})");
    waitFor("gitDiffLoaded");
    const auto all = companion_.messages("phone");
    bool sawPreview = false;
    // Scans every message: the file preview must hold the file's text, and the diff must report no
    // git repository, since the project was never initialized.
    for (const auto& text : all) {
        const auto message = protocol::CompanionCodec::makeDecoder().decode<protocol::ServerMessage>(text);
        if (const auto* file =
                message ? std::get_if<protocol::ServerMessage::FileContent>(&message->kind) : nullptr) {
            EXPECT_EQ(file->preview.textContent, "Bonjour\n");
            sawPreview = true;
        }
        if (const auto* diff =
                message ? std::get_if<protocol::ServerMessage::GitDiffLoaded>(&message->kind) : nullptr) {
            EXPECT_FALSE(diff->snapshot.isGitRepo);
        }
    }
    EXPECT_TRUE(sawPreview);

    companion_.close("phone");
    ASSERT_TRUE(counts_.reaches(0));
}

// A revert and a commit each answer the sender with the action's outcome, then the tree's changes as
// they are afterwards.
TEST_F(PhoneTest, GitActionsAnswerTheOutcomeThenTheChanges) {
    // A git project with one commit, then a change to the tracked file and a new untracked file.
    const auto projects = harness_.homePath() / "Projects" / "app";
    testsupport::writeFile(projects / "notes.txt", "Bonjour\n");
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"init", "-q"}, {"add", "notes.txt"}, {"commit", "-q", "-m", "Début"}}) {
        ASSERT_NO_THROW(harness_.git(projects, arguments));
    }
    testsupport::writeFile(projects / "notes.txt", "Changé\n");
    testsupport::writeFile(projects / "new.txt", "Nouveau\n");
    connect("phone");
    send(R"({"createSession":{"cwd":"~/Projects/app","isCloud":false}})");
    waitFor("upserted n1");

    // Waits until `diffs` gitDiffLoaded messages have arrived, then decodes the last two messages
    // as the action's result and the diff after it. With fewer than two messages, or with other
    // kinds, the matching part of the pair stays default-constructed; the result of the wait
    // itself is not checked.
    const auto lastTwo = [this](std::size_t diffs) {
        std::vector<std::string> texts;
        test::eventually([&] {
            texts = companion_.messages("phone");
            const auto described = describe(texts);
            return static_cast<std::size_t>(
                       std::count(described.begin(), described.end(), "gitDiffLoaded")) == diffs;
        });
        const auto decoder = protocol::CompanionCodec::makeDecoder();
        std::pair<protocol::GitActionResult, protocol::GitDiffSnapshot> replies;
        if (texts.size() >= 2) {
            const auto action = decoder.decode<protocol::ServerMessage>(texts[texts.size() - 2]);
            const auto diff = decoder.decode<protocol::ServerMessage>(texts.back());
            if (action && diff) {
                if (const auto* completed =
                        std::get_if<protocol::ServerMessage::GitActionCompleted>(&action->kind)) {
                    replies.first = completed->result;
                }
                if (const auto* loaded = std::get_if<protocol::ServerMessage::GitDiffLoaded>(&diff->kind)) {
                    replies.second = loaded->snapshot;
                }
            }
        }
        return replies;
    };

    send(R"({"gitRevertFile":{"sessionId":"n1","filePath":"notes.txt"}})");
    // After the revert, notes.txt is back to its committed text and only new.txt remains changed,
    // selected as the diff's file.
    auto [reverted, afterRevert] = lastTwo(1);
    EXPECT_TRUE(reverted.success) << reverted.message;
    EXPECT_EQ(testsupport::readFile(projects / "notes.txt"), "Bonjour\n");
    ASSERT_EQ(afterRevert.files.size(), 1u);
    EXPECT_EQ(afterRevert.files[0].path, "new.txt");
    EXPECT_EQ(afterRevert.selectedFilePath, "new.txt");

    send(R"({"gitCommit":{"sessionId":"n1","message":"Ajout","push":false}})");
    // After the commit the tree reports no changes and no selected file.
    auto [committed, afterCommit] = lastTwo(2);
    EXPECT_TRUE(committed.success) << committed.message;
    EXPECT_TRUE(afterCommit.isGitRepo);
    EXPECT_TRUE(afterCommit.files.empty());
    EXPECT_EQ(afterCommit.selectedFilePath, std::nullopt);
}

// What the phone received after its first `from` messages, once it holds `count` in all: each
// preview's file name, each git action as "revert true" or "commit false: why", each diff as "diff".
std::vector<std::string> repliesAfter(const CompanionClient& companion, std::size_t from, std::size_t count) {
    const auto decoder = protocol::CompanionCodec::makeDecoder();
    std::vector<std::string> replies;
    // Waits for `count` messages in all and keeps those after the first `from`.
    for (const auto& text : tail(companion.waitForMessages("phone", count), from)) {
        const auto message = decoder.decode<protocol::ServerMessage>(text);
        if (!message) {
            replies.push_back("undecodable");
        } else if (const auto* file = std::get_if<protocol::ServerMessage::FileContent>(&message->kind)) {
            replies.push_back(file->preview.fileName);
        } else if (const auto* done =
                       std::get_if<protocol::ServerMessage::GitActionCompleted>(&message->kind)) {
            replies.push_back(done->result.action +
                              (done->result.success ? " true" : " false: " + done->result.message));
        } else if (std::holds_alternative<protocol::ServerMessage::GitDiffLoaded>(message->kind)) {
            replies.push_back("diff");
        } else {
            replies.push_back(hub::testing::describe(message.value()));
        }
    }
    return replies;
}

// A phone that taps a large photo, then two small files, shows the last one it tapped; the server's own
// answer to a message that does not decode keeps its place too.
TEST_F(PhoneTest, APhonesRequestsAreAnsweredInTheOrderSent) {
    // Each round sends three readFile requests and the invalid text "{" in one go; the replies
    // must come back in that order.
    const auto projects = harness_.homePath() / "Projects" / "app";
    // A large TIFF image from the test helper, requested first in each round.
    testsupport::writeFile(projects / "photo.tif", hub::testing::encodedImage(3000, 2000, ".tif", true));
    testsupport::writeFile(projects / "a.txt", "A");
    testsupport::writeFile(projects / "b.txt", "B");
    connect("phone");
    for (int round = 0; round < 3; ++round) {
        const auto before = companion_.messages("phone").size();
        std::vector<std::string> requests;
        for (const auto* name : {"photo.tif", "a.txt", "b.txt"}) {
            requests.push_back(R"({"readFile":{"path":")" + (projects / name).string() + R"("}})");
        }
        requests.emplace_back("{");
        ASSERT_EQ(companion_.sendTexts("phone", requests).event, "sent");
        // Four replies after those already held: three previews and the decoding error.
        const auto replies = repliesAfter(companion_, before, before + 4);
        // The previews keep the request order, photo first, although the photo is by far the
        // largest file.
        EXPECT_EQ(std::vector<std::string>(replies.begin(), replies.begin() + 3),
                  (std::vector<std::string>{"photo.tif", "a.txt", "b.txt"}));
        EXPECT_TRUE(replies.back().starts_with("error Message JSON invalide : ")) << replies.back();
    }
}

// A revert and a commit sent together: the commit never holds the change the revert undid, and git
// never finds its index locked by the bridge's other command.
TEST_F(PhoneTest, GitCommandsTakeEffectInTheOrderSent) {
    // Git commands from one phone must run one at a time in the order sent: a commit right after a
    // revert must not include the reverted file.
    const auto projects = harness_.homePath() / "Projects" / "app";
    std::filesystem::create_directories(projects);
    harness_.git(projects, {"init", "-q"});
    // Six committed files, f0.txt to f5.txt.
    for (int index = 0; index < 6; ++index) {
        testsupport::writeFile(projects / ("f" + std::to_string(index) + ".txt"), "début\n");
    }
    harness_.git(projects, {"add", "-A"});
    harness_.git(projects, {"commit", "-q", "-m", "Début"});
    connect("phone");
    send(R"({"createSession":{"cwd":"~/Projects/app","isCloud":false}})");
    waitFor("upserted n1");

    // Each round changes f0 and f1, then sends a revert of f0 and a commit together.
    for (int round = 0; round < 5; ++round) {
        testsupport::writeFile(projects / "f0.txt", "annulé " + std::to_string(round) + "\n");
        testsupport::writeFile(projects / "f1.txt", "gardé " + std::to_string(round) + "\n");
        const auto before = companion_.messages("phone").size();
        ASSERT_EQ(companion_
                      .sendTexts("phone", {R"({"gitRevertFile":{"sessionId":"n1","filePath":"f0.txt"}})",
                                           R"({"gitCommit":{"sessionId":"n1","message":"Tour )" +
                                               std::to_string(round) + R"(","push":false}})"})
                      .event,
                  "sent");
        // Each action answers its result, then the diff after it.
        EXPECT_EQ(repliesAfter(companion_, before, before + 4),
                  (std::vector<std::string>{"revert true", "diff", "commit true", "diff"}));
        // The round's commit holds only f1.txt: the revert of f0 ran before it.
        EXPECT_EQ(harness_.git(projects, {"show", "--name-only", "--format=", "HEAD"}), "f1.txt\n")
            << "round " << round;
    }

    const auto before = companion_.messages("phone").size();
    for (int index = 0; index < 6; ++index) {
        testsupport::writeFile(projects / ("f" + std::to_string(index) + ".txt"), "changé\n");
    }
    // Six reverts sent at once, one per file.
    std::vector<std::string> reverts;
    for (int index = 0; index < 6; ++index) {
        reverts.push_back(R"({"gitRevertFile":{"sessionId":"n1","filePath":"f)" + std::to_string(index) +
                          R"(.txt"}})");
    }
    ASSERT_EQ(companion_.sendTexts("phone", reverts).event, "sent");
    // Twelve replies: a result and a diff for each of the six reverts.
    const auto replies = repliesAfter(companion_, before, before + 12);
    EXPECT_EQ(std::count(replies.begin(), replies.end(), "revert true"), 6)
        << ::testing::PrintToString(replies);
    // An empty porcelain status: all six files are back to their committed text.
    EXPECT_EQ(harness_.git(projects, {"status", "--porcelain"}), "");
}

// start() throws for port 0 right away, with domain "WebSocketServer", code 1 and the message
// checked below; this test passes no hub at all.
TEST(WebSocketServerStartTest, PortZeroIsRefused) {
    test::IoThreads io;
    const auto server = WebSocketServer::create(io.executor(), 0, token, "host", std::nullopt, nullptr);
    try {
        server->start();
        FAIL() << "port 0 was taken";
    } catch (const WebSocketServerError& error) {
        EXPECT_EQ(error.domain(), "WebSocketServer");
        EXPECT_EQ(error.code(), 1);
        EXPECT_STREQ(error.what(), "Invalid port 0");
    }
}

// Equal texts match; two empty texts do not; texts of different length do not, whether one is cut
// short or extended; a difference at the first or the last of the 48 characters is caught; equal
// multi-byte UTF-8 texts match.
TEST(WebSocketServerTokenTest, ConstantTimeEqualsHoldsOnlyForEqualTextsThatAreNotEmpty) {
    struct Case {
        std::string presented;
        std::string expected;
        bool equal;
    };
    const std::vector<Case> cases{
        {token, token, true},
        {"", "", false},
        {"", token, false},
        {token.substr(0, 47), token, false},
        {token + "0", token, false},
        {std::string(token).replace(0, 1, "4"), token, false},
        {std::string(token).replace(47, 1, "6"), token, false},
        {"é", "é", true},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(WebSocketServer::constantTimeEquals(testCase.presented, testCase.expected), testCase.equal)
            << testCase.presented << " / " << testCase.expected;
    }
}

// configureCompanionSocket on a real accepted loopback socket: no delay, and keepalive after 15
// idle seconds, then probes every 5 seconds, 3 of them.
TEST(CompanionSocketTest, HasNoDelayAndKeepaliveOf15Then5SecondsFor3Probes) {
    asio::io_context context;
    // Port 0 lets the system pick a free port.
    tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
    tcp::socket client(context);
    client.connect(acceptor.local_endpoint());
    tcp::socket socket = acceptor.accept();

    configureCompanionSocket(socket);

    const auto option = [&](int level, int name) {
        // Starts at -1 so an option that was never written cannot look set.
        int value = -1;
        socklen_t size = sizeof value;
        ::getsockopt(socket.native_handle(), level, name, &value, &size);
        return value;
    };
    EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 15);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
}

// The advertisement, against a real avahi-daemon confined to a network namespace of the test's own.
TEST(WebSocketServerBonjourTest, AdvertisesTheHostNameWithPortAndHostUntilStopped) {
    // Skipped with the reason when a private Avahi daemon cannot run here.
    if (const auto reason = test::PrivateAvahi::unavailableReason()) {
        GTEST_SKIP() << *reason;
    }
    test::systemBusAddress();
    test::PrivateAvahi avahi;
    hub::testing::HubHarness harness(false);
    const auto port = testsupport::freePort();
    // A non-ASCII host name, advertised as the service name and in the TXT record.
    const auto server =
        WebSocketServer::create(harness.hub().strand().get_inner_executor(), port, token, "Poste de Léa",
                                std::nullopt, harness.hub().shared_from_this());
    // The browsed service whose name is the host name, if any.
    const auto find = [&]() -> std::optional<test::BrowsedService> {
        for (const auto& service : avahi.browse("_tidewell._tcp")) {
            if (service.name == "Poste de Léa") {
                return service;
            }
        }
        return std::nullopt;
    };

    server->start();

    ASSERT_TRUE(test::eventually([&] { return find().has_value(); }));
    auto txt = find()->txt;
    // Sorted so the comparison does not depend on the order of the TXT entries.
    std::sort(txt.begin(), txt.end());
    EXPECT_EQ(find()->port, port);
    // Two TXT entries: the host name and the port.
    EXPECT_EQ(txt, (std::vector<std::string>{"host=Poste de Léa", "port=" + std::to_string(port)}));
    server->stop();
    // Stopping withdraws the advertisement.
    EXPECT_TRUE(test::eventually([&] { return !find().has_value(); }));
}

} // namespace
} // namespace oriel::transport
