#include "transport/icloud/cloudkit_error.hpp"
#include "transport/icloud/companion_cloudkit_config.hpp"
#include "transport/icloud/sync/cloudkit_bridge_sync.hpp"
#include "transport/icloud/sync/cloudkit_bridge_sync_executors.hpp"

#include <algorithm>
#include <exception>
#include <type_traits>

#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace oriel::transport {

namespace asio = boost::asio;
using protocol::ServerMessage;
using protocol::SessionRunStatus;
using namespace std::chrono_literals;

namespace {

// A command batch is followed by this publish, which takes the place of the replies' own.
constexpr auto publishAfterCommands = 350ms;

bool isCancellation(const std::exception_ptr& error) {
    if (isCloudKitError(error, CKErrorCode::operationCancelled)) {
        return true;
    }
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& failure) {
        return failure.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

} // namespace

asio::awaitable<void> CloudKitBridgeSync::handle(ServerMessage message) {
    return onStrand([self = shared_from_this(), message = std::move(message)]() -> asio::awaitable<void> {
        self->react(message);
        co_return;
    });
}

void CloudKitBridgeSync::react(const ServerMessage& message) {
    if (!isActive_) {
        return;
    }
    std::visit(
        [this](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ServerMessage::SessionUpserted>) {
                noteUpsertedStatus(kind.session);
            } else if constexpr (std::is_same_v<Kind, ServerMessage::SessionRemoved>) {
                lastKnownSessionStatus_.erase(kind.sessionId);
            } else if constexpr (std::is_same_v<Kind, ServerMessage::PermissionRequested>) {
                writeApprovalRecord(kind.request);
            } else if constexpr (std::is_same_v<Kind, ServerMessage::PermissionResolved>) {
                removeApprovalRecord(kind.requestId);
            } else if constexpr (std::is_same_v<Kind, ServerMessage::StatusChanged>) {
                noteStatusChange(kind);
            } else if constexpr (std::is_same_v<Kind, ServerMessage::ArtifactLoaded>) {
                latestArtifact_ = kind.document;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::FileContent>) {
                latestFilePreview_ = kind.preview;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::GitDiffLoaded>) {
                latestGitDiff_ = kind.snapshot;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::GitActionCompleted>) {
                latestGitAction_ = kind.result;
            }
            // Everything else (errors included, whose text the cloud route has no place for) only
            // changes what the next snapshot shows.
        },
        message.kind);
    if (const auto delay = publishDelay(message)) {
        schedulePublish(*delay);
    }
}

// An upsert tells of a turn that starts, never of one that ends: that is the status change's job.
void CloudKitBridgeSync::noteUpsertedStatus(const protocol::SessionState& session) {
    const auto known = lastKnownSessionStatus_.find(session.id);
    if (known == lastKnownSessionStatus_.end() || protocol::isTurnUnderWay(session.status)) {
        lastKnownSessionStatus_[session.id] = session.status;
    }
}

void CloudKitBridgeSync::noteStatusChange(const ServerMessage::StatusChanged& change) {
    std::optional<SessionRunStatus> previous;
    if (const auto known = lastKnownSessionStatus_.find(change.sessionId);
        known != lastKnownSessionStatus_.end()) {
        previous = known->second;
    }
    lastKnownSessionStatus_[change.sessionId] = change.status;
    const bool turnEnded =
        previous && protocol::isTurnUnderWay(*previous) &&
        (change.status == SessionRunStatus::idle || change.status == SessionRunStatus::error);
    if (!turnEnded) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto last = lastTurnPushAt_.find(change.sessionId);
    if (last != lastTurnPushAt_.end() && now - last->second < options_.turnNoticeSpacing) {
        return; // too close to the session's last notice: none for this end, now or later
    }
    lastTurnPushAt_[change.sessionId] = now;
    startTurnFinishedNotice(change.sessionId, change.status, change.error);
}

void CloudKitBridgeSync::writeApprovalRecord(const protocol::PermissionRequest& request) {
    // A failed save is dropped: the companion still sees the request in the next snapshot.
    recordWrites_.push(transport_->publishApprovalRequest(
        request.id, request.sessionId, request.toolName, request.title, request.summary,
        request.approvingOptionId(), request.refusingOptionId()));
}

void CloudKitBridgeSync::removeApprovalRecord(const std::string& requestId) {
    recordWrites_.push(transport_->deleteRecordNamed(requestId));
}

void CloudKitBridgeSync::startTurnFinishedNotice(std::string sessionId, SessionRunStatus status,
                                                 std::optional<std::string> error) {
    asio::co_spawn(strand_,
                   sendTurnFinishedNotice(weak_from_this(), std::move(sessionId), status, std::move(error)),
                   asio::detached);
}

asio::awaitable<void> CloudKitBridgeSync::sendTurnFinishedNotice(std::weak_ptr<CloudKitBridgeSync> engine,
                                                                 std::string sessionId,
                                                                 SessionRunStatus status,
                                                                 std::optional<std::string> error) {
    std::shared_ptr<hub::SessionHub> hub;
    std::shared_ptr<CompanionCloudKitTransport> transport;
    if (const auto self = engine.lock()) {
        hub = self->hub_;
        transport = self->transport_;
    } else {
        co_return;
    }
    // Awaitables are named before they are awaited: GCC 12 destroys twice the arguments of a call made
    // inside a co_await expression when the frame goes while suspended.
    auto asking = hub->lastAssistantSummary(sessionId);
    const auto summary = co_await std::move(asking);
    const bool isError = status == SessionRunStatus::error;
    std::string text;
    if (isError && error && !error->empty()) {
        text = *error;
    } else if (summary) {
        text = summary->second;
    }
    std::string title = summary ? summary->first : std::string{cloudkit_schema::fallbackTitle};
    try {
        auto publishing = transport->publishTurnNotification(std::move(sessionId), std::move(title),
                                                             std::move(text), isError);
        co_await std::move(publishing);
    } catch (...) {
        // A notice that cannot be written is not worth a retry: the snapshot shows the turn's end.
    }
}

// Publishing.

void CloudKitBridgeSync::schedulePublish(SyncTask::Duration delay) {
    if (isPublishingSnapshot_) {
        needsSnapshotRepublish_ = true;
        return;
    }
    if (!shouldRun_) {
        return;
    }
    startPublishTimer(delay);
}

void CloudKitBridgeSync::startPublishTimer(SyncTask::Duration delay) {
    startDelayed(&CloudKitBridgeSync::publishDebounceTask_, delay, &CloudKitBridgeSync::publishSnapshotNow);
}

asio::awaitable<void> CloudKitBridgeSync::publishSnapshotNow() {
    if (!isActive_) {
        co_return;
    }
    if (isPublishingSnapshot_) {
        needsSnapshotRepublish_ = true;
        co_return;
    }
    isPublishingSnapshot_ = true;
    const auto run = run_;
    for (;;) {
        needsSnapshotRepublish_ = false;
        std::exception_ptr failure;
        try {
            hub::CloudSnapshot cloud = co_await hub_->cloudSnapshot();
            // The reply slots as they are now, after the hub's answer.
            CloudKitBridgeSnapshot snapshot{std::move(cloud.host),
                                            std::move(cloud.workspaces),
                                            std::move(cloud.sessions),
                                            std::move(cloud.artifacts),
                                            latestArtifact_,
                                            latestGitDiff_,
                                            latestGitAction_,
                                            latestFilePreview_,
                                            platform::now()};
            auto uploading = transport_->publishSnapshot(std::move(snapshot));
            co_await std::move(uploading);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            uploadRetryAttempt_ = 0;
            report(run, CloudKitSyncStatus::active);
            if (needsSnapshotRepublish_ && isActive_ && stillRuns(run)) {
                continue;
            }
            isPublishingSnapshot_ = false;
            co_return;
        }
        if (!isCancellation(failure)) {
            report(run, CloudKitSyncStatus::error, cloudKitErrorMessage(failure));
        }
        isPublishingSnapshot_ = false;
        retryFailedUpload(run);
        co_return;
    }
}

// The companion must not keep a stale state after a passing failure: unless a newer publish is on
// its way, the upload is tried again after the back-off delays.
void CloudKitBridgeSync::retryFailedUpload(std::uint64_t run) {
    if (!stillRuns(run) || !isActive_ || publishDebounceTask_) {
        return;
    }
    uploadRetryAttempt_ = std::min(uploadRetryAttempt_ + 1, options_.retryDelays.size());
    startPublishTimer(retryDelay(options_, uploadRetryAttempt_));
}

// Commands.

asio::awaitable<void> CloudKitBridgeSync::pollCommands() {
    return onStrand([self = shared_from_this()] { return self->pollCommandsOnStrand(); });
}

asio::awaitable<void> CloudKitBridgeSync::pollCommandsOnStrand() {
    if (!isActive_) {
        co_return;
    }
    std::vector<CloudKitQueuedCommand> commands;
    try {
        commands = co_await transport_->fetchPendingCommands();
    } catch (...) {
        // The next cycle asks again, later each time while the fetch keeps failing.
        failedFetches_ = std::min(failedFetches_ + 1, options_.retryDelays.size());
        co_return;
    }
    failedFetches_ = 0;
    if (commands.empty()) {
        co_return;
    }
    lastCommandReceivedAt_ = std::chrono::steady_clock::now();
    // From here the batch is handed over and deleted, even if the engine stops meanwhile: the transport
    // has moved past these records. Only a command that cannot be recorded stops it, and the transport
    // then reads it and those after it again.
    std::vector<std::string> names;
    names.reserve(commands.size());
    for (const auto& command : commands) {
        // Another engine of the process may have read the same record meanwhile: one hands it over.
        bool claimed = false;
        try {
            auto claiming = transport_->claimCommand(command.account(), command.recordName());
            claimed = co_await std::move(claiming);
        } catch (...) {
            // Not recorded, so not handed over: it and the rest come back with a later fetch, in order.
            failedFetches_ = std::min(failedFetches_ + 1, options_.retryDelays.size());
            break;
        }
        names.push_back(command.recordName());
        if (!claimed) {
            continue; // its record is deleted again below
        }
        auto handling = hub_->handle(command.message(), subscriberId_);
        co_await std::move(handling);
    }
    auto deleting = transport_->deleteCommandRecords(std::move(names));
    co_await std::move(deleting);
    schedulePublish(publishAfterCommands);
}

} // namespace oriel::transport
