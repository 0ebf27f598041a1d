/*
 * Runs the installed sidecar script under /usr/bin/python3 against a fake agentapi and checks,
 * over its Unix socket, what it answers. SetUp installs the sidecar and puts the fake first on
 * PATH. startSidecar waits for the "listening" line on standard error before any request is sent.
 * prepareAgentapi writes the answer files the fake reads and clears its call log, and
 * agentapiCalls reads back one JSON argv per logged line. Requests go through SidecarBridge, or
 * raw through exchange, which sends bytes, half-closes and collects the whole reply.
 */
#include "agent/sidecar/sidecar_bridge.hpp"
#include "platform/json_text.hpp"
#include "sidecar_test_support.hpp"

#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace test;

// Everything the sidecar sends on one connection, after the client sent `bytes` and closed its side.
std::string exchange(const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A 60 s receive timeout bounds each recv, so a sidecar that never answers or never closes
    // ends the read loop instead of hanging the test.
    timeval timeout{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied, so the zeroed address always keeps a
    // terminating NUL.
    SidecarBridge::socketPath().copy(address.sun_path, sizeof address.sun_path - 1);
    std::string reply;
    // Both the connect and a complete send must succeed; MSG_NOSIGNAL turns a peer hang-up into an
    // error return instead of a SIGPIPE.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        ::shutdown(fd, SHUT_WR);
        char buffer[4096];
        // Reads until the sidecar closes (0), fails or times out (-1); whatever arrived before
        // then is kept.
        for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            reply.append(buffer, static_cast<std::size_t>(count));
        }
    } else {
        // Differs from every expected reply, including the empty one, so a failed connection never
        // passes as a silent close.
        reply = "<no connection>";
    }
    ::close(fd);
    return reply;
}

// The real sidecar script, as installed, run by /usr/bin/python3 with a fake agentapi on PATH.
class SidecarScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        SidecarBridge::detail::install(std::string("/usr/bin/python3"), "outside-of-project");
        // PATH starts with home_.bin(), so this copy is the agentapi the sidecar finds unless a
        // test removes it.
        installFakeAgentapi(home_.bin());
    }

    // With nullopt the child has no ANTIGRAVITY_LS_ADDRESS at all; any value, even an empty one,
    // is set.
    std::unique_ptr<ChildProcess> startSidecar(const std::optional<std::string>& lsAddress = std::nullopt) {
        auto sidecar = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3",
                                     SidecarBridge::sidecarDirectoryURL() + "/companion_sidecar.py"},
            environmentWith("ANTIGRAVITY_LS_ADDRESS", lsAddress));
        // Waiting for this line puts every later request after the socket is bound; after 60 s
        // readErrorLine gives nullopt and the comparison fails.
        EXPECT_EQ(sidecar->readErrorLine(), "[tidewell sidecar] listening on " + SidecarBridge::socketPath());
        return sidecar;
    }

    void prepareAgentapi(int exitStatus, const std::string& out, const std::string& err) {
        writeFile(home_.bin() + "/agentapi.exit", std::to_string(exitStatus));
        writeFile(home_.bin() + "/agentapi.stdout", out);
        writeFile(home_.bin() + "/agentapi.stderr", err);
        // Removing the log makes agentapiCalls report only the calls made by the next request.
        fs::remove(home_.bin() + "/agentapi.calls");
    }

    std::vector<json::value> agentapiCalls() {
        std::vector<json::value> calls;
        const std::string text = readFile(home_.bin() + "/agentapi.calls");
        std::size_t start = 0;
        // Only lines ended by a line feed are parsed: for "a\nb" only "a" is returned.
        for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            calls.push_back(*platform::parseJson(text.substr(start, end - start)));
            start = end + 1;
        }
        return calls;
    }

    TempHome home_;
};

TEST_F(SidecarScriptTest, StatusReportsTheIdeAndTheTool) {
    enum class Tool { onPath, fallback, none };
    struct Case {
        std::optional<std::string> lsAddress;
        Tool tool;
        bool ok;
    };
    // In these cases ok follows the address: unset or empty gives false whatever the tool, a
    // non-empty address with a tool gives true.
    const Case cases[] = {
        {std::nullopt, Tool::onPath, false},     {"", Tool::onPath, false},
        {"127.0.0.1:41000", Tool::onPath, true}, {"127.0.0.1:41000", Tool::fallback, true},
        {std::nullopt, Tool::none, false},
    };
    const std::string fallback = home_.path() + "/.gemini/antigravity/bin";
    for (const auto& c : cases) {
        // The tool prints as its enumerator index: 0 on PATH, 1 fallback, 2 none.
        SCOPED_TRACE(c.lsAddress.value_or("<unset>") + " " + std::to_string(static_cast<int>(c.tool)));
        // Both copies are removed first so each case starts with only the tool it installs;
        // Tool::none installs none and leaves tool empty.
        fs::remove(home_.bin() + "/agentapi");
        fs::remove_all(fallback);
        std::string tool;
        if (c.tool == Tool::onPath) {
            installFakeAgentapi(home_.bin());
            tool = home_.bin() + "/agentapi";
        } else if (c.tool == Tool::fallback) {
            installFakeAgentapi(fallback);
            tool = fallback + "/agentapi";
        }
        // Each start finds the socket file of the one before and replaces it.
        const auto sidecar = startSidecar(c.lsAddress);
        const auto reply = SidecarBridge::request({{"action", "status"}}, 60);
        ASSERT_TRUE(reply);
        // The reply names the path the sidecar found, or an empty string when there is no tool.
        EXPECT_EQ(*reply, (json::object{{"ok", c.ok}, {"agentapi", tool}}));
        EXPECT_EQ(SidecarBridge::isLive(), c.ok);
    }
}

TEST_F(SidecarScriptTest, SendMessageOutcomes) {
    struct Case {
        std::string conversationId;
        std::string content;
        int exitStatus;
        std::string out;
        std::string err;
        bool success;
        std::optional<std::string> error;
        std::vector<std::string> argv; // empty: agentapi must not run
    };
    const std::string title = "--title=iPhone Companion";
    const Case cases[] = {
        {"c1",
         "hello",
         0,
         "",
         "",
         true,
         std::nullopt,
         {"send-message", title, "c1", "[iPhone Companion] hello"}},
        {"c1",
         "[iPhone Companion] tagged",
         0,
         "",
         "",
         true,
         std::nullopt,
         {"send-message", title, "c1", "[iPhone Companion] tagged"}},
        {" c2\n",
         "  spaced out \n",
         0,
         "posted\n",
         "",
         true,
         std::nullopt,
         {"send-message", title, "c2", "[iPhone Companion] spaced out"}},
        {"c\u00e9",
         "\u00e7a va ? \U0001F600",
         0,
         "",
         "",
         true,
         std::nullopt,
         {"send-message", title, "c\u00e9", "[iPhone Companion] \u00e7a va ? \U0001F600"}},
        {"c1",
         "x",
         0,
         R"({"error": "no such conversation"})",
         "",
         false,
         "no such conversation",
         {"send-message", title, "c1", "[iPhone Companion] x"}},
        {"c1",
         "x",
         0,
         R"({"error": 42})",
         "",
         false,
         "42",
         {"send-message", title, "c1", "[iPhone Companion] x"}},
        {"c1",
         "x",
         0,
         R"({"error": null, "id": 1})",
         "",
         true,
         std::nullopt,
         {"send-message", title, "c1", "[iPhone Companion] x"}},
        {"c1",
         "x",
         0,
         R"({"error": ""})",
         "",
         true,
         std::nullopt,
         {"send-message", title, "c1", "[iPhone Companion] x"}},
        {"c1",
         "x",
         0,
         R"(["error"])",
         "",
         true,
         std::nullopt,
         {"send-message", title, "c1", "[iPhone Companion] x"}},
        {"c1",
         "x",
         3,
         "out",
         "  failed here \n",
         false,
         "failed here",
         {"send-message", title, "c1", "[iPhone Companion] x"}},
        {"c1", "x", 3, " out \n", "", false, "out", {"send-message", title, "c1", "[iPhone Companion] x"}},
        {"c1", "x", 7, "", " \n", false, "exit 7", {"send-message", title, "c1", "[iPhone Companion] x"}},
        {"c1", " \n ", 0, "", "", false, "missing conversation_id or content", {}},
        {"", "x", 0, "", "", false, "missing conversation_id or content", {}},
        {"-rf", "x", 0, "", "", false, "invalid conversation_id", {}},
        {"--help", "x", 0, "", "", false, "invalid conversation_id", {}},
        {"../c1", "x", 0, "", "", false, "invalid conversation_id", {}},
        {"..", "x", 0, "", "", false, "invalid conversation_id", {}},
        {".", "x", 0, "", "", false, "invalid conversation_id", {}},
        {std::string("c\0d", 3), "x", 0, "", "", false, "invalid conversation_id", {}},
    };
    // One sidecar serves every case; prepareAgentapi before each one resets the fake's answers and
    // its call log.
    const auto sidecar = startSidecar();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.conversationId + " / " + c.content);
        prepareAgentapi(c.exitStatus, c.out, c.err);
        // The cases pin the rules: id and content are trimmed, the content gets the "[iPhone
        // Companion] " prefix unless it already has it, and a non-empty "error" in a stdout object
        // fails the send, with 42 turned into "42".
        const auto result = SidecarBridge::sendMessage(c.conversationId, c.content);
        EXPECT_EQ(result.success, c.success);
        // A nonzero exit reports trimmed stderr, else trimmed stdout, else "exit N"; ids such as
        // "-rf", "..", "../c1" or one holding NUL are refused before agentapi runs.
        EXPECT_EQ(result.error, c.error);
        const auto calls = agentapiCalls();
        if (c.argv.empty()) {
            EXPECT_TRUE(calls.empty());
        } else {
            ASSERT_EQ(calls.size(), 1u);
            json::array expected;
            for (const auto& arg : c.argv) {
                expected.emplace_back(arg);
            }
            EXPECT_EQ(calls[0], expected);
        }
    }

    // The sidecar is still running, so this case shows the tool is looked up again on each
    // request.
    fs::remove(home_.bin() + "/agentapi");
    const auto result = SidecarBridge::sendMessage("c1", "x");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "agentapi binary not found");
}

TEST_F(SidecarScriptTest, AnswersEachRequestLineInItsOwnForm) {
    const auto sidecar = startSidecar();
    // A zero exit with no output makes both new_conversation requests succeed with an empty
    // output.
    prepareAgentapi(0, "", "");
    struct Case {
        std::string request;
        std::string reply;
    };
    // Each connection gets one reply line for its first request only: the status line after "nope"
    // goes unanswered, "{}" without a line feed is still answered, and a blank first line or no
    // bytes get no reply.
    const Case cases[] = {
        {"{\"action\": \"nope\"}\n", "{\"ok\": false, \"error\": \"unknown action: nope\"}\n"},
        {"{\"action\": \"nope\"}\n{\"action\": \"status\"}\n",
         "{\"ok\": false, \"error\": \"unknown action: nope\"}\n"},
        {"{}", "{\"ok\": false, \"error\": \"unknown action: None\"}\n"},
        {"{\"action\": \"\u00e9t\u00e9\"}\n",
         "{\"ok\": false, \"error\": \"unknown action: \\u00e9t\\u00e9\"}\n"},
        {"{\"action\": \"Status\"}\n", "{\"ok\": false, \"error\": \"unknown action: Status\"}\n"},
        {"{\"action\": \"new_conversation\", \"prompt\": \" \"}\n",
         "{\"ok\": false, \"error\": \"missing prompt\"}\n"},
        {"{\"action\": \"new_conversation\", \"prompt\": \" go \", \"title\": \"\"}\n",
         "{\"ok\": true, \"output\": \"\"}\n"},
        {"{\"action\": \"new_conversation\", \"prompt\": \"go\", \"title\": \"T\"}\n",
         "{\"ok\": true, \"output\": \"\"}\n"},
        {" \t \n{\"action\": \"status\"}\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exchange(c.request), c.reply) << c.request;
    }
    const auto calls = agentapiCalls();
    // The blank prompt is refused, " go " is sent trimmed, and an empty title adds no --title
    // flag.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (json::array{"new-conversation", "go"}));
    EXPECT_EQ(calls[1], (json::array{"new-conversation", "--title=T", "go"}));

    // Malformed text, an array and a bare string each get an object with ok false and a non-empty
    // error; the wording is not pinned.
    for (const std::string request : {"not json\n", "[1, 2]\n", "\"status\"\n"}) {
        const auto reply = platform::parseJson(exchange(request));
        ASSERT_TRUE(reply && reply->is_object()) << request;
        EXPECT_EQ(reply->at("ok"), false) << request;
        EXPECT_FALSE(reply->at("error").as_string().empty()) << request;
    }
}

TEST_F(SidecarScriptTest, ReplacesALeftoverFileWithAnOwnerOnlySocket) {
    const std::string path = SidecarBridge::socketPath();
    writeFile(path, "stale");
    // With the mask cleared, the spawned sidecar inherits no restriction, so the 0600 mode must
    // come from the sidecar itself.
    const mode_t previous = ::umask(0);
    const auto sidecar = startSidecar("127.0.0.1:41000");
    ::umask(previous);

    struct stat info {};
    // lstat examines the path itself, so a symlink there would not pass as a socket.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(SidecarBridge::isLive());
}

// Even when the folders and the socket are opened to everyone, another user gets no answer.
TEST_F(SidecarScriptTest, AnswersOnlyItsOwnUser) {
    // Changing to another user id with setuid needs root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    const auto sidecar = startSidecar("127.0.0.1:41000");
    // Every folder from the socket's up to, but not including, /tmp is opened to all users, so
    // file permissions cannot explain a refusal.
    for (fs::path folder = fs::path(SidecarBridge::socketPath()).parent_path(); folder != "/tmp";
         folder = folder.parent_path()) {
        fs::permissions(folder, fs::perms(0755));
    }
    fs::permissions(SidecarBridge::socketPath(), fs::perms(0666));

    // The child only makes system calls: the address and the request are ready before the fork.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    SidecarBridge::socketPath().copy(address.sun_path, sizeof address.sun_path - 1);
    // sizeof counts the terminating NUL, hence the - 1 when sending.
    static constexpr char request[] = "{\"action\": \"status\"}\n";
    // The pipe carries one outcome byte to the parent, since the forked child only reports through
    // it and exits.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char outcome = 'u';
        // The group is dropped first: once the user id is no longer root, setgid would be refused.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            outcome = 'c';
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            timeval timeout{60, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                // The sidecar may have hung up before the request is out: that is no answer either.
                char byte = 0;
                const bool sent = ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == sizeof request - 1;
                outcome = sent && ::recv(fd, &byte, 1, 0) > 0 ? 'r' : 'n';
            }
        }
        (void)!::write(fds[1], &outcome, 1);
        ::_exit(0);
    }
    ::close(fds[1]);
    char outcome = '?';
    // Blocks until the child writes its byte; a child that ends without writing gives no byte and
    // leaves '?'.
    EXPECT_EQ(::read(fds[0], &outcome, 1), 1);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);

    // Only 'n' passes: the connection was made, but no byte ever came back.
    EXPECT_EQ(outcome, 'n') << "u: no setuid, c: no connection, r: got a reply";
    EXPECT_TRUE(SidecarBridge::isLive());
}

} // namespace
} // namespace oriel::agent
