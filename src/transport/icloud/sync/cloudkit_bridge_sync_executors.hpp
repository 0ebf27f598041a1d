#pragma once

// How the engine's operations reach its strand; included by the engine's own sources only.

#include "transport/icloud/sync/cloudkit_bridge_sync.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace oriel::transport {

// Runs an operation on the strand. The caller's cancellation does not reach it: a started operation
// always runs to its own end.
template <class Operation>
auto CloudKitBridgeSync::onStrand(Operation operation) {
    return boost::asio::co_spawn(
        strand_, std::move(operation),
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
}

} // namespace oriel::transport
