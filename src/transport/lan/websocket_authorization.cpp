#include "platform/log_line.hpp"
#include "transport/lan/websocket_server.hpp"

#include <boost/beast/http/field.hpp>

namespace oriel::transport {

namespace http = boost::beast::http;

bool WebSocketServer::authorize(const http::fields& headers, std::string_view token) {
    constexpr std::string_view prefix = "Bearer ";
    // Header names are matched in any letter case; the first header of that name counts.
    const auto found = headers.find(http::field::authorization);
    std::string_view value;
    if (found != headers.end()) {
        value = std::string_view(found->value().data(), found->value().size());
    }
    std::string_view presented;
    if (value.starts_with(prefix)) {
        presented = value.substr(prefix.size());
    } else if (value == prefix.substr(0, prefix.size() - 1)) {
        // "Bearer " and no token: HTTP takes the trailing space for white space around the value.
        presented = {};
    } else {
        platform::logError() << "[Bridge] Rejected WebSocket connection missing Bearer prefix.";
        return false;
    }
    if (!constantTimeEquals(presented, token)) {
        platform::logError() << "[Bridge] Rejected unauthorized WebSocket connection.";
        return false;
    }
    return true;
}

bool WebSocketServer::constantTimeEquals(std::string_view presented, std::string_view expected) {
    if (presented.size() != expected.size() || presented.empty()) {
        return false;
    }
    unsigned char difference = 0;
    for (std::size_t index = 0; index < presented.size(); ++index) {
        difference |= static_cast<unsigned char>(presented[index] ^ expected[index]);
    }
    return difference == 0;
}

} // namespace oriel::transport
