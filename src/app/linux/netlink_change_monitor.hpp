#pragma once

#include "app/linux/network_change_source.hpp"
#include "platform/unique_fd.hpp"

#include <QSocketNotifier>
#include <memory>

namespace oriel::app {

// Watches the kernel's link and IPv4 address notifications on a route netlink socket, in the network
// namespace of the thread that calls `start`. Lives on the thread of its event loop.
class NetlinkChangeMonitor final : public NetworkChangeSource {
    Q_OBJECT

public:
    using NetworkChangeSource::NetworkChangeSource;

    // Opens and binds the socket; throws std::system_error when the system refuses. A second call
    // does nothing.
    void start() override;

private:
    void readAvailable();

    platform::UniqueFd socket_;
    // Declared after the socket, so that it goes before the descriptor it watches is closed.
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace oriel::app
