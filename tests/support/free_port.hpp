#pragma once

#include <cstdint>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace oriel::testsupport {

// A port that nothing listens on now, on both address families as the bridge's server listens.
inline std::uint16_t freePort() {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context);
    acceptor.open(boost::asio::ip::tcp::v6());
    acceptor.set_option(boost::asio::ip::v6_only(false));
    acceptor.bind({boost::asio::ip::tcp::v6(), 0});
    return acceptor.local_endpoint().port();
}

} // namespace oriel::testsupport
