#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace oriel::platform {

// Runs an operation (a coroutine function, or an awaitable) on `executor` and returns an awaitable of
// its result. The awaiting caller's cancellation does not reach it: a started operation always runs
// to its own end, so that an actor's state is never left half changed.
template <class Executor, class Operation>
auto spawnShielded(const Executor& executor, Operation operation) {
    return boost::asio::co_spawn(
        executor, std::move(operation),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
}

// Runs a call that blocks (`work`, with or without a result) on `executor`, a pool for blocking work,
// and returns an awaitable of its result; the awaiting coroutine resumes on its own executor. Shielded
// as above: started work goes to its end whatever happens to the caller.
template <class Executor, class Work>
auto runBlocking(const Executor& executor, Work work) {
    using Result = std::invoke_result_t<Work&>;
    return spawnShielded(executor, [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> {
        if constexpr (std::is_void_v<Result>) {
            work();
            co_return;
        } else {
            co_return work();
        }
    });
}

} // namespace oriel::platform
