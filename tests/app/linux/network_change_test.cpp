/*
 * Tests the netlink side of network-change detection in two ways. A table of hand-built datagrams
 * goes through reportsRouteChange together with a sender id. A live NetlinkChangeMonitor has its
 * changed signal counted while the test adds a link and then an address. The live test runs only
 * when enterOwnNetwork gave the process a namespace of its own, so the interfaces it makes touch
 * nothing else, and it turns the Qt event loop through runUntil and runFor.
 */
#include "app/linux/netlink_change_monitor.hpp"
#include "app/linux/netlink_messages.hpp"
#include "event_loop.hpp"
#include "own_network.hpp"

#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <vector>

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

using namespace test;
using namespace std::chrono_literals;

// One netlink message: a header of `type` claiming `length` bytes, followed by `payload` bytes.
std::vector<std::byte> message(std::uint16_t type, std::size_t payload,
                               std::optional<std::uint32_t> length = {}) {
    nlmsghdr header{};
    header.nlmsg_type = type;
    // The claimed length defaults to header plus payload; passing one lets a case claim a size the
    // bytes do not match, such as zero.
    header.nlmsg_len = length.value_or(static_cast<std::uint32_t>(NLMSG_LENGTH(payload)));
    // Rounded up to netlink alignment and zero-filled, so the payload is all zero bytes and only
    // the header is copied in; a 28-byte payload gives NLMSG_LENGTH 16 + 28 = 44, already aligned.
    std::vector<std::byte> bytes(NLMSG_ALIGN(NLMSG_LENGTH(payload)));
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

std::vector<std::byte> joined(std::initializer_list<std::vector<std::byte>> parts) {
    std::vector<std::byte> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(NetlinkMessagesTest, OnlyKernelLinkAndAddressMessagesCount) {
    const auto newLink = message(RTM_NEWLINK, sizeof(ifinfomsg));
    const auto twoThenAddress = joined({message(RTM_NEWROUTE, 28), message(RTM_DELADDR, sizeof(ifaddrmsg))});
    auto truncated = twoThenAddress;
    // The route message is 44 bytes, so 52 remain: the address message's 16-byte header is cut
    // after 8, and the whole datagram is expected to report nothing even though a complete route
    // message comes first.
    truncated.resize(message(RTM_NEWROUTE, 28).size() + 8); // the address header cut short
    struct Case {
        const char* label;
        std::vector<std::byte> datagram;
        // Netlink port id of the sending socket; 0 is the kernel, and any other id, as in the
        // "another process" case, must not count.
        std::uint32_t sender;
        bool expected;
    };
    const std::vector<Case> cases{
        {"new link", newLink, 0, true},
        {"deleted link", message(RTM_DELLINK, sizeof(ifinfomsg)), 0, true},
        {"new address", message(RTM_NEWADDR, sizeof(ifaddrmsg)), 0, true},
        {"address after a route", twoThenAddress, 0, true},
        {"route only", message(RTM_NEWROUTE, 28), 0, false},
        {"done", message(NLMSG_DONE, 4), 0, false},
        {"another process", newLink, 4242, false},
        {"second header cut short", truncated, 0, false},
        {"zero length then a link", joined({message(NLMSG_NOOP, 0, 0), newLink}), 0, false},
        {"empty", {}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(reportsRouteChange(c.datagram, c.sender), c.expected);
    }
}

TEST(NetlinkChangeMonitorTest, ReportsAtStartThenOnInterfaceAndAddressChanges) {
    if (!hasOwnNetwork()) {
        GTEST_SKIP() << "changing links needs a network namespace of the test's own (root)";
    }
    NetlinkChangeMonitor monitor;
    int changes = 0;
    QObject::connect(&monitor, &NetworkChangeSource::changed, [&] { ++changes; });
    monitor.start();

    // The monitor reports once on start, without any change.
    ASSERT_TRUE(runUntil([&] { return changes == 1; })) << "no first report";
    // A quiet spell of loop turns proves that the start report comes only once.
    runFor(200ms);
    ASSERT_EQ(changes, 1);

    ASSERT_TRUE(addLink());
    EXPECT_TRUE(runUntil([&] { return changes >= 2; })) << "no report of the new interface";

    // The new link may be reported more than once, so the address report is measured from whatever
    // count there is now.
    const int before = changes;
    ASSERT_TRUE(ip({"address", "add", "192.0.2.1/24", "dev", "oriel0"}));
    EXPECT_TRUE(runUntil([&] { return changes > before; })) << "no report of the new address";
    // Removes the interface so the namespace ends as it began; the result is not checked.
    ip({"link", "del", "oriel0"});
}

} // namespace
} // namespace oriel::app
