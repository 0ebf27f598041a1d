#pragma once

#include <string>

namespace oriel::transport {
class WebSocketServerError;
}

namespace oriel::app {

// Why the listener failed, as the banner shows it after "Port N indisponible : ": the system's reason
// in French for the failures a user meets (the port taken, no permission), else the system's own
// words; the port is not named again. An error of the server's own is shown as it is.
std::string listenerFailureDetail(const transport::WebSocketServerError& error);

} // namespace oriel::app
