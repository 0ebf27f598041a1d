#pragma once

// How the hub's operations reach its strand and leave it; included by the hub's own sources only.

#include "hub/session_hub.hpp"

#include <type_traits>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace oriel::hub {

// Runs an operation on the strand. The caller's cancellation does not reach it: a started operation
// always runs to its own end.
template <class Operation>
auto SessionHub::onStrand(Operation operation) {
    return boost::asio::co_spawn(
        strand_, std::move(operation),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
}

// Blocking work runs on another executor; the awaiting coroutine resumes on its own executor (the hub's
// strand) with the result.
template <class Work>
auto SessionHub::offStrand(Work work, const boost::asio::any_io_executor& on) {
    using Result = std::invoke_result_t<Work&>;
    return boost::asio::co_spawn(
        on, [work = std::move(work)]() mutable -> boost::asio::awaitable<Result> { co_return work(); },
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
}

template <class Work>
auto SessionHub::offStrand(Work work) {
    return offStrand(std::move(work), blockingExecutor_);
}

} // namespace oriel::hub
