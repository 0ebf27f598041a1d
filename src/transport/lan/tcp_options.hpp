#pragma once

#include <chrono>

#include <boost/asio/ip/tcp.hpp>

namespace oriel::transport {

// TCP keepalive of companion connections: a phone that vanished without closing is found within
// idle + interval × count seconds.
inline constexpr std::chrono::seconds keepAliveIdle{15};
inline constexpr std::chrono::seconds keepAliveInterval{5};
inline constexpr int keepAliveProbes = 3;

// No delay (small messages go out at once) and the keepalive above. A socket that refuses an option
// keeps working without it.
void configureCompanionSocket(boost::asio::ip::tcp::socket& socket);

} // namespace oriel::transport
