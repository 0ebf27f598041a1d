/*
 * Helpers that let the controller tests speak to the bridge as a companion and read back what it
 * sent. Each query decodes the client's whole received list again with the companion codec, so
 * results cover every message up to the moment of the call, in arrival order. describedMessages,
 * firstSnapshot and requestedPermissionId are built on decodedMessages, and received is built on
 * describedMessages. A message that fails to decode keeps its place as an empty slot rather than
 * being dropped.
 */
#include "companion_messages.hpp"

#include "hub/session/message_text.hpp"
#include "protocol/codec/companion_codec.hpp"

#include <algorithm>

#include <boost/json/serialize.hpp>

namespace oriel::app::test {

bool sendMessage(transport::test::CompanionClient& companion, const std::string& client,
                 const boost::json::object& message) {
    // Only the "sent" event counts as success; any other event the client reports yields false.
    return companion.sendText(client, boost::json::serialize(message)).event == "sent";
}

std::vector<std::optional<protocol::ServerMessage>>
decodedMessages(transport::test::CompanionClient& companion, const std::string& client) {
    std::vector<std::optional<protocol::ServerMessage>> messages;
    for (const auto& text : companion.messages(client)) {
        auto decoded = protocol::CompanionCodec::makeDecoder().decode<protocol::ServerMessage>(text);
        // A failed decode is stored as nullopt, so the result always has exactly one entry per
        // received text.
        messages.push_back(decoded ? std::optional(std::move(decoded).value()) : std::nullopt);
    }
    return messages;
}

std::vector<std::string> describedMessages(transport::test::CompanionClient& companion,
                                           const std::string& client) {
    std::vector<std::string> texts;
    for (const auto& message : decodedMessages(companion, client)) {
        // Empty slots become "undecodable", so a test can assert on them like on any other
        // description.
        texts.push_back(message ? hub::testing::describe(*message) : "undecodable");
    }
    return texts;
}

bool received(transport::test::CompanionClient& companion, const std::string& client,
              const std::string& text) {
    const auto texts = describedMessages(companion, client);
    // Matches whole descriptions only: "upserted n1" is not found when only "upserted n12"
    // arrived.
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::optional<protocol::ServerMessage::Snapshot> firstSnapshot(transport::test::CompanionClient& companion,
                                                               const std::string& client) {
    for (const auto& message : decodedMessages(companion, client)) {
        // Undecodable slots yield nullptr here instead of dereferencing an empty optional, so they
        // are skipped.
        if (const auto* snapshot =
                message ? std::get_if<protocol::ServerMessage::Snapshot>(&message->kind) : nullptr) {
            return *snapshot;
        }
    }
    return std::nullopt;
}

std::string requestedPermissionId(transport::test::CompanionClient& companion, const std::string& client) {
    for (const auto& message : decodedMessages(companion, client)) {
        if (const auto* requested =
                message ? std::get_if<protocol::ServerMessage::PermissionRequested>(&message->kind)
                        : nullptr) {
            return requested->request.id;
        }
    }
    // An empty id means that no permission request has arrived yet.
    return {};
}

} // namespace oriel::app::test
