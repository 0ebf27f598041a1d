/*
 * Drives the engine's lifecycle on its strand: start, stop and the network and account callbacks
 * lead to activate, which takes the command list, checks the account, ensures the zone, subscribes
 * to the hub, publishes a snapshot and starts the poll loop. Each failure along the way reports a
 * status and goes through scheduleRetry, which arms retryTask_ to call activate again after a
 * growing delay. Delayed steps and the poll loop run as detached coroutines that hold the engine
 * only weakly, and each task slot keeps at most one pending task.
 */
#include "transport/icloud/sync/cloudkit_bridge_sync.hpp"

#include "transport/icloud/sync/cloudkit_bridge_sync_executors.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/uuid/random_generator.hpp>

namespace oriel::transport {

namespace asio = boost::asio;

namespace {

// Why the route stays off in this process, if it does.
std::optional<std::string_view> refusalMessage(HandledCommands::Keeping keeping) {
    // heldElsewhere and unavailable are the only refusals; any other keeping lets activation go
    // on.
    switch (keeping) {
    case HandledCommands::Keeping::heldElsewhere:
        return anotherCopyMessage;
    case HandledCommands::Keeping::unavailable:
        return commandListUnavailableMessage;
    default:
        return std::nullopt;
    }
}

} // namespace

std::shared_ptr<CloudKitBridgeSync>
CloudKitBridgeSync::create(const asio::any_io_executor& executor, std::shared_ptr<hub::SessionHub> hub,
                           std::shared_ptr<CompanionCloudKitTransport> transport,
                           StatusCallback onStatusChanged, Options options) {
    // The back-off counters are capped at retryDelays.size(), so an empty list is refused before
    // any engine exists.
    if (options.retryDelays.empty()) {
        throw std::invalid_argument("the sync engine needs at least one retry delay");
    }
    // The constructor is private because the engine relies on shared_from_this and weak_from_this.
    return std::shared_ptr<CloudKitBridgeSync>(new CloudKitBridgeSync(
        executor, std::move(hub), std::move(transport), std::move(onStatusChanged), std::move(options)));
}

// strand_ is declared first, so it is initialised before recordWrites_ is built on it.
CloudKitBridgeSync::CloudKitBridgeSync(const asio::any_io_executor& executor,
                                       std::shared_ptr<hub::SessionHub> hub,
                                       std::shared_ptr<CompanionCloudKitTransport> transport,
                                       StatusCallback onStatusChanged, Options options)
    : strand_(asio::make_strand(executor))
    , hub_(std::move(hub))
    , transport_(std::move(transport))
    , subscriberId_(boost::uuids::random_generator()())
    , onStatusChanged_(std::move(onStatusChanged))
    , options_(std::move(options))
    , recordWrites_(strand_) {}

void CloudKitBridgeSync::report(std::uint64_t run, CloudKitSyncStatus status,
                                std::optional<std::string> message) {
    // A report from a stopped or replaced run is dropped, so a late reply cannot overwrite the
    // current run's status.
    if (stillRuns(run) && onStatusChanged_) {
        onStatusChanged_(status, message);
    }
}

// A null slot is left as it is, so cancelling twice does nothing more.
void CloudKitBridgeSync::cancel(std::shared_ptr<SyncTask>& task) {
    if (task) {
        task->cancel();
        task.reset();
    }
}

// Lifecycle.

asio::awaitable<void> CloudKitBridgeSync::start() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        // A start of a running engine goes on with the same run.
        if (!self->shouldRun_) {
            // Only a start from the stopped state opens a new run; the bump makes every task of
            // the earlier run fail stillRuns.
            self->shouldRun_ = true;
            ++self->run_;
        }
        cancel(self->retryTask_);
        co_await self->activate();
    });
}

asio::awaitable<void> CloudKitBridgeSync::networkDidChange() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        if (!self->shouldRun_) {
            co_return;
        }
        if (self->isActive_) {
            co_await self->publishSnapshotNow();
            co_return;
        }
        // Resetting to 0 makes the next scheduleRetry use attempt 1, the shortest delay.
        self->retryAttempt_ = 0;
        cancel(self->retryTask_);
        co_await self->activate();
    });
}

asio::awaitable<void> CloudKitBridgeSync::accountDidChange() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        // Even when stopped: the next run must not use the former user's zone, record or token.
        self->transport_->resetState();
        // Clearing isActive_ lets activate run again, and makes react and the poll cycle ignore
        // work until it succeeds; the run number is kept.
        self->isActive_ = false;
        cancel(self->commandPollTask_);
        self->retryAttempt_ = 0;
        if (self->shouldRun_) {
            co_await self->activate();
        }
    });
}

asio::awaitable<void> CloudKitBridgeSync::stop() {
    return onStrand([self = shared_from_this()]() -> asio::awaitable<void> {
        self->shouldRun_ = false;
        self->isActive_ = false;
        // Bumping the run makes any await still under way in activate or a publish find stillRuns
        // false.
        ++self->run_;
        cancel(self->retryTask_);
        cancel(self->commandPollTask_);
        cancel(self->publishDebounceTask_);
        co_await self->hub_->unsubscribe(self->subscriberId_);
        // A start made while the hub let go of the subscription speaks for itself.
        if (!self->shouldRun_ && self->onStatusChanged_) {
            self->onStatusChanged_(CloudKitSyncStatus::disabled, std::nullopt);
        }
    });
}

asio::awaitable<void> CloudKitBridgeSync::activate() {
    if (!shouldRun_ || isActive_) {
        co_return;
    }
    // The run is captured before the first await; after each await, a stop or a new run ends this
    // activation without reports or further steps.
    const auto run = run_;
    // Another copy of the bridge runs the route for this home, or its list cannot be locked: this one
    // leaves the route off, and tries again later (that copy may end).
    const auto keeping = co_await transport_->takeCommandList();
    if (!stillRuns(run)) {
        co_return;
    }
    if (const auto refusal = refusalMessage(keeping)) {
        report(run, CloudKitSyncStatus::unavailable, std::string{*refusal});
        scheduleRetry();
        co_return;
    }
    report(run, CloudKitSyncStatus::checking);
    const CloudKitSyncStatus account = co_await transport_->accountStatus();
    if (!stillRuns(run)) {
        co_return;
    }
    // A missing account gets its own message; any other non-active status is reported bare, and
    // both retry.
    if (account == CloudKitSyncStatus::noAccount) {
        report(run, account, std::string{noAccountMessage});
        scheduleRetry();
        co_return;
    }
    if (account != CloudKitSyncStatus::active) {
        report(run, account);
        scheduleRetry();
        co_return;
    }
    // The exception is kept until the run check has passed, so a failure of a stopped run reports
    // nothing.
    std::exception_ptr zoneFailure;
    try {
        co_await transport_->ensureZone();
    } catch (...) {
        zoneFailure = std::current_exception();
    }
    if (!stillRuns(run)) {
        co_return;
    }
    if (zoneFailure) {
        report(run, CloudKitSyncStatus::error, cloudKitErrorMessage(zoneFailure));
        scheduleRetry();
        co_return;
    }
    isActive_ = true;
    // A later failure starts the back-off again from its shortest delay.
    retryAttempt_ = 0;
    report(run, CloudKitSyncStatus::active);
    // The engine publishes its own snapshot record: the hub's snapshot message is not needed.
    auto subscribing = hub_->subscribe(subscriberId_, hubMessageHandler());
    co_await std::move(subscribing);
    if (!shouldRun_) {
        // Stopped while subscribing: leave no handler behind.
        co_await hub_->unsubscribe(subscriberId_);
        co_return;
    }
    // Gone inactive meanwhile (an account change): the activation that followed takes over.
    if (!stillRuns(run) || !isActive_) {
        co_return;
    }
    // The first snapshot is uploaded before the poll loop starts, and polling begins only if this
    // run is still current and active afterwards.
    co_await publishSnapshotNow();
    if (!stillRuns(run) || !isActive_) {
        co_return;
    }
    startCommandPollLoop();
}

void CloudKitBridgeSync::scheduleRetry() {
    if (!shouldRun_) {
        return;
    }
    // The attempt stops growing at the number of delays: with three delays, attempts go 1, 2, 3,
    // 3, so the last delay repeats.
    retryAttempt_ = std::min(retryAttempt_ + 1, options_.retryDelays.size());
    startDelayed(&CloudKitBridgeSync::retryTask_, retryDelay(options_, retryAttempt_),
                 &CloudKitBridgeSync::activate);
}

void CloudKitBridgeSync::startDelayed(TaskSlot slot, SyncTask::Duration delay, Step then) {
    // Any task already in the slot is cancelled first.
    cancel(this->*slot);
    auto task = std::make_shared<SyncTask>(strand_);
    this->*slot = task;
    asio::co_spawn(strand_, runDelayed(weak_from_this(), std::move(task), slot, delay, then), asio::detached);
}

asio::awaitable<void> CloudKitBridgeSync::runDelayed(std::weak_ptr<CloudKitBridgeSync> engine,
                                                     std::shared_ptr<SyncTask> task, TaskSlot slot,
                                                     SyncTask::Duration delay, Step then) {
    co_await task->sleep(delay);
    const auto self = engine.lock();
    // A cancelled task or a destroyed engine ends here without running the step.
    if (task->cancelled() || !self) {
        co_return;
    }
    // The slot is cleared only if it still holds this task, so a newer task put there meanwhile is
    // kept; clearing it before the step lets retryFailedUpload see the publish slot as free.
    if (auto& held = self.get()->*slot; held == task) {
        held.reset();
    }
    co_await (self.get()->*then)();
}

void CloudKitBridgeSync::startCommandPollLoop() {
    // The previous loop finishes any cycle under way and then stops at its next cancelled check.
    cancel(commandPollTask_);
    commandPollTask_ = std::make_shared<SyncTask>(strand_);
    asio::co_spawn(strand_, runCommandPollLoop(weak_from_this(), commandPollTask_), asio::detached);
}

asio::awaitable<void> CloudKitBridgeSync::runCommandPollLoop(std::weak_ptr<CloudKitBridgeSync> engine,
                                                             std::shared_ptr<SyncTask> task) {
    // One cycle never overlaps the next; the engine is held only while a cycle works, not while it sleeps.
    while (!task->cancelled()) {
        SyncTask::Duration interval{};
        if (const auto self = engine.lock()) {
            interval = co_await self->nextPollInterval();
        } else {
            co_return;
        }
        co_await task->sleep(interval);
        if (task->cancelled()) {
            co_return;
        }
        if (const auto self = engine.lock()) {
            co_await self->pollCommandsOnStrand();
        } else {
            co_return;
        }
    }
}

asio::awaitable<SyncEngineTimings::Duration> CloudKitBridgeSync::nextPollInterval() {
    // A fresh look every cycle: only the sessions that the snapshot record carries count.
    const hub::CloudSnapshot cloud = co_await hub_->cloudSnapshot();
    const auto interval = commandPollInterval(options_, cloud.sessions, lastCommandReceivedAt_,
                                              std::chrono::steady_clock::now());
    if (failedFetches_ == 0) {
        co_return interval;
    }
    // After failed fetches the poll waits at least the back-off delay for that count: with
    // failedFetches_ at 2, the interval is the larger of the normal one and retryDelay for 2.
    co_return std::max(interval, retryDelay(options_, failedFetches_));
}

hub::SessionHub::MessageHandler CloudKitBridgeSync::hubMessageHandler() {
    // Called on the hub's strand in the hub's order; posting to the engine's strand keeps that order.
    return [engine = weak_from_this(), strand = strand_](const hub::SharedMessage& message) {
        // Only a weak pointer is captured, so a subscription left on the hub does not keep the
        // engine alive; a message that arrives after the engine is gone is dropped.
        asio::post(strand, [engine, message] {
            if (const auto self = engine.lock()) {
                // react is called directly, not through handle, because this closure already runs
                // on the strand.
                self->react(message->message());
            }
        });
    };
}

} // namespace oriel::transport
