#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oriel::transport {

// One address of a network interface, as the system lists it.
struct InterfaceAddress {
    std::string name{};                // "wlp2s0", "eth0", "docker0"
    bool isUp = false;                 // IFF_UP
    bool isLoopback = false;           // IFF_LOOPBACK
    std::optional<std::string> ipv4{}; // dotted decimal; nothing for an address of another family
    bool isPhysical = false;           // backed by a device (/sys/class/net/<name>/device exists)
};

// The LAN IPv4 address among `addresses`, in the system's order: loopback, down, non-IPv4 and virtual
// interfaces are skipped; the first address of the interface that carries the default route wins, else
// the first of a physical interface, else the first left.
std::optional<std::string> chooseLanIPv4Address(const std::vector<InterfaceAddress>& addresses,
                                                const std::optional<std::string>& defaultRouteInterface);

// The interface of the IPv4 default route in the text of /proc/net/route (the one of the lowest metric
// when there are several); nothing when there is none.
std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute);

} // namespace oriel::transport
