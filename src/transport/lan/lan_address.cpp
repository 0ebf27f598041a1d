/*
 * Finds the LAN IPv4 address to put in the pairing link. The system's interface list is turned
 * into InterfaceAddress entries, each marked physical when /sys/class/net/<name>/device exists.
 * The default route's interface is read from /proc/net/route. chooseLanIPv4Address then ranks the
 * entries: the default route's interface first, then a physical interface, then any other.
 */
#include "transport/lan/lan_address.hpp"

#include "platform/paths.hpp"
#include "platform/read_file.hpp"
#include "platform/text_columns.hpp"
#include "transport/lan/network_helper.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace oriel::transport {
namespace {

// Matched as prefixes, so "docker0" and "veth1a2b" both count as virtual.
constexpr std::array<std::string_view, 12> virtualPrefixes{
    "docker", "br-", "veth", "virbr", "tun", "tap", "wg", "tailscale", "zt", "utun", "awdl", "llw"};

bool hasDevice(const std::string& name) {
    // A name the path check rejects counts as not physical, and no path is built from it.
    if (!platform::isSafePathComponent(name)) {
        return false;
    }
    const std::string path = "/sys/class/net/" + name + "/device";
    return ::access(path.c_str(), F_OK) == 0;
}

std::optional<std::string> numericHost(const sockaddr* address) {
    char host[NI_MAXHOST] = {};
    // The length of an IPv4 address is passed because only AF_INET entries reach here; a failure
    // leaves the entry without an address, so the chooser skips it.
    if (::getnameinfo(address, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return std::nullopt;
    }
    return std::string(host);
}

// Whether the name is one of a virtual interface: containers, bridges, tunnels, VPNs and the macOS
// peer-to-peer links, none of which a phone on the LAN can reach the bridge through.
bool isVirtualInterfaceName(std::string_view name) {
    for (const auto prefix : virtualPrefixes) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> chooseLanIPv4Address(const std::vector<InterfaceAddress>& addresses,
                                                const std::optional<std::string>& defaultRouteInterface) {
    const InterfaceAddress* firstPhysical = nullptr;
    const InterfaceAddress* firstLeft = nullptr;
    // One pass keeps both fallbacks and returns as soon as the default route's interface shows up.
    // With eth0 (physical) listed before wlan0 (default route), wlan0 wins.
    for (const auto& entry : addresses) {
        if (!entry.isUp || entry.isLoopback || !entry.ipv4 || isVirtualInterfaceName(entry.name)) {
            continue;
        }
        if (defaultRouteInterface && entry.name == *defaultRouteInterface) {
            return entry.ipv4;
        }
        if (entry.isPhysical && firstPhysical == nullptr) {
            firstPhysical = &entry;
        }
        if (firstLeft == nullptr) {
            firstLeft = &entry;
        }
    }
    if (firstPhysical != nullptr) {
        return firstPhysical->ipv4;
    }
    // firstLeft also counts physical entries, so it is only reached when no physical entry
    // remained.
    return firstLeft != nullptr ? firstLeft->ipv4 : std::nullopt;
}

std::optional<std::string> defaultRouteInterface(std::string_view procNetRoute) {
    constexpr unsigned routeIsUp = 0x0001; // RTF_UP
    std::optional<std::string> best;
    unsigned long bestMetric = ULONG_MAX;
    bool isHeader = true;
    while (!procNetRoute.empty()) {
        const auto end = std::min(procNetRoute.find('\n'), procNetRoute.size());
        const auto line = procNetRoute.substr(0, end);
        procNetRoute.remove_prefix(std::min(end + 1, procNetRoute.size()));
        // Only the first line, the column header, is skipped.
        if (std::exchange(isHeader, false)) {
            continue;
        }
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        const auto columns = platform::fields(line);
        if (columns.size() < 8) {
            continue;
        }
        const auto destination = platform::parseNumber<unsigned long>(columns[1], 16);
        const auto flags = platform::parseNumber<unsigned>(columns[3], 16);
        const auto metric = platform::parseNumber<unsigned long>(columns[6], 10);
        const auto mask = platform::parseNumber<unsigned long>(columns[7], 16);
        // A default route has destination 0 and mask 0; a column that does not parse leaves its
        // optional empty, which fails these tests, so the line is skipped.
        if (destination != 0UL || mask != 0UL || !flags || (*flags & routeIsUp) == 0 || !metric) {
            continue;
        }
        // Strictly lower wins, so on a tie the earlier line stays: eth0 at metric 100, then wlan0
        // at 100, gives eth0.
        if (!best || *metric < bestMetric) {
            best = std::string(columns[0]);
            bestMetric = *metric;
        }
    }
    return best;
}

std::optional<std::string> NetworkHelper::lanIPv4Address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::vector<InterfaceAddress> addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
            entry->ifa_name == nullptr) {
            continue;
        }
        InterfaceAddress address{.name = entry->ifa_name,
                                 .isUp = (entry->ifa_flags & IFF_UP) != 0,
                                 .isLoopback = (entry->ifa_flags & IFF_LOOPBACK) != 0,
                                 .ipv4 = numericHost(entry->ifa_addr)};
        address.isPhysical = hasDevice(address.name);
        addresses.push_back(std::move(address));
    }
    ::freeifaddrs(list);
    // Without /proc/net/route the text is empty, no default route is found, and the choice falls
    // back on physical interfaces.
    return chooseLanIPv4Address(
        addresses, defaultRouteInterface(platform::readRegularFile("/proc/net/route").value_or("")));
}

} // namespace oriel::transport
