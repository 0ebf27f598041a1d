#include "app/linux/netlink_change_monitor.hpp"

#include "app/linux/netlink_messages.hpp"

#include <QTimer>
#include <array>
#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <system_error>

namespace oriel::app {

void NetlinkChangeMonitor::start() {
    if (socket_.get() >= 0) {
        return;
    }
    platform::UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (socket.get() < 0) {
        throw std::system_error(errno, std::generic_category(), "route netlink socket");
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::system_error(errno, std::generic_category(), "bind route netlink socket");
    }
    socket_ = std::move(socket);
    notifier_ = std::make_unique<QSocketNotifier>(socket_.get(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { readAvailable(); });
    // The first report stands for the state found at start, as a path monitor gives one at once.
    QTimer::singleShot(0, this, [this] { emit changed(); });
}

void NetlinkChangeMonitor::readAvailable() {
    // Large enough for any one notification the two groups carry; a longer one is read truncated.
    std::array<std::byte, 32 * 1024> buffer;
    bool change = false;
    // A burst is read in slices so that the event loop keeps running; the notifier fires again.
    for (int read = 0; read < 64; ++read) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t count = ::recvfrom(socket_.get(), buffer.data(), buffer.size(), 0,
                                         reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (count >= 0) {
            const auto received = static_cast<std::size_t>(count);
            change = change || reportsRouteChange(std::span(buffer.data(), received), sender.nl_pid);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == ENOBUFS) {
            // The kernel dropped notifications the socket had no room for: something changed.
            change = true;
            continue;
        }
        break; // EAGAIN: drained
    }
    if (change) {
        emit changed();
    }
}

} // namespace oriel::app
