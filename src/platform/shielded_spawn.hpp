#pragma once

#include <utility>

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

} // namespace oriel::platform
