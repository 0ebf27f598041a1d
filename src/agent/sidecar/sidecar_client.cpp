#include "agent/sidecar/sidecar_bridge.hpp"
#include "platform/json_text.hpp"
#include "platform/paths.hpp"
#include "platform/shielded_spawn.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <sys/socket.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/serialize.hpp>

namespace oriel::agent::SidecarBridge {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using Clock = std::chrono::steady_clock;
using Socket = asio::local::stream_protocol::socket;

// The path with its terminating zero must fit here, as on the platforms with the smallest sun_path.
constexpr std::size_t socketPathLimit = 104;
constexpr std::size_t readChunkBytes = 4096;

Clock::duration timeoutDuration(double seconds) {
    // A week bounds what a timer can hold without overflow; no exchange waits that long.
    const double bounded = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 7 * 24 * 3600.0) : 0.0;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
}

// What `operation` completed with, or nothing when `deadline` passed first; the operation is then
// cancelled.
template <class Result>
asio::awaitable<std::optional<Result>> before(asio::awaitable<Result> operation, Clock::time_point deadline) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
    // Both sides complete with a tuple, never an exception, so the first to end wins.
    auto race = std::move(operation) || std::move(expiry);
    auto outcome = co_await std::move(race);
    if (outcome.index() != 0) {
        co_return std::nullopt;
    }
    co_return std::get<0>(std::move(outcome));
}

// A socket that child processes do not inherit; nothing when the system gives none.
std::optional<Socket> openSocket(const asio::any_io_executor& executor) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    Socket socket(executor);
    boost::system::error_code error;
    socket.assign(asio::local::stream_protocol(), fd, error);
    if (error) {
        ::close(fd);
        return std::nullopt;
    }
    return socket;
}

// The bytes that come until a read brings a line feed, the peer closes, a read fails or the deadline
// passes; nothing when they grow past maxReplyBytes.
asio::awaitable<std::optional<std::string>> readReply(Socket& socket, Clock::time_point deadline) {
    std::string reply;
    std::array<char, readChunkBytes> buffer{};
    for (;;) {
        auto reading = before(
            socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable)), deadline);
        const auto read = co_await std::move(reading);
        if (!read || std::get<0>(*read)) {
            co_return reply;
        }
        const std::string_view chunk(buffer.data(), std::get<1>(*read));
        reply.append(chunk);
        if (reply.size() > maxReplyBytes) {
            co_return std::nullopt;
        }
        if (chunk.find('\n') != std::string_view::npos) {
            co_return reply;
        }
    }
}

// One deadline for the whole exchange: a sidecar that trickles its reply must not hold the caller
// longer than one that says nothing.
asio::awaitable<std::optional<json::object>> exchange(json::object payload, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    const std::string path = socketPath();
    if (!platform::pathExists(path) || path.size() + 1 > socketPathLimit) {
        co_return std::nullopt;
    }
    auto socket = openSocket(co_await asio::this_coro::executor);
    if (!socket) {
        co_return std::nullopt;
    }

    auto connecting = before(socket->async_connect(asio::local::stream_protocol::endpoint(path),
                                                   asio::as_tuple(asio::use_awaitable)),
                             deadline);
    const auto connected = co_await std::move(connecting);
    if (!connected || std::get<0>(*connected)) {
        co_return std::nullopt;
    }

    // Asio sends with MSG_NOSIGNAL: a peer that went away cannot kill the bridge with SIGPIPE.
    const std::string message = json::serialize(payload) + "\n";
    auto sending = before(
        asio::async_write(*socket, asio::buffer(message), asio::as_tuple(asio::use_awaitable)), deadline);
    const auto sent = co_await std::move(sending);
    if (!sent || std::get<0>(*sent)) {
        co_return std::nullopt;
    }

    auto receiving = readReply(*socket, deadline);
    const auto reply = co_await std::move(receiving);
    if (!reply || reply->empty()) {
        co_return std::nullopt;
    }
    auto value = platform::parseJson(*reply);
    if (!value || !value->is_object()) {
        co_return std::nullopt;
    }
    co_return std::move(value->get_object());
}

bool saysOk(const std::optional<json::object>& reply) {
    if (!reply) {
        return false;
    }
    const auto* ok = reply->if_contains("ok");
    return ok != nullptr && ok->is_bool() && ok->get_bool();
}

SendResult sendResult(const std::optional<json::object>& reply) {
    if (!reply) {
        return {false, "Sidecar Antigravity non connecté."};
    }
    if (saysOk(reply)) {
        return {true, std::nullopt};
    }
    if (const auto error = platform::stringMember(*reply, "error")) {
        return {false, std::string(*error)};
    }
    return {false, "Échec agentapi send-message"};
}

asio::awaitable<bool> probe() {
    auto requesting = exchange({{"action", "status"}}, timeoutDuration(statusTimeout));
    const auto reply = co_await std::move(requesting);
    co_return saysOk(reply);
}

asio::awaitable<SendResult> post(std::string conversationId, std::string content) {
    auto requesting =
        exchange({{"action", "send_message"}, {"conversation_id", conversationId}, {"content", content}},
                 timeoutDuration(sendMessageTimeout));
    const auto reply = co_await std::move(requesting);
    co_return sendResult(reply);
}

// The strand keeps the exchange's socket and timer serial whatever threads run `executor`.
template <class Result>
asio::awaitable<Result> onOwnStrand(const asio::any_io_executor& executor,
                                    asio::awaitable<Result> operation) {
    return platform::spawnShielded(asio::make_strand(executor), std::move(operation));
}

// Runs an asynchronous call to its end in the calling thread, on a context of its own.
template <class Start>
auto runToEnd(Start start) {
    asio::io_context context;
    auto operation = start(context.get_executor());
    using Result = typename decltype(operation)::value_type;
    std::optional<Result> result;
    std::exception_ptr failure;
    asio::co_spawn(context, std::move(operation), [&](std::exception_ptr error, Result value) {
        failure = error;
        if (!error) {
            result = std::move(value);
        }
    });
    context.run();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return std::move(*result);
}

} // namespace

asio::awaitable<std::optional<json::object>> requestAsync(asio::any_io_executor executor,
                                                          json::object payload, double timeoutSeconds) {
    return onOwnStrand(executor, exchange(std::move(payload), timeoutDuration(timeoutSeconds)));
}

asio::awaitable<bool> isLiveAsync(asio::any_io_executor executor) {
    return onOwnStrand(executor, probe());
}

asio::awaitable<SendResult> sendMessageAsync(asio::any_io_executor executor, std::string conversationId,
                                             std::string content) {
    return onOwnStrand(executor, post(std::move(conversationId), std::move(content)));
}

std::optional<json::object> request(const json::object& payload, double timeoutSeconds) {
    return runToEnd([&](const asio::any_io_executor& executor) {
        return requestAsync(executor, payload, timeoutSeconds);
    });
}

bool isLive() {
    return runToEnd([](const asio::any_io_executor& executor) { return isLiveAsync(executor); });
}

SendResult sendMessage(const std::string& conversationId, const std::string& content) {
    return runToEnd([&](const asio::any_io_executor& executor) {
        return sendMessageAsync(executor, conversationId, content);
    });
}

} // namespace oriel::agent::SidecarBridge
