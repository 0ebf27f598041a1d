#pragma once

// How the benchmarks' clients reach a WebSocket server on this machine as a paired phone does.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/system/system_error.hpp>

namespace oriel::bench {

// The pairing token the benchmarks' servers expect and their clients present.
inline const std::string pairingToken = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a6978";

// Connects to the port on 127.0.0.1 and opens a WebSocket with the pairing token, for text messages.
// A refused connection is tried again for a minute: a server starts listening on its own strand after
// its start() has returned.
inline void openBridgeClient(boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws,
                             std::uint16_t port) {
    namespace websocket = boost::beast::websocket;
    const boost::asio::ip::tcp::endpoint server{boost::asio::ip::address_v4::loopback(), port};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        boost::system::error_code error;
        ws.next_layer().connect(server, error);
        if (!error) {
            break;
        }
        ws.next_layer().close();
        if (error != boost::asio::error::connection_refused || std::chrono::steady_clock::now() >= deadline) {
            throw boost::system::system_error(error, "cannot connect to the server");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
        request.set(boost::beast::http::field::authorization, "Bearer " + pairingToken);
    }));
    ws.handshake("127.0.0.1", "/");
    ws.text(true);
}

} // namespace oriel::bench
