#pragma once

#include "protocol/messages/server_message.hpp"
#include "transport/lan/companion_client.hpp"

#include <optional>
#include <string>
#include <vector>

#include <boost/json/object.hpp>

namespace oriel::app::test {

// Sends one companion message as a text message; whether it went out.
bool sendMessage(transport::test::CompanionClient& companion, const std::string& client,
                 const boost::json::object& message);

// The messages a companion client received, decoded; nothing in place of one that does not decode.
std::vector<std::optional<protocol::ServerMessage>>
decodedMessages(transport::test::CompanionClient& companion, const std::string& client);

// The same, as the hub's tests describe them: "snapshot", "upserted n1", "requested Run ls"...
std::vector<std::string> describedMessages(transport::test::CompanionClient& companion,
                                           const std::string& client);

// Whether the client received a message described as `text`.
bool received(transport::test::CompanionClient& companion, const std::string& client,
              const std::string& text);

// The first snapshot the client received.
std::optional<protocol::ServerMessage::Snapshot> firstSnapshot(transport::test::CompanionClient& companion,
                                                               const std::string& client);

// The id of the first permission request the client was told of.
std::string requestedPermissionId(transport::test::CompanionClient& companion, const std::string& client);

} // namespace oriel::app::test
