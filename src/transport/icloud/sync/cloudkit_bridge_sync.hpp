#pragma once

#include "hub/session_hub.hpp"
#include "protocol/messages/server_message.hpp"
#include "transport/icloud/cloudkit_sync_status.hpp"
#include "transport/icloud/companion_cloudkit_transport.hpp"
#include "transport/icloud/sync/serial_work_queue.hpp"
#include "transport/icloud/sync/sync_schedule.hpp"
#include "transport/icloud/sync/sync_task.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

namespace oriel::transport {

// The bridge's side of the cloud route: while the bridge runs it keeps one subscription on the hub,
// publishes the hub's state as the snapshot record, polls the companion's command records and hands
// them to the hub, and writes the approval and turn-finished records behind the companion's push
// notifications. A serial actor on its own strand; every operation runs there and none throws. Its
// background tasks hold it weakly. Owned through a std::shared_ptr, one per start of the bridge.
//
// Each start is a run of its own: after `stop`, work of that run that is still under way reports
// nothing and starts nothing further, except that a batch of commands already fetched is handed to
// the hub and deleted in full, so that no command is lost.
class CloudKitBridgeSync : public std::enable_shared_from_this<CloudKitBridgeSync> {
public:
    // Called on the engine's strand with a status and, for some, a French message.
    using StatusCallback = std::function<void(CloudKitSyncStatus, const std::optional<std::string>&)>;
    using Options = SyncEngineTimings;

    // Throws std::invalid_argument when `options` has no retry delay.
    static std::shared_ptr<CloudKitBridgeSync> create(const boost::asio::any_io_executor& executor,
                                                      std::shared_ptr<hub::SessionHub> hub,
                                                      std::shared_ptr<CompanionCloudKitTransport> transport,
                                                      StatusCallback onStatusChanged, Options options);

    // Begins syncing: activates now, and retries with a growing delay while that fails.
    boost::asio::awaitable<void> start();
    // The machine's network changed: publish now when active, else activate again from the shortest
    // retry delay.
    boost::asio::awaitable<void> networkDidChange();
    // The signed-in user changed: forget the transport's caches and activate again.
    boost::asio::awaitable<void> accountDidChange();
    // Ends syncing: cancels the pending work, leaves the hub and reports `disabled`.
    boost::asio::awaitable<void> stop();

    // One message of the hub (the subscription hands them over in the hub's order).
    boost::asio::awaitable<void> handle(protocol::ServerMessage message);
    // Fetches the pending commands, hands them to the hub and deletes their records.
    boost::asio::awaitable<void> pollCommands();

private:
    CloudKitBridgeSync(const boost::asio::any_io_executor& executor, std::shared_ptr<hub::SessionHub> hub,
                       std::shared_ptr<CompanionCloudKitTransport> transport, StatusCallback onStatusChanged,
                       Options options);

    template <class Operation>
    auto onStrand(Operation operation);

    // Whether work begun in run `run` may go on.
    bool stillRuns(std::uint64_t run) const { return shouldRun_ && run == run_; }
    void report(std::uint64_t run, CloudKitSyncStatus status, std::optional<std::string> message = {});

    // Lifecycle.
    boost::asio::awaitable<void> activate();
    void scheduleRetry();
    // Replaces the task in `slot` by one that runs `then` after `delay`, unless it is cancelled first.
    using TaskSlot = std::shared_ptr<SyncTask> CloudKitBridgeSync::*;
    using Step = boost::asio::awaitable<void> (CloudKitBridgeSync::*)();
    void startDelayed(TaskSlot slot, SyncTask::Duration delay, Step then);
    static boost::asio::awaitable<void> runDelayed(std::weak_ptr<CloudKitBridgeSync> engine,
                                                   std::shared_ptr<SyncTask> task, TaskSlot slot,
                                                   SyncTask::Duration delay, Step then);
    void startCommandPollLoop();
    static boost::asio::awaitable<void> runCommandPollLoop(std::weak_ptr<CloudKitBridgeSync> engine,
                                                           std::shared_ptr<SyncTask> task);
    boost::asio::awaitable<SyncEngineTimings::Duration> nextPollInterval();
    hub::SessionHub::MessageHandler hubMessageHandler();
    static void cancel(std::shared_ptr<SyncTask>& task);

    // Reactions.
    void react(const protocol::ServerMessage& message);
    void noteUpsertedStatus(const protocol::SessionState& session);
    void noteStatusChange(const protocol::ServerMessage::StatusChanged& change);
    void writeApprovalRecord(const protocol::PermissionRequest& request);
    void removeApprovalRecord(const std::string& requestId);
    void startTurnFinishedNotice(std::string sessionId, protocol::SessionRunStatus status,
                                 std::optional<std::string> error);
    static boost::asio::awaitable<void> sendTurnFinishedNotice(std::weak_ptr<CloudKitBridgeSync> engine,
                                                               std::string sessionId,
                                                               protocol::SessionRunStatus status,
                                                               std::optional<std::string> error);
    void schedulePublish(SyncTask::Duration delay);
    void startPublishTimer(SyncTask::Duration delay);
    boost::asio::awaitable<void> publishSnapshotNow();
    void retryFailedUpload(std::uint64_t run);
    boost::asio::awaitable<void> pollCommandsOnStrand();

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<hub::SessionHub> hub_;
    std::shared_ptr<CompanionCloudKitTransport> transport_;
    hub::ClientId subscriberId_;
    StatusCallback onStatusChanged_;
    Options options_;

    // The current run: counted up by every start and stop.
    std::uint64_t run_ = 0;
    bool isActive_ = false;
    bool shouldRun_ = false;
    std::shared_ptr<SyncTask> commandPollTask_;
    // A pending publish: a debounce, or the retry of a failed upload.
    std::shared_ptr<SyncTask> publishDebounceTask_;
    bool isPublishingSnapshot_ = false;
    bool needsSnapshotRepublish_ = false;
    std::shared_ptr<SyncTask> retryTask_;
    std::size_t retryAttempt_ = 0;
    std::size_t uploadRetryAttempt_ = 0;
    // Command fetches that failed in a row: the polls back off while a page keeps failing.
    std::size_t failedFetches_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastCommandReceivedAt_;
    std::optional<protocol::ArtifactDocument> latestArtifact_;
    std::optional<protocol::GitDiffSnapshot> latestGitDiff_;
    std::optional<protocol::GitActionResult> latestGitAction_;
    std::optional<protocol::MacFilePreview> latestFilePreview_;
    std::map<std::string, protocol::SessionRunStatus> lastKnownSessionStatus_;
    std::map<std::string, std::chrono::steady_clock::time_point> lastTurnPushAt_;
    // Approval records are saved and removed in the order of the hub's messages.
    SerialWorkQueue recordWrites_;
};

} // namespace oriel::transport
