/*
 * Encodes the message to JSON on the first text() call; std::call_once makes concurrent first
 * callers share that single encoding.
 */
#include "hub/outgoing_message.hpp"

#include "protocol/codec/companion_codec.hpp"

namespace oriel::hub {

const std::shared_ptr<const std::string>& OutgoingMessage::text() const {
    std::call_once(encoded_, [this] {
        text_ = std::make_shared<const std::string>(protocol::CompanionCodec::makeEncoder().encode(message_));
    });
    return text_;
}

} // namespace oriel::hub
