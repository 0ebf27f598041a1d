#include "hub/hidden_sessions.hpp"
#include "hub/session_hub.hpp"
#include "hub/session_hub_executors.hpp"
#include "hub/session_list.hpp"
#include "hub/timeline_entries.hpp"

#include <boost/asio/detached.hpp>

namespace oriel::hub {

namespace asio = boost::asio;
using protocol::ServerMessage;
using protocol::SessionSource;

asio::awaitable<void> SessionHub::loadSession(std::string sessionId, ClientId clientId) {
    const auto* session = state_.session(sessionId);
    if (!session) {
        send(ServerMessage::Error{"Session introuvable : " + sessionId}, clientId);
        co_return;
    }
    if (state_.replayingSessions.contains(sessionId)) {
        co_return; // a load through the agent is under way and broadcasts the session when it ends
    }
    if (session->historyLoaded && session->source != SessionSource::desktopHistory) {
        send(ServerMessage::SessionUpserted{*session}, clientId);
        co_return;
    }
    // A loaded desktop conversation is brought up to date from its transcript; any session not loaded
    // yet is first looked for among the desktop transcripts.
    std::optional<agent::DesktopTranscriptParser::ParsedTranscript> transcript;
    std::int64_t size = 0;
    if (const auto info = agent::DesktopTranscriptParser::transcriptInfo(sessionId)) {
        size = info->size;
        transcript = co_await readTranscript(sessionId);
        if (transcript && transcript->entries.empty()) {
            transcript.reset();
        }
    }
    auto* current = state_.session(sessionId);
    if (!current) {
        co_return; // closed meanwhile
    }
    if (state_.isCarried(sessionId)) {
        // A task carries a turn: its timeline and status are live, and the transcript would undo them.
        send(ServerMessage::SessionUpserted{*current}, clientId);
        co_return;
    }
    const auto applyHere = [&] {
        applyTranscript(state_, sessionId, *transcript, size, TranscriptDate::transcript,
                        runningState(transcript->isRunning));
    };
    if (current->historyLoaded) {
        if (transcript && current->source == SessionSource::desktopHistory) {
            applyHere();
            publishSummary(); // its status may have changed, and the reply goes to the sender alone
        }
        send(ServerMessage::SessionUpserted{*current}, clientId);
        co_return;
    }
    if (transcript) {
        applyHere();
        broadcast(ServerMessage::SessionUpserted{*current});
        startAttach(sessionId, current->cwd);
        co_return;
    }
    co_await loadThroughAgent(std::move(sessionId), clientId);
}

asio::awaitable<void> SessionHub::loadThroughAgent(std::string sessionId, ClientId clientId) {
    auto* session = state_.session(sessionId);
    if (!session || state_.replayingSessions.contains(sessionId)) {
        co_return;
    }
    // The agent replays the whole conversation into the emptied timeline, without broadcasting it.
    session->timeline.clear();
    state_.closeActiveEntries(sessionId);
    state_.replayingSessions.insert(sessionId);
    const auto cwd = session->cwd;

    std::optional<agent::ACPSessionResult> loaded;
    std::string failure;
    try {
        loaded = co_await acp_->loadSession(sessionId, cwd);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    state_.replayingSessions.erase(sessionId);
    if (loaded) {
        state_.closeActiveEntries(sessionId);
        if (!loaded->tier.empty()) {
            state_.hostStatus.tier = loaded->tier;
        }
        if (auto* current = state_.session(sessionId)) {
            if (!loaded->configOptions.empty()) {
                current->configOptions = loaded->configOptions;
            }
            current->historyLoaded = true;
            broadcast(ServerMessage::SessionUpserted{*current});
        }
        co_return;
    }
    if (auto* current = state_.session(sessionId)) {
        current->historyLoaded = true;
        if (current->timeline.empty()) {
            current->timeline.push_back(makeSystemNote("Historique indisponible : " + failure));
        }
        broadcast(ServerMessage::SessionUpserted{*current});
    }
    send(ServerMessage::Error{"Impossible de charger l'historique : " + failure}, clientId);
}

void SessionHub::startAttach(std::string sessionId, std::string cwd) {
    state_.attachingSessions.insert(sessionId);
    asio::co_spawn(
        strand_,
        [hub = weak_from_this(), acp = acp_, sessionId = std::move(sessionId),
         cwd = std::move(cwd)]() -> asio::awaitable<void> {
            if (const auto self = hub.lock(); !self || self->stopped_) {
                co_return;
            }
            std::optional<agent::ACPSessionResult> loaded;
            try {
                loaded = co_await acp->loadSession(sessionId, cwd);
            } catch (const std::exception&) {
                // The history is there already; the agent will load the session at its first prompt.
            }
            const auto self = hub.lock();
            if (!self) {
                co_return;
            }
            self->state_.attachingSessions.erase(sessionId);
            if (loaded && !loaded->tier.empty()) {
                self->state_.hostStatus.tier = loaded->tier;
            }
            auto* session = self->state_.session(sessionId);
            if (!session) {
                co_return;
            }
            if (loaded && !loaded->configOptions.empty()) {
                session->configOptions = loaded->configOptions;
            }
            // What the agent sent during the attach (a title, commands, usage) was folded quietly, as
            // for a load: the session goes out whole once the attach ends.
            self->broadcast(ServerMessage::SessionUpserted{*session});
        },
        asio::detached);
}

asio::awaitable<void> SessionHub::closeSession(std::string sessionId) {
    const auto [firstRun, lastRun] = remoteAgentRuns_.equal_range(sessionId);
    for (auto run = firstRun; run != lastRun; ++run) {
        run->second->terminate();
    }
    remoteAgentRuns_.erase(sessionId);
    std::vector<std::string> pendingIds;
    if (const auto* session = state_.session(sessionId)) {
        for (const auto& request : session->pendingPermissions) {
            pendingIds.push_back(request.id);
        }
    }
    state_.forgetSession(sessionId);
    transcripts_.forget(sessionId);

    state_.hiddenSessionIds.insert(sessionId);
    // A file write: off the strand, on the settings writes' strand so that they keep their order.
    auto storing = offStrand([ids = state_.hiddenSessionIds] { saveHiddenSessionIds(ids); }, settingsWrites_);
    co_await std::move(storing);
    for (const auto& requestId : pendingIds) {
        broadcast(ServerMessage::PermissionResolved{requestId, sessionId, "cancelled"});
    }
    co_await acp_->closeSession(sessionId);
    broadcast(ServerMessage::SessionRemoved{sessionId});
}

} // namespace oriel::hub
