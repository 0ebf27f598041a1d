/*
 * Implements the hub as a serial actor: each public call wraps its work in onStrand, so the calls
 * here read and change state_, subscribers_ and requestLanes_ only on the hub's strand. handle
 * places each request in ordered lanes, waits for its turn and then dispatches it. broadcast and
 * send hand subscriber handlers shared immutable messages, and publishSummary passes a changed
 * summary to the callback. stop sets stopped_, after which waiting requests end without effect.
 * Listings of folders run off the strand through offStrand and resume on it.
 */
#include "hub/session_hub.hpp"

#include "hub/files/workspaces_and_artifacts.hpp"
#include "hub/hidden_sessions.hpp"
#include "hub/request_lanes.hpp"
#include "hub/session_hub_executors.hpp"
#include "hub/timeline_entries.hpp"
#include "platform/log_line.hpp"

namespace oriel::hub {

namespace asio = boost::asio;
using protocol::ServerMessage;

std::shared_ptr<SessionHub> SessionHub::create(const asio::any_io_executor& executor,
                                               std::shared_ptr<agent::ACPClient> acp,
                                               protocol::HostStatus hostStatus, std::string workspacesRoot,
                                               SummaryCallback onSummaryChanged,
                                               DefaultLevelStore saveDefaultPermissionLevel,
                                               const asio::any_io_executor& blockingExecutor,
                                               const asio::any_io_executor& longWorkExecutor) {
    // Uses `new` rather than make_shared because the constructor is private. The hub must be owned
    // by a shared_ptr before any method calls shared_from_this.
    return std::shared_ptr<SessionHub>(new SessionHub(executor, std::move(acp), std::move(hostStatus),
                                                      std::move(workspacesRoot), std::move(onSummaryChanged),
                                                      std::move(saveDefaultPermissionLevel), blockingExecutor,
                                                      longWorkExecutor));
}

SessionHub::SessionHub(const asio::any_io_executor& executor, std::shared_ptr<agent::ACPClient> acp,
                       protocol::HostStatus hostStatus, std::string workspacesRoot,
                       SummaryCallback onSummaryChanged, DefaultLevelStore saveDefaultPermissionLevel,
                       const asio::any_io_executor& blockingExecutor,
                       const asio::any_io_executor& longWorkExecutor)
    : executor_(executor)
    , strand_(asio::make_strand(executor))
    , blockingExecutor_(blockingExecutor ? blockingExecutor : executor)
    , longWorkExecutor_(longWorkExecutor ? longWorkExecutor : blockingExecutor_)
    , settingsWrites_(asio::make_strand(blockingExecutor_))
    , acp_(std::move(acp))
    , onSummaryChanged_(std::move(onSummaryChanged))
    , saveDefaultPermissionLevel_(std::move(saveDefaultPermissionLevel)) {
    state_.hostStatus = std::move(hostStatus);
    state_.workspacesRoot = std::move(workspacesRoot);
    // Loaded in the constructor, on the caller's thread, before any work reaches the strand.
    state_.hiddenSessionIds = loadHiddenSessionIds();
}

asio::awaitable<void> SessionHub::start() {
    // The captured shared_ptr keeps the hub alive until the strand work ends, even if the caller
    // drops its own pointer.
    return onStrand([self = shared_from_this()] { return self->startOnStrand(); });
}

asio::awaitable<void> SessionHub::stop() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        self->stopOnStrand();
        co_return;
    });
}

asio::awaitable<ServerMessage> SessionHub::subscribe(ClientId clientId, MessageHandler handler) {
    return onStrand([self = shared_from_this(), clientId,
                     handler = std::move(handler)]() mutable -> asio::awaitable<ServerMessage> {
        // operator[] replaces any handler already registered under this id.
        self->subscribers_[clientId] = std::move(handler);
        co_await self->refreshSessionList();
        co_return co_await self->makeSnapshot();
    });
}

asio::awaitable<void> SessionHub::unsubscribe(ClientId clientId) {
    return onStrand([self = shared_from_this(), clientId]() -> asio::awaitable<void> {
        self->subscribers_.erase(clientId);
        co_return;
    });
}

asio::awaitable<void> SessionHub::handle(protocol::ClientMessage message, ClientId clientId) {
    return onStrand(
        [self = shared_from_this(), message = std::move(message), clientId]() -> asio::awaitable<void> {
            // In line behind its sender's earlier requests as it arrives; once first there, behind the
            // earlier changes of what it concerns (a session, a working tree), whoever sent them. A
            // request that waits holds up only its own sender's later ones.
            auto lanes = requestLanes(message, clientId);
            auto place = self->requestLanes_.join(lanes.sender);
            // Only once it is first in its sender's lane does the request enter the shared lanes.
            // This keeps one sender's waiting request from holding up the earlier requests of
            // other senders.
            co_await place.ownTurn();
            // After a stop, a git request skips the working-tree lookup and enters only `others`,
            // so ready() still lets it reach the stopped check below.
            if (lanes.gitSessionId && !self->stopped_) {
                auto entering =
                    self->enterWorkingTree(place, std::move(*lanes.gitSessionId), std::move(lanes.others));
                // enterWorkingTree takes `place` by reference; `place` is a local of this
                // coroutine, so it lives until this await ends.
                co_await std::move(entering);
            } else {
                place.enter(std::move(lanes.others));
            }
            co_await place.ready();
            // Checked again after ready(): the hub can be stopped while the request waits, since
            // other work runs on the strand meanwhile.
            if (self->stopped_) {
                // It waited through the stop: it has no effect, and a phone still listening learns so.
                if (!onlyReplies(message)) {
                    self->send(ServerMessage::Error{"Le pont est arrêté."}, clientId);
                }
                co_return;
            }
            // For example, a RequestSnapshot from a client that unsubscribed while it waited is
            // dropped, while a request with effects still runs after its sender has left.
            if (onlyReplies(message) && !self->subscribers_.contains(clientId)) {
                co_return; // nobody left to answer
            }
            // Neither route can do more with a failure than log it, and a poll of the cloud route must go
            // on to its next command.
            try {
                auto dispatching = self->dispatch(message, clientId);
                co_await std::move(dispatching);
            } catch (const std::exception& error) {
                platform::logError() << "[Bridge] Hub failed to handle a request: " << error.what();
            }
        });
}

asio::awaitable<void> SessionHub::reply(ServerMessage message, ClientId clientId) {
    return onStrand(
        [self = shared_from_this(), message = std::move(message), clientId]() -> asio::awaitable<void> {
            // Joins only this client's lane, so the reply waits for that client's earlier requests
            // and not for other clients' work. After a stop subscribers_ is empty, so send drops
            // the reply.
            auto place = self->requestLanes_.join(clientLane(clientId));
            co_await place.ready();
            self->send(message, clientId);
        });
}

asio::awaitable<std::optional<std::pair<std::string, std::string>>>
SessionHub::lastAssistantSummary(std::string sessionId) {
    return onStrand([self = shared_from_this(), sessionId = std::move(sessionId)]()
                        -> asio::awaitable<std::optional<std::pair<std::string, std::string>>> {
        const auto* session = self->state_.session(sessionId);
        if (!session) {
            co_return std::nullopt;
        }
        const auto* answer = lastAssistantEntry(session->timeline);
        // An empty text stands for a session without an answer; only an unknown session yields
        // nullopt.
        co_return std::pair{session->title, answer ? answer->text : std::string{}};
    });
}

asio::awaitable<protocol::HostStatus> SessionHub::currentHostStatus() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<protocol::HostStatus> {
        co_return self->state_.hostStatus;
    });
}

asio::awaitable<CloudSnapshot> SessionHub::cloudSnapshot() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<CloudSnapshot> {
        // The state is read only after the listing resumes on the strand, so the snapshot includes
        // changes made while the listing ran.
        auto folders = co_await self->listFolders();
        co_return makeCloudSnapshot(self->state_, std::move(folders.first), std::move(folders.second));
    });
}

asio::awaitable<void> SessionHub::startOnStrand() {
    // Installed before the agent starts, so the handler is in place before the agent can emit
    // anything.
    installEventHandler();
    std::optional<agent::ACPInitInfo> started;
    std::string failure;
    try {
        started = co_await acp_->start();
    } catch (const std::exception& error) {
        // Only the error text is recorded here. The outcome is decided below from `started`, where
        // co_await is allowed, which it is not inside a catch handler.
        failure = error.what();
    }
    if (started) {
        state_.hostStatus.engineVersion = started->engineVersion;
        state_.hostStatus.tier = started->tier;
        state_.hostStatus.agyInstalled = true;
        co_await refreshSessionList();
    } else {
        // Without a started agent, agyInstalled says only whether the agy executable can be
        // located.
        state_.hostStatus.agyInstalled = agent::ACPClient::locateAgy().has_value();
        platform::logError() << "[SessionHub] Initial agy acp start deferred: " << failure;
    }
    // Published on both branches, so the callback gets a first summary even when the agent failed
    // to start.
    publishSummary();
    restartTranscriptWatcher();
}

void SessionHub::stopOnStrand() {
    // Set first, so every request that resumes after this point sees the stop.
    stopped_ = true;
    if (transcriptWatchTask_) {
        transcriptWatchTask_->emit(asio::cancellation_type::all);
        transcriptWatchTask_.reset();
    }
    // The tasks run on to their own end, which no longer concerns anyone; remote runs are ended.
    for (auto& [sessionId, turn] : state_.turns) {
        turn.abandon();
    }
    for (const auto& [sessionId, run] : remoteAgentRuns_) {
        run->terminate();
    }
    // The hub stops holding the runs once each has been told to terminate.
    remoteAgentRuns_.clear();
    // Dropped last: later broadcasts reach nobody, and send finds no handler.
    subscribers_.clear();
}

void SessionHub::broadcast(const ServerMessage& message) {
    // The summary callback runs even when there are no subscribers.
    if (reflectsSummaryChange(message)) {
        publishSummary();
    }
    if (subscribers_.empty()) {
        return;
    }
    // One object for every subscriber: a transport encodes it once for all its clients.
    const auto shared = std::make_shared<const OutgoingMessage>(message);
    for (const auto& [clientId, handler] : subscribers_) {
        handler(shared);
    }
}

void SessionHub::broadcast(const std::vector<ServerMessage>& messages) {
    for (const auto& message : messages) {
        broadcast(message);
    }
}

void SessionHub::send(const ServerMessage& message, const ClientId& clientId) {
    const auto found = subscribers_.find(clientId);
    if (found != subscribers_.end()) {
        // A client that is unknown or has unsubscribed gets nothing, and no error is raised.
        found->second(std::make_shared<const OutgoingMessage>(message));
    }
}

void SessionHub::publishSummary() {
    if (!onSummaryChanged_) {
        return;
    }
    // Handed on only when it changed: most of the messages that may change it (an upsert, a resolved
    // request) leave it as it was.
    const bool first = !publishedSummary_;
    if (first) {
        publishedSummary_.emplace();
    }
    // refreshRuntimeSummary comes first so it always runs and fills the summary; `|| first` then
    // hands the first summary on even if the refresh reports no change from the empty one.
    if (refreshRuntimeSummary(state_, *publishedSummary_) || first) {
        onSummaryChanged_(*publishedSummary_);
    }
}

asio::awaitable<std::pair<std::vector<protocol::WorkspaceItem>, std::vector<protocol::ArtifactSummary>>>
SessionHub::listFolders() {
    // A projects folder can be the whole home folder and the brain folder can hold hundreds of
    // conversations: listing them must not hold up the stream.
    auto listing = offStrand([root = state_.workspacesRoot] {
        return std::pair{listWorkspaces(root), listArtifacts(std::nullopt)};
    });
    co_return co_await std::move(listing);
}

asio::awaitable<ServerMessage> SessionHub::makeSnapshot() {
    auto folders = co_await listFolders();
    // The `hub::` qualification picks the free function from snapshots rather than this member of
    // the same name.
    co_return hub::makeSnapshot(state_, std::move(folders.first), std::move(folders.second));
}

} // namespace oriel::hub
