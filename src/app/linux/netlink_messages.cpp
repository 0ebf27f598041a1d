/*
 * Walks the netlink headers of one datagram in order and answers true at the first link or address
 * message type.
 */
#include "app/linux/netlink_messages.hpp"

#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

namespace oriel::app {

bool reportsRouteChange(std::span<const std::byte> datagram, std::uint32_t senderPort) {
    if (senderPort != 0) {
        return false;
    }
    std::size_t offset = 0;
    while (datagram.size() - offset >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        // Copied out because a header inside the byte buffer need not be aligned for nlmsghdr.
        std::memcpy(&header, datagram.data() + offset, sizeof header);
        switch (header.nlmsg_type) {
        case RTM_NEWLINK:
        case RTM_DELLINK:
        case RTM_NEWADDR:
        case RTM_DELADDR:
            return true;
        default:
            break;
        }
        const std::size_t length = NLMSG_ALIGN(header.nlmsg_len);
        // A length shorter than a header, or one running past the data, stops the scan, since the
        // next header's place is then unknown.
        if (header.nlmsg_len < sizeof(nlmsghdr) || length > datagram.size() - offset) {
            return false;
        }
        offset += length;
    }
    return false;
}

} // namespace oriel::app
