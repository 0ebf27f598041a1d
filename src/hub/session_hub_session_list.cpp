#include "hub/session_hub.hpp"
#include "hub/session_hub_executors.hpp"
#include "hub/session_list.hpp"
#include "platform/log_line.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

namespace oriel::hub {

namespace asio = boost::asio;
using agent::DesktopTranscriptParser::ParsedTranscript;
using protocol::SessionSource;

namespace {

// Between the end of one pass of the transcript watcher and the start of the next.
constexpr auto transcriptWatchInterval = std::chrono::milliseconds(1200);

} // namespace

asio::awaitable<void> SessionHub::refreshSessionList() {
    if (stopped_) {
        co_return; // a stopped hub asks the agent nothing
    }
    std::vector<agent::ACPListedSession> listed;
    try {
        listed = co_await acp_->listSessions();
    } catch (const std::exception& error) {
        platform::logError() << "[SessionHub] session/list failed: " << error.what();
        co_return;
    }
    mergeListedSessions(state_, listed);
    co_await preloadDesktopConversations();
    sortSessionOrder(state_);
    // New sessions and preloaded statuses go out with no message of their own.
    publishSummary();
}

asio::awaitable<void> SessionHub::preloadDesktopConversations() {
    for (const auto& id : preloadCandidates(state_)) {
        const auto info = agent::DesktopTranscriptParser::transcriptInfo(id);
        if (!info) {
            continue;
        }
        const auto transcript = co_await readTranscript(id);
        // The conversation may have been loaded or closed while its transcript was read.
        const auto* session = state_.session(id);
        if (!transcript || transcript->entries.empty() || !session || session->historyLoaded ||
            state_.isCarried(id)) {
            continue; // a prompt may have started a turn in it meanwhile
        }
        applyTranscript(state_, id, *transcript, info->size, TranscriptDate::later,
                        runningState(transcript->isRunning));
    }
}

asio::awaitable<std::optional<ParsedTranscript>> SessionHub::readTranscript(const std::string& sessionId) {
    auto reader = transcripts_.reader(sessionId);
    auto reading = offStrand([reader] { return reader->read(); });
    co_return co_await std::move(reading);
}

void SessionHub::restartTranscriptWatcher() {
    if (transcriptWatchTask_) {
        transcriptWatchTask_->emit(asio::cancellation_type::all);
    }
    auto task = std::make_shared<asio::cancellation_signal>();
    transcriptWatchTask_ = task;
    // The completion handler keeps the signal alive for as long as the loop may look at it.
    asio::co_spawn(strand_, watchTranscripts(weak_from_this()),
                   asio::bind_cancellation_slot(task->slot(), [task](std::exception_ptr) {}));
}

asio::awaitable<void> SessionHub::watchTranscripts(std::weak_ptr<SessionHub> hub) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        timer.expires_after(transcriptWatchInterval);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        const auto cancellation = co_await asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != asio::cancellation_type::none) {
            co_return;
        }
        const auto self = hub.lock();
        if (!self) {
            co_return;
        }
        co_await self->pollDesktopTranscripts();
    }
}

asio::awaitable<void> SessionHub::pollDesktopTranscripts() {
    if (subscribers_.empty()) {
        co_return; // nobody to tell: no transcript is read
    }
    const auto isWatched = [this](const std::string& id) {
        const auto* session = state_.session(id);
        return session && session->source == SessionSource::desktopHistory && session->historyLoaded &&
               !state_.isCarried(id);
    };
    const auto order = state_.sessionOrder;
    for (const auto& id : order) {
        if (!isWatched(id)) {
            continue;
        }
        const auto info = agent::DesktopTranscriptParser::transcriptInfo(id);
        if (!info) {
            continue;
        }
        const auto previous = state_.desktopTranscriptSizes.find(id);
        const bool known = previous != state_.desktopTranscriptSizes.end();
        if ((known && previous->second == info->size) || (!known && info->size == 0)) {
            continue;
        }
        const auto previousSize = known ? previous->second : 0;
        // Taken before parsing, so that a transcript that fails to parse is read again only once it changes.
        state_.desktopTranscriptSizes[id] = info->size;
        const auto transcript = co_await readTranscript(id);
        if (transcript && !isWatched(id)) {
            // A turn started meanwhile: the growth is taken in once the conversation is watched again.
            if (!state_.session(id)) {
                continue;
            }
            if (known) {
                state_.desktopTranscriptSizes[id] = previousSize;
            } else {
                state_.desktopTranscriptSizes.erase(id);
            }
            continue;
        }
        if (!transcript) {
            continue;
        }
        broadcast(takeInWatchedTranscript(state_, id, *transcript, info->size, previousSize));
    }
}

} // namespace oriel::hub
