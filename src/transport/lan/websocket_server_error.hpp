#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace oriel::transport {

// An error of the WebSocket server, as the application shows it: a domain, a code and a description
// (what()). A port that cannot be listened on is domain "WebSocketServer", code 1; a failure of the
// system carries its category's name and number, and a description that names the port.
class WebSocketServerError : public std::runtime_error {
public:
    static constexpr std::string_view serverDomain = "WebSocketServer";

    WebSocketServerError(std::string domain, int code, const std::string& description);

    const std::string& domain() const noexcept { return domain_; }
    int code() const noexcept { return code_; }

    // "Invalid port " and the port.
    static WebSocketServerError invalidPort(std::uint16_t port);
    // "Cannot listen on port 8787: Address already in use".
    static WebSocketServerError listening(std::uint16_t port, const std::error_code& error);

private:
    std::string domain_;
    int code_;
};

} // namespace oriel::transport
