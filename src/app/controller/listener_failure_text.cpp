#include "app/controller/listener_failure_text.hpp"

#include "transport/lan/websocket_server_error.hpp"

#include <cerrno>
#include <system_error>

namespace oriel::app {

std::string listenerFailureDetail(const transport::WebSocketServerError& error) {
    // Both categories carry errno values on this system.
    if (error.domain() != "system" && error.domain() != "generic") {
        return error.what();
    }
    // The wording of the C library's French messages.
    switch (error.code()) {
    case EADDRINUSE:
        return "Adresse déjà utilisée";
    case EADDRNOTAVAIL:
        return "Ne peut attribuer l'adresse demandée";
    case EACCES:
        return "Permission non accordée";
    case EPERM:
        return "Opération non permise";
    default:
        return std::generic_category().message(error.code());
    }
}

} // namespace oriel::app
