#pragma once

#include <optional>
#include <string_view>
#include <sys/types.h>

#include <boost/asio/ip/tcp.hpp>

namespace oriel::transport {

// The user that owns the other end of a TCP connection made on this machine: the socket whose own end is
// `peer` and whose remote end is `local`, found in the kernel's tables of TCP sockets (/proc/net/tcp,
// then /proc/net/tcp6). Nothing when no such socket is listed (it is not on this machine, or it is gone)
// or the tables cannot be read.
std::optional<uid_t> localPeerOwner(const boost::asio::ip::tcp::endpoint& local,
                                    const boost::asio::ip::tcp::endpoint& peer);

// The same search in the text of one such table.
std::optional<uid_t> peerOwnerInTable(std::string_view table, const boost::asio::ip::tcp::endpoint& local,
                                      const boost::asio::ip::tcp::endpoint& peer);

} // namespace oriel::transport
