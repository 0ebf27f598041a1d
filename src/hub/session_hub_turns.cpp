#include "agent/sidecar/sidecar_bridge.hpp"
#include "hub/desktop_prompt.hpp"
#include "hub/files/workspaces_and_artifacts.hpp"
#include "hub/session_hub.hpp"
#include "hub/session_hub_executors.hpp"
#include "hub/turns.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

namespace oriel::hub {

namespace asio = boost::asio;
using protocol::ServerMessage;
using protocol::SessionSource;

namespace {

// How long a cancelled turn may stay cancelling before the hub sets it idle itself.
constexpr auto cancelWatchdogDelay = std::chrono::milliseconds(1500);

} // namespace

asio::awaitable<void> SessionHub::sendPrompt(std::string sessionId, std::string text,
                                             std::optional<std::string> imageBase64,
                                             std::optional<std::string> imageMimeType, ClientId clientId) {
    const auto* session = state_.session(sessionId);
    bool sidecarLive = false;
    if (session && session->source == SessionSource::desktopHistory) {
        // A desktop conversation whose sidecar answers takes a prompt even while it runs.
        sidecarLive = co_await sidecarIsLive();
        if (stopped_) {
            co_return; // stopped while the sidecar was probed: the prompt is not taken
        }
        session = state_.session(sessionId);
    }
    if (!session) {
        send(ServerMessage::Error{"Session introuvable : " + sessionId}, clientId);
        co_return;
    }
    if (!sidecarLive && protocol::isTurnUnderWay(session->status)) {
        send(ServerMessage::Error{"Un tour est déjà en cours. Annulez-le d'abord si besoin."}, clientId);
        co_return;
    }
    const auto source = session->source;
    broadcast(recordPrompt(state_, sessionId, text, imageBase64.has_value()));
    auto& turn = state_.turns[sessionId];
    const auto generation = turn.generation;

    if (source == SessionSource::cloud) {
        startRemoteAgentTurn(sessionId, text);
        co_return;
    }
    if (source != SessionSource::desktopHistory) {
        startPromptTask(sessionId, generation, std::move(text), std::move(imageBase64),
                        std::move(imageMimeType));
        co_return;
    }
    // Until its route is chosen the turn counts as carried, so that the watcher does not take the
    // transcript in (and end the turn) meanwhile; the second probe decides the route.
    turn.carried = generation;
    const auto desktopSize = [&sessionId]() -> std::optional<std::int64_t> {
        const auto info = agent::DesktopTranscriptParser::transcriptInfo(sessionId);
        return info ? std::optional(info->size) : std::nullopt;
    }();
    const bool live = co_await sidecarIsLive();
    if (!turnStillRuns(sessionId, generation)) {
        dropRouteMark(sessionId, generation);
        co_return; // ended while the sidecar was probed (the agent's exit, the hub's stop)
    }
    if (!live) {
        startPromptTask(sessionId, generation, std::move(text), std::move(imageBase64),
                        std::move(imageMimeType));
        co_return;
    }
    std::optional<std::string> imagePath;
    if (imageBase64) {
        // A large image is decoded and written with its file synced: long work.
        auto storing =
            offStrand([sessionId, imageBase64,
                       imageMimeType] { return storePromptImage(sessionId, *imageBase64, imageMimeType); },
                      longWorkExecutor_);
        const auto upload = co_await std::move(storing);
        if (upload.undecodable) {
            endTurn(sessionId, generation, "error", std::string(undecodableImageMessage));
            co_return;
        }
        imagePath = upload.path;
    }
    // From here the transcript watcher follows the turn.
    dropRouteMark(sessionId, generation);
    if (!turnStillRuns(sessionId, generation)) {
        co_return;
    }
    auto* current = state_.session(sessionId);
    if (!current->historyLoaded) {
        // Followed by the watcher from the size it had before the post, so that the reply the post
        // brings is seen and ends the turn.
        current->historyLoaded = true;
        state_.desktopTranscriptSizes[sessionId] = desktopSize.value_or(0);
    }
    auto posted = postedPromptText(text, imagePath);
    startSidecarPost(sessionId, generation, std::move(posted), std::move(text), std::move(imageBase64),
                     std::move(imageMimeType));
}

asio::awaitable<bool> SessionHub::sidecarIsLive() {
    auto probe = agent::SidecarBridge::isLiveAsync(executor_);
    co_return co_await std::move(probe);
}

void SessionHub::dropRouteMark(const std::string& sessionId, std::uint64_t generation) {
    if (const auto turn = state_.turns.find(sessionId);
        turn != state_.turns.end() && turn->second.carried == generation) {
        turn->second.carried.reset();
    }
}

void SessionHub::carryTurn(const std::string& sessionId, std::uint64_t generation) {
    // The session shows its latest turn: the fallback of an older prompt runs without carrying it.
    if (auto& turn = state_.turns[sessionId]; turn.generation == generation) {
        turn.carried = generation;
    }
}

void SessionHub::startPromptTask(const std::string& sessionId, std::uint64_t generation, std::string text,
                                 std::optional<std::string> imageBase64,
                                 std::optional<std::string> imageMimeType) {
    carryTurn(sessionId, generation);
    asio::co_spawn(strand_,
                   promptAgent(shared_from_this(), sessionId, generation, std::move(text),
                               std::move(imageBase64), std::move(imageMimeType)),
                   asio::detached);
}

asio::awaitable<void> SessionHub::promptAgent(std::shared_ptr<SessionHub> self, std::string sessionId,
                                              std::uint64_t generation, std::string text,
                                              std::optional<std::string> imageBase64,
                                              std::optional<std::string> imageMimeType) {
    if (self->stopped_) {
        co_return; // nothing reaches the agent once the hub has stopped
    }
    // The hub is held until the turn is ended.
    std::optional<agent::ACPPromptResult> result;
    std::string failure;
    try {
        result = co_await self->acp_->prompt(sessionId, text, imageBase64, imageMimeType, generation);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (result) {
        self->endTurn(sessionId, generation, result->stopReason, std::nullopt);
    } else {
        self->endTurn(sessionId, generation, "error", failure);
    }
}

void SessionHub::startSidecarPost(const std::string& sessionId, std::uint64_t generation,
                                  std::string postedText, std::string text,
                                  std::optional<std::string> imageBase64,
                                  std::optional<std::string> imageMimeType) {
    // A post may wait for the IDE for a while: the next one into the conversation goes once it is done,
    // and once the agent has answered a post that fell back to it, so that the prompts are taken in the
    // order they came.
    auto place = requestLanes_.join(RequestLane{RequestLane::Kind::posts, sessionId});
    asio::co_spawn(
        strand_,
        [hub = weak_from_this(), executor = executor_, place = std::move(place), sessionId,
         postedText = std::move(postedText), text = std::move(text), imageBase64 = std::move(imageBase64),
         imageMimeType = std::move(imageMimeType), generation]() mutable -> asio::awaitable<void> {
            co_await place.ready();
            if (const auto self = hub.lock();
                !self || self->stopped_ || !self->turnNotAbandoned(sessionId, generation)) {
                co_return; // cancelled, closed or stopped while it waited for its turn
            }
            // The hub is looked up again only once the post returns.
            auto posting = agent::SidecarBridge::sendMessageAsync(executor, sessionId, std::move(postedText));
            const auto posted = co_await std::move(posting);
            const auto self = hub.lock();
            if (!self || posted.success || !self->fallsBack(sessionId, generation)) {
                co_return; // the transcript watcher follows a posted turn from here
            }
            self->carryTurn(sessionId, generation);
            co_await promptAgent(self, sessionId, generation, std::move(text), std::move(imageBase64),
                                 std::move(imageMimeType));
        },
        asio::detached);
}

bool SessionHub::turnNotAbandoned(const std::string& sessionId, std::uint64_t generation) const {
    const auto turn = state_.turns.find(sessionId);
    return state_.session(sessionId) && turn != state_.turns.end() &&
           generation > turn->second.abandonedThrough;
}

bool SessionHub::fallsBack(const std::string& sessionId, std::uint64_t generation) const {
    // The agent client takes the prompt instead, unless its turn was cancelled or abandoned meanwhile.
    // A newer prompt may have been recorded since: this one still reaches the agent.
    if (!turnNotAbandoned(sessionId, generation)) {
        return false;
    }
    // The transcript ended the latest turn: the IDE took the prompt after all.
    return generation != state_.turns.at(sessionId).generation || turnStillRuns(sessionId, generation);
}

bool SessionHub::turnStillRuns(const std::string& sessionId, std::uint64_t generation) const {
    return turnNotAbandoned(sessionId, generation) && state_.turns.at(sessionId).generation == generation &&
           protocol::isTurnUnderWay(state_.session(sessionId)->status);
}

void SessionHub::endTurn(const std::string& sessionId, std::uint64_t generation,
                         const std::string& stopReason, const std::optional<std::string>& errorMessage) {
    if (!state_.isTurnOpen(sessionId, generation)) {
        // The hub has ended this turn already, a newer turn runs, or the session closed: this end changes
        // nothing. The task mark cannot be this turn's, since a recorded prompt at once writes the new
        // turn's mark or ends the turn, an end drops it, and a close drops it with the record.
        return;
    }
    auto end = finishTurn(state_, sessionId, stopReason, errorMessage);
    broadcast(end.messages);
    answerCancelled(std::move(end.droppedRequestIds));
    if (end.sendsArtifacts) {
        broadcastArtifacts();
    }
}

void SessionHub::broadcastArtifacts() {
    asio::co_spawn(
        strand_,
        [hub = weak_from_this(), executor = blockingExecutor_]() -> asio::awaitable<void> {
            if (hub.expired()) {
                co_return;
            }
            // The brain folder can hold hundreds of conversations: it is listed on the blocking pool, and
            // the hub is not held alive meanwhile.
            auto listing = platform::runBlocking(executor, [] { return listArtifacts(std::nullopt); });
            auto artifacts = co_await std::move(listing);
            if (const auto self = hub.lock()) {
                self->broadcast(ServerMessage::ArtifactsUpdated{std::move(artifacts)});
            }
        },
        asio::detached);
}

asio::awaitable<void> SessionHub::cancelTurn(std::string sessionId) {
    if (!state_.session(sessionId)) {
        co_return;
    }
    const auto info = agent::DesktopTranscriptParser::transcriptInfo(sessionId);
    const auto cancellation =
        hub::cancelTurn(state_, sessionId, info ? std::optional(info->size) : std::nullopt);
    broadcast(cancellation->messages);
    co_await acp_->cancel(sessionId);
    if (cancellation->carried) {
        startCancelWatchdog(sessionId, cancellation->generation);
    }
}

void SessionHub::startCancelWatchdog(const std::string& sessionId, std::uint64_t generation) {
    asio::co_spawn(
        strand_,
        [hub = weak_from_this(), sessionId, generation]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor, cancelWatchdogDelay);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            const auto self = hub.lock();
            if (!self) {
                co_return;
            }
            const auto messages = cancelWatchdogFired(self->state_, sessionId, generation);
            if (!messages.empty()) {
                self->broadcast(messages);
            }
        },
        asio::detached);
}

} // namespace oriel::hub
