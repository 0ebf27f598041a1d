#pragma once

#include "platform/timestamp.hpp"
#include "protocol/messages/client_message.hpp"

#include <string>
#include <utility>

namespace oriel::transport {

// One command read from a command record. It never leaves the process.
class CloudKitQueuedCommand {
public:
    CloudKitQueuedCommand(std::string recordName, protocol::ClientMessage message,
                          platform::Timestamp createdAt, std::string account = {})
        : recordName_(std::move(recordName))
        , message_(std::move(message))
        , createdAt_(createdAt)
        , account_(std::move(account)) {}

    const std::string& recordName() const { return recordName_; }
    const protocol::ClientMessage& message() const { return message_; }
    // The command's time: the record's createdAt, else its creation date, else the time of reading.
    platform::Timestamp createdAt() const { return createdAt_; }
    // The user whose zone the record was read from.
    const std::string& account() const { return account_; }

private:
    std::string recordName_;
    protocol::ClientMessage message_;
    platform::Timestamp createdAt_;
    std::string account_;
};

} // namespace oriel::transport
