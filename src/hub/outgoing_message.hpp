#pragma once

#include "protocol/messages/server_message.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace oriel::hub {

// A message as the hub hands it to its subscribers: one immutable object for every subscriber of a
// broadcast, so that a transport encodes it once and every client's queue shares its bytes.
class OutgoingMessage {
public:
    explicit OutgoingMessage(protocol::ServerMessage message)
        : message_(std::move(message)) {}

    const protocol::ServerMessage& message() const { return message_; }

    // Its JSON text, encoded at the first call and shared by the later ones; callable from any thread.
    const std::shared_ptr<const std::string>& text() const;

private:
    protocol::ServerMessage message_;
    mutable std::once_flag encoded_;
    mutable std::shared_ptr<const std::string> text_;
};

using SharedMessage = std::shared_ptr<const OutgoingMessage>;

} // namespace oriel::hub
