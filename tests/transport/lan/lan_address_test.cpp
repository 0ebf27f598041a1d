/*
 * Tests how the LAN address is chosen, how the default route is read from a route table, and how
 * the pretty host name is read from machine-info text. The first two run on hand-built inputs in
 * case tables. Each case is labelled by its description in any failure. The NetworkHelper checks
 * run on the real machine and assert only what holds wherever the test runs.
 */
#include "transport/lan/host_name.hpp"
#include "transport/lan/lan_address.hpp"
#include "transport/lan/network_helper.hpp"

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

// Builds an interface that is up, has the given IPv4 address and is physical unless told
// otherwise. Every other field keeps its default.
InterfaceAddress up(std::string name, std::string ipv4, bool physical = true) {
    return {.name = std::move(name), .isUp = true, .ipv4 = std::move(ipv4), .isPhysical = physical};
}

TEST(LanAddressTest, ChoosesTheDefaultRouteThenAPhysicalInterfaceThenAnyOther) {
    const InterfaceAddress loopback{.name = "lo", .isUp = true, .isLoopback = true, .ipv4 = "127.0.0.1"};
    InterfaceAddress down = up("eth1", "10.1.0.2");
    down.isUp = false;
    // Up and physical, but no IPv4 address is set; the skipping case below expects it to be passed
    // over.
    const InterfaceAddress ipv6Only{.name = "wlan0", .isUp = true, .isPhysical = true};
    struct Case {
        const char* description;
        std::vector<InterfaceAddress> addresses;
        std::optional<std::string> defaultRoute;
        std::optional<std::string> expected;
    };
    // Order of choice shown by the cases: the default route's interface if it is physical, else
    // the first physical one, else the first remaining one. Names of virtual families (docker0,
    // tun, wg, veth and others) are excluded even when nothing else is left. Case four shows a
    // default route naming an absent interface, which behaves as no route.
    const Case cases[] = {
        {"the default route's interface over an earlier physical one",
         {loopback, up("eth0", "192.168.1.20"), up("wlan0", "192.168.1.30")},
         "wlan0",
         "192.168.1.30"},
        {"a default route through a VPN falls back to the physical interface",
         {up("tun0", "10.8.0.2", false), up("wlan0", "192.168.1.30")},
         "tun0",
         "192.168.1.30"},
        {"no default route: the first physical interface",
         {up("virbr0", "192.168.122.1", false), up("usb0", "172.20.10.2", false), up("eth0", "192.168.1.20")},
         std::nullopt,
         "192.168.1.20"},
        {"no physical interface: the first one left",
         {up("docker0", "172.17.0.1", false), up("bond0", "10.0.0.5", false), up("team0", "10.0.0.6", false)},
         "missing0",
         "10.0.0.5"},
        {"every virtual family is skipped",
         {up("docker0", "172.17.0.1", false), up("br-1a2b", "172.18.0.1", false),
          up("veth9", "169.254.1.1", false), up("virbr0", "192.168.122.1", false),
          up("tap0", "10.2.0.1", false), up("wg0", "10.3.0.1", false), up("tailscale0", "100.64.0.1", false),
          up("zt0", "10.4.0.1", false), up("utun3", "10.5.0.1", false), up("awdl0", "10.6.0.1", false),
          up("llw0", "10.7.0.1", false)},
         std::nullopt,
         std::nullopt},
        {"loopback, down and non-IPv4 entries are skipped", {loopback, down, ipv6Only}, "eth1", std::nullopt},
        {"the default route's first address",
         {up("eth0", "192.168.1.20"), up("eth0", "192.168.1.21")},
         "eth0",
         "192.168.1.20"},
    };
    for (const auto& [description, addresses, defaultRoute, expected] : cases) {
        EXPECT_EQ(chooseLanIPv4Address(addresses, defaultRoute), expected) << description;
    }
}

// Rows follow the layout of Linux's /proc/net/route: a header, then tab-separated fields in
// hexadecimal. A default route needs an all-zero destination and mask and the up bit 0001 in
// Flags, so 0002 fails and 0003 passes. Among several default routes, the smaller Metric wins, so
// 100 beats 600.
TEST(LanAddressTest, DefaultRouteIsTheUpRouteToEverywhereWithTheLowestMetric) {
    struct Case {
        const char* description;
        const char* table;
        std::optional<std::string> expected;
    };
    const char* header =
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const Case cases[] = {
        {"one default route",
         "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth0"},
        {"the lowest metric wins",
         "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
         "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n",
         "eth0"},
        {"a route that is not up does not count",
         "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", std::nullopt},
        {"a route to everywhere needs the empty mask",
         "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t000000FF\t0\t0\t0\n", std::nullopt},
        {"no routes", "", std::nullopt},
    };
    for (const auto& [description, table, expected] : cases) {
        EXPECT_EQ(defaultRouteInterface(std::string(header) + table), expected) << description;
    }
    // Text without even the header line also gives no interface.
    EXPECT_EQ(defaultRouteInterface(""), std::nullopt);
}

TEST(LanAddressTest, ThisMachinesAddressIsDottedDecimalWhenThereIsOne) {
    // A machine without a LAN address passes. Only a returned address must parse as IPv4.
    if (const auto address = NetworkHelper::lanIPv4Address()) {
        in_addr parsed{};
        EXPECT_EQ(::inet_pton(AF_INET, address->c_str(), &parsed), 1) << *address;
    }
}

TEST(HostNameTest, PrettyHostNameReadsTheMachineInfoAssignment) {
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    // Values may be double-quoted with backslash escapes, single-quoted with inner double quotes
    // kept, or bare, and a trailing carriage return is dropped. An empty value, a commented line
    // or no assignment gives no name.
    const Case cases[] = {
        {"PRETTY_HOSTNAME=\"Portable de José\"\nICON_NAME=computer-laptop\n", "Portable de José"},
        {"ICON_NAME=computer\nPRETTY_HOSTNAME='Atelier \"B\"'\r\n", "Atelier \"B\""},
        {"PRETTY_HOSTNAME=\"say \\\"hi\\\" \\\\ there\"", "say \"hi\" \\ there"},
        {"PRETTY_HOSTNAME=plain", "plain"},
        {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
        {"# PRETTY_HOSTNAME=commented\nCHASSIS=laptop\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(prettyHostName(text), expected) << text;
    }
    // Whatever the machine, a host name is always produced.
    EXPECT_FALSE(NetworkHelper::localHostName().empty());
}

} // namespace
} // namespace oriel::transport
