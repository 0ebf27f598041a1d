/*
 * Reads the active kind's static name off the variant with std::visit.
 */
#include "protocol/messages/client_message.hpp"

namespace oriel::protocol {

std::string_view ClientMessage::kindName() const {
    return std::visit([](const auto& value) { return value.name; }, kind);
}

} // namespace oriel::protocol
