#include "agent/sidecar/sidecar_bridge.hpp"
#include "platform/json_text.hpp"
#include "sidecar_test_support.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace oriel::agent {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace json = boost::json;
using namespace test;
using Socket = asio::local::stream_protocol::socket;
using namespace std::chrono_literals;

// What a stand-in sidecar does with one connection.
using Answer = std::function<asio::awaitable<void>(Socket&)>;

asio::awaitable<std::string> readRequest(Socket& socket) {
    std::string request;
    auto reading = asio::async_read_until(socket, asio::dynamic_buffer(request), '\n',
                                          asio::as_tuple(asio::use_awaitable));
    co_await std::move(reading);
    co_return request;
}

// Sends each chunk with its own write, pausing between them so that the client reads them apart.
asio::awaitable<void> sendChunks(Socket& socket, std::vector<std::string> chunks) {
    asio::steady_timer pause(socket.get_executor());
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        if (index > 0) {
            pause.expires_after(20ms);
            auto pausing = pause.async_wait(asio::as_tuple(asio::use_awaitable));
            co_await std::move(pausing);
        }
        auto writing =
            asio::async_write(socket, asio::buffer(chunks[index]), asio::as_tuple(asio::use_awaitable));
        co_await std::move(writing);
    }
}

// Keeps the connection open, answering nothing, until the client closes it.
asio::awaitable<void> holdOpen(Socket& socket) {
    std::array<char, 4096> buffer{};
    for (;;) {
        auto reading = socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        const auto [error, count] = co_await std::move(reading);
        if (error) {
            co_return;
        }
    }
}

std::optional<std::string> actionOf(const std::string& request) {
    const auto value = platform::parseJson(request);
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    const auto action = platform::stringMember(value->get_object(), "action");
    return action ? std::optional<std::string>(*action) : std::nullopt;
}

asio::awaitable<void> serveConnection(Socket socket, Answer answer) {
    auto answering = answer(socket);
    co_await std::move(answering);
}

asio::awaitable<void> acceptConnections(asio::local::stream_protocol::acceptor acceptor, Answer answer) {
    for (;;) {
        auto accepting = acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        auto [error, socket] = co_await std::move(accepting);
        if (error) {
            co_return;
        }
        asio::co_spawn(acceptor.get_executor(), serveConnection(std::move(socket), answer), asio::detached);
    }
}

// The asynchronous client on one test thread. The stand-in sidecars run on the same loop: a client that
// held the thread while it waited would keep them from ever answering.
class AsyncSidecarClientTest : public ::testing::Test {
protected:
    void serve(Answer answer) {
        const std::string path = SidecarBridge::socketPath();
        fs::create_directories(fs::path(path).parent_path());
        asio::local::stream_protocol::acceptor acceptor(context_,
                                                        asio::local::stream_protocol::endpoint(path));
        asio::co_spawn(context_, acceptConnections(std::move(acceptor), std::move(answer)), asio::detached);
    }

    // Runs `operation` on the loop and returns what it gave, the loop stopping as soon as it ends.
    template <class Result>
    std::optional<Result> run(asio::awaitable<Result> operation) {
        std::optional<Result> result;
        asio::co_spawn(context_, std::move(operation), [&](std::exception_ptr error, Result value) {
            if (!error) {
                result = std::move(value);
            }
            context_.stop();
        });
        runLoop();
        return result;
    }

    // Runs the loop until something stops it; the bound only keeps a broken client from hanging the suite.
    void runLoop() {
        context_.restart();
        context_.run_for(60s);
    }

    TempHome home_;
    asio::io_context context_;
    asio::any_io_executor executor_ = context_.get_executor();
};

TEST_F(AsyncSidecarClientTest, AProbeThatGetsNoAnswerLeavesTheLoopFree) {
    serve([](Socket& socket) -> asio::awaitable<void> {
        auto reading = readRequest(socket);
        const auto request = co_await std::move(reading);
        if (actionOf(request) == "status") {
            auto holding = holdOpen(socket);
            co_await std::move(holding);
        } else {
            auto sending = sendChunks(socket, {"{\"ok\": true}\n"});
            co_await std::move(sending);
        }
    });
    std::vector<std::string> ended;
    std::optional<bool> live;
    std::optional<SidecarBridge::SendResult> sent;
    const auto end = [&](const std::string& name) {
        ended.push_back(name);
        if (ended.size() == 2) {
            context_.stop();
        }
    };
    asio::co_spawn(context_, SidecarBridge::isLiveAsync(executor_), [&](std::exception_ptr, bool value) {
        live = value;
        end("probe");
    });
    asio::co_spawn(context_, SidecarBridge::sendMessageAsync(executor_, "c1", "hello"),
                   [&](std::exception_ptr, SidecarBridge::SendResult value) {
                       sent = std::move(value);
                       end("post");
                   });
    runLoop();

    EXPECT_EQ(live, false);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->success);
    // The post was answered while the probe still waited for its reply.
    EXPECT_EQ(ended, (std::vector<std::string>{"post", "probe"}));
}

TEST_F(AsyncSidecarClientTest, ReadsTheReplyUpToItsLineFeed) {
    // One reply of exactly the largest size taken, line feed included.
    const std::string head = "{\"e\": \"";
    const std::string tail = "\"}\n";
    const std::string atLimit =
        head + std::string(SidecarBridge::maxReplyBytes - head.size() - tail.size(), 'x') + tail;
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        double timeout;
        std::optional<std::string> reply;
    };
    const Case cases[] = {
        {"split over several reads",
         {"{\"ok\": ", "false, \"error\": \"d\\u00e9j\\u00e0\"", "}\n"},
         60,
         R"({"ok":false,"error":"déjà"})"},
        {"at the size limit", {atLimit}, 60, atLimit},
        {"one byte past the size limit", {atLimit.substr(0, atLimit.size() - 1) + " \n"}, 60, std::nullopt},
        // A read that times out ends the reply with what came.
        {"no line feed, then silence", {"{\"ok\": true}"}, 1, R"({"ok":true})"},
    };
    const Case* current = nullptr;
    serve([&current](Socket& socket) -> asio::awaitable<void> {
        auto reading = readRequest(socket);
        co_await std::move(reading);
        auto sending = sendChunks(socket, current->chunks);
        co_await std::move(sending);
        auto holding = holdOpen(socket);
        co_await std::move(holding);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        const auto reply = run(SidecarBridge::requestAsync(executor_, {{"action", "status"}}, c.timeout));
        ASSERT_TRUE(reply);
        if (c.reply) {
            ASSERT_TRUE(*reply);
            EXPECT_EQ(json::value(**reply), *platform::parseJson(*c.reply));
        } else {
            EXPECT_FALSE(*reply);
        }
    }
}

// A sidecar that keeps sending, a byte at a time and never a line feed, holds no exchange past its
// deadline: each byte comes well within it, so only a deadline for the whole exchange ends the wait.
TEST_F(AsyncSidecarClientTest, ASidecarThatTricklesIsLeftAtTheExchangesDeadline) {
    serve([](Socket& socket) -> asio::awaitable<void> {
        auto reading = readRequest(socket);
        co_await std::move(reading);
        asio::steady_timer pause(socket.get_executor());
        const char space = ' ';
        for (;;) {
            pause.expires_after(50ms);
            auto pausing = pause.async_wait(asio::as_tuple(asio::use_awaitable));
            co_await std::move(pausing);
            auto writing =
                asio::async_write(socket, asio::buffer(&space, 1), asio::as_tuple(asio::use_awaitable));
            const auto [error, size] = co_await std::move(writing);
            if (error) {
                co_return;
            }
        }
    });
    const auto probed = run(SidecarBridge::isLiveAsync(executor_));
    ASSERT_TRUE(probed) << "the probe was still waiting";
    EXPECT_FALSE(*probed);
    // Any request, with the deadline its caller gives (a post's is longer than a test should wait).
    const auto requested = run(SidecarBridge::requestAsync(executor_, {{"action", "status"}}, 1));
    ASSERT_TRUE(requested) << "the request was still waiting";
    EXPECT_FALSE(*requested);
}

// The hub gives up waiting on a turn it cancels; the post it started must still run to its end.
TEST_F(AsyncSidecarClientTest, ACancelledCallerStillGetsThePostsOutcome) {
    asio::cancellation_signal cancel;
    serve([&cancel](Socket& socket) -> asio::awaitable<void> {
        auto reading = readRequest(socket);
        co_await std::move(reading);
        cancel.emit(asio::cancellation_type::all);
        auto sending = sendChunks(socket, {"{\"ok\": true}\n"});
        co_await std::move(sending);
    });
    std::optional<SidecarBridge::SendResult> sent;
    asio::co_spawn(context_, SidecarBridge::sendMessageAsync(executor_, "c1", "hello"),
                   asio::bind_cancellation_slot(
                       cancel.slot(), [&](std::exception_ptr error, SidecarBridge::SendResult value) {
                           EXPECT_FALSE(error);
                           sent = std::move(value);
                           context_.stop();
                       }));
    runLoop();
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->success);
    EXPECT_EQ(sent->error, std::nullopt);
}

// A sidecar that hangs up in the middle of a long request: no reply, and no SIGPIPE.
TEST_F(AsyncSidecarClientTest, ASidecarThatHangsUpMidRequestIsNotConnected) {
    serve([](Socket&) -> asio::awaitable<void> { co_return; });
    const auto sent =
        run(SidecarBridge::sendMessageAsync(executor_, "c1", std::string(4 * 1024 * 1024, 'x')));
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->success);
    EXPECT_EQ(sent->error, "Sidecar Antigravity non connecté.");
}

// The real sidecar script, with an agentapi that holds the post until the test releases it.
TEST_F(AsyncSidecarClientTest, ASlowPostDoesNotDelayAProbe) {
    SidecarBridge::detail::install(std::string("/usr/bin/python3"), "outside-of-project");
    const std::string started = home_.bin() + "/agentapi.started";
    const std::string release = home_.bin() + "/agentapi.release";
    writeFile(home_.bin() + "/agentapi",
              "#!/bin/sh\n: > '" + started + "'\nwhile [ ! -e '" + release + "' ]; do sleep 0.02; done\n");
    fs::permissions(home_.bin() + "/agentapi", fs::perms(0755));
    ChildProcess sidecar({"/usr/bin/python3", SidecarBridge::sidecarDirectoryURL() + "/companion_sidecar.py"},
                         environmentWith("ANTIGRAVITY_LS_ADDRESS", std::string("127.0.0.1:41000")));
    ASSERT_EQ(sidecar.readErrorLine(), "[tidewell sidecar] listening on " + SidecarBridge::socketPath());

    std::vector<std::string> ended;
    std::optional<SidecarBridge::SendResult> sent;
    asio::co_spawn(context_, SidecarBridge::sendMessageAsync(executor_, "c1", "hello"),
                   [&](std::exception_ptr, SidecarBridge::SendResult value) {
                       sent = std::move(value);
                       ended.push_back("post");
                       context_.stop();
                   });
    std::optional<json::object> status;
    asio::co_spawn(
        context_,
        [&]() -> asio::awaitable<void> {
            // Waits on the loop until agentapi runs, so that the post is surely in flight.
            asio::steady_timer poll(executor_);
            while (!exists(started)) {
                poll.expires_after(20ms);
                auto waiting = poll.async_wait(asio::use_awaitable);
                co_await std::move(waiting);
            }
            auto probing = SidecarBridge::requestAsync(executor_, {{"action", "status"}}, 60);
            auto reply = co_await std::move(probing);
            status = std::move(reply);
            ended.push_back("probe");
            writeFile(release, "");
        },
        asio::detached);
    runLoop();

    ASSERT_TRUE(status);
    EXPECT_EQ(status->at("ok"), true);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->success);
    EXPECT_EQ(ended, (std::vector<std::string>{"probe", "post"}));
}

} // namespace
} // namespace oriel::agent
