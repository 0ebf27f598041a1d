#include "hub/files/workspaces_and_artifacts.hpp"
#include "hub/session_hub.hpp"
#include "hub/session_hub_executors.hpp"

namespace oriel::hub {

namespace asio = boost::asio;
using protocol::ClientMessage;
using protocol::ServerMessage;

asio::awaitable<void> SessionHub::dispatch(ClientMessage message, ClientId clientId) {
    auto& kind = message.kind;
    if (std::holds_alternative<ClientMessage::RequestSnapshot>(kind)) {
        co_await refreshSessionList();
        send(makeSnapshot(), clientId);
    } else if (auto* load = std::get_if<ClientMessage::LoadSession>(&kind)) {
        co_await loadSession(std::move(load->sessionId), clientId);
    } else if (auto* close = std::get_if<ClientMessage::CloseSession>(&kind)) {
        co_await closeSession(std::move(close->sessionId));
    } else if (std::holds_alternative<ClientMessage::RefreshWorkspaces>(kind)) {
        send(ServerMessage::WorkspacesUpdated{listWorkspaces(state_.workspacesRoot)}, clientId);
    } else if (auto* refresh = std::get_if<ClientMessage::RefreshArtifacts>(&kind)) {
        send(ServerMessage::ArtifactsUpdated{listArtifacts(refresh->sessionId)}, clientId);
    } else if (auto* read = std::get_if<ClientMessage::ReadArtifact>(&kind)) {
        if (auto document = readArtifact(read->sessionId, read->fileName)) {
            send(ServerMessage::ArtifactLoaded{std::move(*document)}, clientId);
        } else {
            send(ServerMessage::Error{"Artefact introuvable : " + read->fileName}, clientId);
        }
    } else if (std::holds_alternative<ClientMessage::Ping>(kind)) {
        send(ServerMessage::Pong{}, clientId);
    }
}

} // namespace oriel::hub
