/*
 * Checks that cancelling the caller does not reach the shielded operation. One coroutine awaits
 * spawnShielded on a strand and receives a terminal cancellation after 5 ms, while the shielded
 * operation waits 50 ms. The completion handler records both the exception and the value. The
 * expectations then show that the inner wait finished, no error reached the caller and 7 came
 * back.
 */
#include "platform/shielded_spawn.hpp"

#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

namespace oriel::platform {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A caller cancelled while it awaits must not cut the operation short: the operation ends on its own,
// and the caller still receives its result.
TEST(SpawnShielded, TheCallersCancellationDoesNotReachTheOperation) {
    asio::io_context context;
    auto strand = asio::make_strand(context);
    bool ranToEnd = false;
    std::optional<int> received;
    std::exception_ptr failure;

    auto caller = [&]() -> asio::awaitable<int> {
        co_return co_await spawnShielded(strand, [&]() -> asio::awaitable<int> {
            asio::steady_timer wait(co_await asio::this_coro::executor, 50ms);
            co_await wait.async_wait(asio::use_awaitable);
            ranToEnd = true;
            co_return 7;
        });
    };
    asio::cancellation_signal cancel;
    // Binding the slot routes the emitted signal to the caller coroutine, the point the shield
    // must stop it.
    asio::co_spawn(context, caller(),
                   asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr error, int value) {
                       failure = error;
                       received = value;
                   }));
    asio::steady_timer soon(context, 5ms);
    // Terminal is the strongest cancellation type, so a shield that holds against it holds against
    // the weaker ones too.
    soon.async_wait([&](boost::system::error_code) { cancel.emit(asio::cancellation_type::terminal); });
    context.run();

    EXPECT_TRUE(ranToEnd);
    EXPECT_FALSE(failure);
    EXPECT_EQ(received, 7);
}

} // namespace
} // namespace oriel::platform
