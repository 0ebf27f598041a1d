/*
 * Turns on no delay and keepalive through Boost.Asio, dropping any error, then sets the keepalive
 * timing straight on the socket's descriptor.
 */
#include "transport/lan/tcp_options.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace oriel::transport {

void configureCompanionSocket(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    socket.set_option(boost::asio::socket_base::keep_alive(true), ignored);
    // Idle time, probe interval and probe count have no Asio option, so they go through
    // setsockopt. With 15, 5 and 3, a silent peer is dropped after about 15 + 5 × 3 = 30 seconds.
    const int fd = socket.native_handle();
    const int idle = static_cast<int>(keepAliveIdle.count());
    const int interval = static_cast<int>(keepAliveInterval.count());
    const int probes = keepAliveProbes;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

} // namespace oriel::transport
