#pragma once

// How the engine's operations reach its strand; included by the engine's own sources only.

#include "platform/shielded_spawn.hpp"
#include "transport/icloud/sync/cloudkit_bridge_sync.hpp"

namespace oriel::transport {

// Runs an operation on the strand. The caller's cancellation does not reach it: a started operation
// always runs to its own end.
template <class Operation>
auto CloudKitBridgeSync::onStrand(Operation operation) {
    return platform::spawnShielded(strand_, std::move(operation));
}

} // namespace oriel::transport
