#include "hub/event_folding.hpp"
#include "hub/session_creation.hpp"
#include "hub/session_hub.hpp"
#include "hub/session_hub_executors.hpp"
#include "platform/paths.hpp"

#include <algorithm>
#include <array>

namespace oriel::hub {

namespace asio = boost::asio;
using protocol::ServerMessage;

asio::awaitable<void> SessionHub::createSession(std::string cwd, std::optional<std::string> model,
                                                std::optional<std::string> thoughtLevel,
                                                std::optional<std::string> mode, ClientId clientId) {
    const auto folder = platform::expandTilde(cwd);
    if (!platform::isDirectory(folder)) {
        send(ServerMessage::Error{"Dossier introuvable sur le Mac : " + folder}, clientId);
        co_return;
    }
    // The agent speaks of the new session (its slash commands) as soon as it has answered, before the
    // answer reaches here: what it says is kept until the session is made.
    struct CreationUnderWay {
        SessionHub& hub;
        std::string sessionId;
        explicit CreationUnderWay(SessionHub& owner)
            : hub(owner) {
            ++hub.state_.creationsUnderWay;
        }
        ~CreationUnderWay() {
            hub.state_.creatingSessions.erase(sessionId);
            if (--hub.state_.creationsUnderWay == 0) {
                hub.answerCancelled(dropEventsAwaitingCreation(hub.state_));
            }
        }
    } underWay(*this);

    std::optional<agent::ACPSessionResult> created;
    std::string failure;
    try {
        created = co_await acp_->newSession(folder);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!created) {
        send(ServerMessage::Error{"Création de session impossible : " + failure}, clientId);
        co_return;
    }
    if (stopped_) {
        co_return; // the stopped hub no longer shows it, nor applies the companion's choices
    }
    if (!created->tier.empty()) {
        state_.hostStatus.tier = created->tier;
    }
    // Held from now on, quietly: what the agent sends of it folds in, and it goes out whole once made.
    const auto id = created->sessionId;
    underWay.sessionId = id;
    state_.sessions.insert_or_assign(
        id, makeCreatedSession(id, folder, created->configOptions,
                               permissionLevelForMode(mode, state_.hostStatus.defaultPermissionLevel)));
    state_.creatingSessions.insert(id);
    for (const auto& event : takeEventsAwaitingCreation(state_, id)) {
        handleEvent(event);
    }
    // The companion's choices, in this order; one the agent refuses does not stop the others.
    const std::array<std::pair<std::string, const std::optional<std::string>*>, 3> choices{
        {{"model", &model}, {"thought_level", &thoughtLevel}, {"mode", &mode}}};
    for (const auto& [configId, value] : choices) {
        if (!*value || (*value)->empty()) {
            continue;
        }
        if (stopped_) {
            co_return;
        }
        try {
            auto updated = co_await acp_->setConfigOption(id, configId, **value);
            if (auto* session = state_.session(id); session && !updated.empty()) {
                session->configOptions = std::move(updated);
            }
        } catch (const std::exception&) {
            // The session is made with the options the agent last reported.
        }
    }
    state_.creatingSessions.erase(id);
    const auto* session = state_.session(id);
    if (!session) {
        co_return;
    }
    std::erase(state_.sessionOrder, id);
    state_.sessionOrder.insert(state_.sessionOrder.begin(), id);
    broadcast(ServerMessage::SessionUpserted{*session});
}

asio::awaitable<void> SessionHub::setConfigOption(std::string sessionId, std::string configId,
                                                  std::string value, ClientId clientId) {
    std::optional<std::vector<protocol::ConfigOption>> options;
    std::string failure;
    try {
        options = co_await acp_->setConfigOption(sessionId, configId, value);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!options) {
        send(ServerMessage::Error{"Impossible de modifier " + configId + " : " + failure}, clientId);
        co_return;
    }
    auto* session = state_.session(sessionId);
    if (!session || options->empty()) {
        co_return;
    }
    session->configOptions = *options;
    session->updatedAt = platform::now();
    broadcast(ServerMessage::ConfigUpdated{sessionId, std::move(*options)});
}

void SessionHub::createCloudSession(const std::string& cwd) {
    auto session = makeCloudSession(cwd, state_.hostStatus.defaultPermissionLevel);
    const auto id = session.id;
    state_.sessions.emplace(id, session);
    state_.sessionOrder.insert(state_.sessionOrder.begin(), id);
    broadcast(ServerMessage::SessionUpserted{std::move(session)});
}

} // namespace oriel::hub
