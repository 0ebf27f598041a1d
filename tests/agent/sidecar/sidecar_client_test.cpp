/*
 * Drives the blocking sidecar client against a Python server script that listens on the client's
 * socket path. The script sends prepared chunks, logs every request and then either holds or
 * closes the connection. Each case starts a fresh server through startServer, which waits for the
 * script's ready line before the client sends anything. The checks cover how replies are parsed,
 * what sending a message returns, the status probe, a missing or leftover socket file, and the
 * limit on the socket path's length.
 */
#include "agent/sidecar/sidecar_bridge.hpp"
#include "platform/json_text.hpp"
#include "sidecar_test_support.hpp"

#include <filesystem>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

namespace json = boost::json;
using namespace test;

// The client against a stand-in sidecar that sends prepared bytes.
class SidecarClientTest : public ::testing::Test {
protected:
    // The chunks reach the script as one JSON array argument, and the child's PATH is narrowed to
    // the system folders. The caller must keep the returned child for as long as its case runs.
    std::unique_ptr<ChildProcess> startServer(const std::vector<std::string>& chunks,
                                              const std::string& ending) {
        json::array array;
        for (const auto& chunk : chunks) {
            array.emplace_back(chunk);
        }
        auto server = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", ORIEL_FIXTURES_DIR "/sidecar/fake_sidecar_server.py",
                                     SidecarBridge::socketPath(), requestLog_, json::serialize(array),
                                     ending},
            environmentWith("PATH", std::string("/usr/bin:/bin")));
        // Waiting for the ready line means the request that follows is made only after the script
        // reports it has started.
        EXPECT_EQ(server->readErrorLine(), "ready");
        return server;
    }

    TempHome home_;
    // Every server in a test logs its requests to this one file, which SendMessageOutcomes reads
    // back after all its cases.
    std::string requestLog_ = home_.path() + "/requests";
};

TEST_F(SidecarClientTest, ParsesWhatTheSidecarReplies) {
    const std::string longError(10000, 'e');
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::string ending;
        std::optional<std::string> reply;
    };
    // A reply is the first line, with trailing white space ignored, and it must be a JSON object.
    // Other bytes after the line feed, a non-object, non-JSON or nothing at all give no reply.
    // With no line feed, the reply ends when the peer closes. The 10000-character error shows that
    // a long reply split over several chunks is still read whole.
    const Case cases[] = {
        {"one line", {"{\"ok\": true, \"agentapi\": \"\"}\n"}, "hold", R"({"ok":true,"agentapi":""})"},
        {"several chunks, peer keeps the connection",
         {"{\"ok\": false, ", "\"error\": \"" + longError + "\"", "}\n"},
         "hold",
         R"({"ok":false,"error":")" + longError + "\"}"},
        {"no line feed, peer closes", {"{\"ok\": true}"}, "close", R"({"ok":true})"},
        {"trailing white space", {"{\"ok\": true}\n \r\n"}, "close", R"({"ok":true})"},
        {"bytes after the line feed", {"{\"ok\": true}\nmore"}, "hold", std::nullopt},
        {"not an object", {"[true]\n"}, "hold", std::nullopt},
        {"not JSON", {"ok\n"}, "hold", std::nullopt},
        {"nothing", {}, "close", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = startServer(c.chunks, c.ending);
        // A client that waited for the peer to close would stay here until the test's own time-out.
        const auto reply = SidecarBridge::request({{"action", "status"}}, 600);
        if (c.reply) {
            ASSERT_TRUE(reply);
            EXPECT_EQ(json::value(*reply), *platform::parseJson(*c.reply));
        } else {
            EXPECT_FALSE(reply);
        }
    }
}

TEST_F(SidecarClientTest, SendMessageOutcomes) {
    struct Case {
        const char* reply;
        bool success;
        std::optional<std::string> error;
    };
    // Success needs ok to be the boolean true, and then any error is ignored. Otherwise a string
    // error is passed through, even an empty one. A missing or non-string error gives the default
    // failure message, and a reply that is not JSON reads as not connected.
    const Case cases[] = {
        {"{\"ok\": true, \"output\": \"\"}\n", true, std::nullopt},
        {"{\"ok\": true, \"error\": \"ignored\"}\n", true, std::nullopt},
        {"{\"ok\": false, \"error\": \"missing conversation_id or content\"}\n", false,
         "missing conversation_id or content"},
        {"{\"ok\": false, \"error\": \"\"}\n", false, ""},
        {"{\"ok\": false, \"error\": \"\\u00e9chec\"}\n", false, "échec"},
        {"{\"ok\": false}\n", false, "Échec agentapi send-message"},
        {"{\"ok\": \"true\", \"error\": 3}\n", false, "Échec agentapi send-message"},
        {"{}\n", false, "Échec agentapi send-message"},
        {"garbage\n", false, "Sidecar Antigravity non connecté."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto server = startServer({c.reply}, "close");
        // The content holds a non-ASCII letter, a line feed and quotes, so the log can show them
        // escaped inside a single request line.
        const auto result = SidecarBridge::sendMessage("conv-1", "héllo\n\"there\"");
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.error, c.error);
    }

    // Every request went out as one compact JSON object and one line feed.
    const std::string log = readFile(requestLog_);
    std::size_t start = 0;
    int requests = 0;
    // Splits the log at its line feeds. Each piece must be the same request object, written
    // compactly with no ": " separator.
    for (auto end = log.find('\n'); end != std::string::npos; end = log.find('\n', start)) {
        const auto request = platform::parseJson(log.substr(start, end - start));
        ASSERT_TRUE(request && request->is_object());
        EXPECT_EQ(
            *request,
            *platform::parseJson(
                R"({"action":"send_message","conversation_id":"conv-1","content":"héllo\n\"there\""})"));
        EXPECT_EQ(log.substr(start, end - start).find(": "), std::string::npos);
        start = end + 1;
        ++requests;
    }
    // The last line feed must close the log, so nothing trails the final request.
    EXPECT_EQ(start, log.size());
    // One request per case, so no case was retried and none was lost.
    EXPECT_EQ(requests, static_cast<int>(std::size(cases)));
}

TEST_F(SidecarClientTest, StatusIsTrueOnlyForOkTrue) {
    // Only the boolean true means live. The number 1 and the string "true" do not.
    const std::pair<const char*, bool> cases[] = {
        {"{\"ok\": true}\n", true},
        {"{\"ok\": false}\n", false},
        {"{\"ok\": 1}\n", false},
        {"{\"ok\": \"true\"}\n", false},
        {"{}\n", false},
    };
    for (const auto& [reply, live] : cases) {
        const auto server = startServer({reply}, "close");
        EXPECT_EQ(SidecarBridge::isLive(), live) << reply;
    }
}

TEST_F(SidecarClientTest, NoSocketFileMeansNotConnected) {
    EXPECT_FALSE(exists(SidecarBridge::socketPath()));
    EXPECT_FALSE(SidecarBridge::isLive());
    const auto result = SidecarBridge::sendMessage("conv-1", "hello");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "Sidecar Antigravity non connecté.");
}

TEST_F(SidecarClientTest, LeftoverSocketFileMeansNotConnected) {
    const std::string path = SidecarBridge::socketPath();
    std::filesystem::create_directories(home_.path() + "/.local/share/Tidewell");
    // Binds a socket at the client's path and closes it without ever listening, which leaves a
    // socket file that nobody answers. The client must report this the same way as a missing file.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than sun_path holds, so the zeroed address keeps a terminating
    // zero.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(exists(path));

    EXPECT_FALSE(SidecarBridge::isLive());
    const auto result = SidecarBridge::sendMessage("conv-1", "hello");
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, "Sidecar Antigravity non connecté.");
}

// The socket path, with its terminating zero, must fit in 104 bytes, even where the system allows more.
TEST(SidecarSocketPath, LongerThanTheLimitIsNeverUsed) {
    const std::string suffix = "/.local/share/Tidewell/sidecar.sock";
    for (const auto& [length, live] :
         {std::pair{std::size_t{103}, true}, std::pair{std::size_t{104}, false}}) {
        // The padding given to TempHome is worked out so that the socket path comes out at exactly
        // `length` bytes, as the next assertion checks.
        TempHome home(length - suffix.size() - std::string("/tmp/oXXXXXX").size());
        ASSERT_EQ(SidecarBridge::socketPath().size(), length);
        ChildProcess server({"/usr/bin/python3", ORIEL_FIXTURES_DIR "/sidecar/fake_sidecar_server.py",
                             SidecarBridge::socketPath(), home.path() + "/requests",
                             R"(["{\"ok\": true}\n"])", "close"},
                            environmentWith("PATH", std::string("/usr/bin:/bin")));
        ASSERT_EQ(server.readErrorLine(), "ready");
        // At 103 characters the path and its zero fill the 104 bytes and the server answers true.
        // At 104 the client must report not live even though a server is ready there.
        EXPECT_EQ(SidecarBridge::isLive(), live) << length;
    }
}

} // namespace
} // namespace oriel::agent
