/*
 * Works out where a companion request waits before it takes effect: its sender's lane (except for
 * a ping), the lane of the session it changes, and the session whose working tree a git request
 * needs. Compile-time type lists inspect the message variant, so a request type counts for a lane
 * only when one of the lists below names it. onlyReplies lets the hub skip work for a sender that
 * has gone.
 */
#include "hub/request_lanes.hpp"

#include <optional>
#include <type_traits>

#include <boost/uuid/uuid_io.hpp>

namespace oriel::hub {

using protocol::ClientMessage;

namespace {

// The session that the request names, when it is one of `Requests`; a change of the default level names
// none.
template <class... Requests>
std::optional<std::string> sessionOf(const ClientMessage::Kind& kind) {
    return std::visit(
        [](const auto& request) -> std::optional<std::string> {
            using Request = std::decay_t<decltype(request)>;
            // A fold over the pack that is true when the visited alternative is any listed type.
            // The field is returned as it stands, so it may be empty when the field is itself
            // optional.
            if constexpr ((std::is_same_v<Request, Requests> || ...)) {
                return request.sessionId;
            } else {
                return std::nullopt;
            }
        },
        kind);
}

// The session a request changes.
std::optional<std::string> changedSession(const ClientMessage::Kind& kind) {
    return sessionOf<ClientMessage::SendPrompt, ClientMessage::CancelTurn, ClientMessage::RespondPermission,
                     ClientMessage::SetConfigOption, ClientMessage::LoadSession, ClientMessage::CloseSession,
                     ClientMessage::SetPermissionLevel>(kind);
}

// The session in whose folder a request runs git.
std::optional<std::string> gitSession(const ClientMessage::Kind& kind) {
    return sessionOf<ClientMessage::RequestGitDiff, ClientMessage::GitRevertFile, ClientMessage::GitCommit>(
        kind);
}

} // namespace

RequestLanes requestLanes(const ClientMessage& message, const boost::uuids::uuid& clientId) {
    RequestLanes lanes;
    // A ping gets no sender lane, so it waits behind none of its sender's earlier requests.
    if (!std::holds_alternative<ClientMessage::Ping>(message.kind)) {
        lanes.sender = clientLane(clientId);
    }
    if (auto session = changedSession(message.kind)) {
        lanes.others.push_back({RequestLane::Kind::session, std::move(*session)});
    }
    // Set apart from `others`: RequestGitDiff changes nothing, so it gets only this id, which the
    // hub turns into the lane of a working tree.
    lanes.gitSessionId = gitSession(message.kind);
    return lanes;
}

RequestLane clientLane(const boost::uuids::uuid& clientId) {
    return {RequestLane::Kind::client, boost::uuids::to_string(clientId)};
}

bool onlyReplies(const ClientMessage& message) {
    return std::visit(
        [](const auto& request) {
            using Request = std::decay_t<decltype(request)>;
            // RequestGitDiff is also a git request: it still waits in its tree's lane, but it is
            // dropped once its sender has unsubscribed.
            return std::is_same_v<Request, ClientMessage::RequestSnapshot> ||
                   std::is_same_v<Request, ClientMessage::RefreshWorkspaces> ||
                   std::is_same_v<Request, ClientMessage::RefreshArtifacts> ||
                   std::is_same_v<Request, ClientMessage::ReadArtifact> ||
                   std::is_same_v<Request, ClientMessage::ReadFile> ||
                   std::is_same_v<Request, ClientMessage::RequestGitDiff> ||
                   std::is_same_v<Request, ClientMessage::Ping>;
        },
        message.kind);
}

} // namespace oriel::hub
