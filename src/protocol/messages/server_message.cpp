/*
 * Gives each message its kind's name by visiting the variant's active alternative.
 */
#include "protocol/messages/server_message.hpp"

namespace oriel::protocol {

std::string_view ServerMessage::kindName() const {
    return std::visit([](const auto& value) { return value.name; }, kind);
}

} // namespace oriel::protocol
