/*
 * Builds WebSocketServerError values: the constructor keeps a domain and code beside the
 * runtime_error description, invalidPort uses the server domain with code 1, and listening takes
 * the system error's category name and number.
 */
#include "transport/lan/websocket_server_error.hpp"

namespace oriel::transport {

WebSocketServerError::WebSocketServerError(std::string domain, int code, const std::string& description)
    : std::runtime_error(description)
    , domain_(std::move(domain))
    , code_(code) {}

WebSocketServerError WebSocketServerError::invalidPort(std::uint16_t port) {
    return {std::string(serverDomain), 1, "Invalid port " + std::to_string(port)};
}

WebSocketServerError WebSocketServerError::listening(std::uint16_t port, const std::error_code& error) {
    return {error.category().name(), error.value(),
            "Cannot listen on port " + std::to_string(port) + ": " + error.message()};
}

} // namespace oriel::transport
