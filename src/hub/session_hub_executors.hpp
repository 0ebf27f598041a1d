#pragma once

// How the hub's operations reach its strand and leave it; included by the hub's own sources only.

#include "hub/session_hub.hpp"
#include "platform/shielded_spawn.hpp"

namespace oriel::hub {

// Runs an operation on the strand, shielded from the caller's cancellation.
template <class Operation>
auto SessionHub::onStrand(Operation operation) {
    return platform::spawnShielded(strand_, std::move(operation));
}

// Blocking work runs on another executor; the awaiting coroutine resumes on its own executor (the hub's
// strand) with the result, if the work has one.
template <class Work>
auto SessionHub::offStrand(Work work, const boost::asio::any_io_executor& on) {
    return platform::runBlocking(on, std::move(work));
}

template <class Work>
auto SessionHub::offStrand(Work work) {
    return offStrand(std::move(work), blockingExecutor_);
}

} // namespace oriel::hub
