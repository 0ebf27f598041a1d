#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace oriel::app {

// Whether one datagram read from a route netlink socket reports a link or address change. Only the
// kernel (sender port 0) is believed; any other process could send to the socket's port. A truncated
// datagram counts by the headers it still holds whole.
bool reportsRouteChange(std::span<const std::byte> datagram, std::uint32_t senderPort);

} // namespace oriel::app
