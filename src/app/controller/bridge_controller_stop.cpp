// Stop, restart, the reactions to network changes, and keep-awake.

#include "agent/acp/acp_client.hpp"
#include "app/controller/bridge_controller_internal.hpp"
#include "app/controller/services_runtime.hpp"
#include "hub/session_hub.hpp"
#include "platform/log_line.hpp"
#include "transport/lan/websocket_server.hpp"

namespace oriel::app {

using namespace controller_detail;

// Leaves the controller not running and holding no services, from any state: each service is moved
// out of its member first, so a second call finds nothing to stop, and their stop is only started
// here and never waited for.
void BridgeController::stop() {
    if (server_) {
        // Blocks until the server's strand has run the stop; the strand never waits for this thread.
        server_->stop();
    }
    server_.reset();
    // With the members now null, a listener failure arriving later is ignored by
    // handleListenerFailed, which checks server_.
    auto acp = std::exchange(acp_, nullptr);
    auto hub = std::exchange(hub_, nullptr);
    auto sync = std::exchange(cloudKitSync_, nullptr);
    setIsRunning(false);
    setIsStarting(false);
    setConnectedClients(0);
    // This releases only an assertion already held; a request still awaiting the system's answer
    // is released in keepAwakeAnswered, since isRunning_ is now false.
    releaseKeepAwake();
    stopServices(std::move(sync), std::move(hub), std::move(acp));
}

void BridgeController::stopServices(std::shared_ptr<CloudSync> sync, std::shared_ptr<hub::SessionHub> hub,
                                    std::shared_ptr<agent::ACPClient> acp) {
    // Drops the stops that have already finished (wait_for with zero returns at once), so the list
    // holds only those still under way.
    std::erase_if(stopsUnderWay_, [](const std::shared_future<void>& stopping) {
        return stopping.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    });
    auto stopping = stopInOrder(runtime_.executor(), std::move(sync), std::move(hub), std::move(acp));
    // stopInOrder returns an invalid future when there was nothing to stop, and that one is not
    // kept.
    if (stopping.valid()) {
        stopsUnderWay_.push_back(std::move(stopping));
    }
}

void BridgeController::stopForQuitting() {
    stop();
    // On this thread, which has nothing left to do: the services run on theirs.
    const auto stopsDeadline = std::chrono::steady_clock::now() + quitStopsLimit;
    for (const auto& stopping : stopsUnderWay_) {
        stopping.wait_until(stopsDeadline);
    }
    // Cleared whether or not each stop finished before the deadline.
    stopsUnderWay_.clear();
    endChildProcesses();
}

void BridgeController::endChildProcesses() {
    // What a stop ended is given its grace; what nothing stops (a git command under way, the agent of
    // a start still under way) is ended likewise.
    if (!runtime_.endChildProcesses(std::chrono::steady_clock::now() + quitChildrenLimit)) {
        platform::logError() << "[Bridge] some child processes had not ended when the application quit";
    }
}

namespace controller_detail {

namespace {

// Order matters: the cloud sync, made on the hub, stops first, then the hub, and the agent client
// last; only its stop is not awaited.
boost::asio::awaitable<void> stopEach(std::shared_ptr<CloudSync> sync, std::shared_ptr<hub::SessionHub> hub,
                                      std::shared_ptr<agent::ACPClient> acp) {
    if (sync) {
        co_await sync->stop();
    }
    if (hub) {
        co_await hub->stop();
    }
    if (acp) {
        acp->stop();
    }
}

} // namespace

std::shared_future<void> stopInOrder(const boost::asio::any_io_executor& executor,
                                     std::shared_ptr<CloudSync> sync, std::shared_ptr<hub::SessionHub> hub,
                                     std::shared_ptr<agent::ACPClient> acp) {
    // Nothing to stop gives a default future, whose valid() is false.
    if (!sync && !hub && !acp) {
        return {};
    }
    // The promise is set by the completion handler once stopEach ends, normally or by an
    // exception, which is logged first, so waiters on the future are released in both cases.
    auto stopped = std::make_shared<std::promise<void>>();
    auto done = stopped->get_future().share();
    boost::asio::co_spawn(executor, stopEach(std::move(sync), std::move(hub), std::move(acp)),
                          [stopped](std::exception_ptr failure) {
                              logFailure("stopping the services", failure);
                              stopped->set_value();
                          });
    return done;
}

} // namespace controller_detail

void BridgeController::restartAfterDelay() {
    // start() ignores this call when a start is already running or under way.
    services_.scheduler->schedule(restartDelay, [this] { start(); });
}

void BridgeController::scheduleNetworkRefresh() {
    // Each change cancels the pending refresh, so a burst of changes yields one refresh
    // networkDebounce after the last of them.
    if (pathDebounceTask_) {
        services_.scheduler->cancel(*pathDebounceTask_);
    }
    pathDebounceTask_ = services_.scheduler->schedule(networkDebounce, [this] {
        // Reset before the refresh, since this timer has run and its id no longer names a pending
        // action.
        pathDebounceTask_.reset();
        refreshAfterDebounce();
    });
}

void BridgeController::refreshAfterDebounce() {
    const auto previousAddress = lanHost_;
    refreshStatus();
    // The server was made with the old LAN address, so a new address restarts a running bridge;
    // any other change only reaches the cloud sync.
    if (isRunning_ && lanHost_ != previousAddress) {
        stop();
        restartAfterDelay();
        return;
    }
    if (cloudKitSync_) {
        spawnDetached(runtime_.executor(), cloudKitSync_->networkDidChange(),
                      "telling the cloud sync of the network change");
    }
}

// Keep-awake.

void BridgeController::setKeepAwakeWhileActive(bool value) {
    setKeepAwakeWhileActiveFlag(value);
    // Saved before re-evaluating, so the choice persists whatever updateKeepAwake decides.
    services_.userDefaults->setBool(UserDefaults::keepAwakeWhileActiveKey, value);
    updateKeepAwake();
}

bool BridgeController::keepAwakeWanted() const {
    // For example, running with the option on, no session running and one approval pending:
    // wanted.
    return isRunning_ && keepAwakeWhileActive_ &&
           (summary_.runningSessionCount > 0 || summary_.pendingApprovalCount > 0);
}

void BridgeController::updateKeepAwake() {
    if (!keepAwakeWanted()) {
        releaseKeepAwake();
        return;
    }
    // One request at a time: keepAwakeRequested_ covers the wait for the system's answer.
    if (isKeepAwakeHeld_ || keepAwakeRequested_) {
        return;
    }
    // The system answers later: the main thread does not wait for it.
    keepAwakeRequested_ = true;
    services_.keepAwake->create([lifetime = LifetimeRef(lifetime_)](std::optional<std::uint32_t> identity) {
        // An answer arriving after the controller is gone is dropped.
        if (const auto alive = lifetime.lock()) {
            alive->controller->keepAwakeAnswered(identity);
        }
    });
}

void BridgeController::keepAwakeAnswered(std::optional<std::uint32_t> identity) {
    keepAwakeRequested_ = false;
    if (!identity) {
        return; // refused: the next change tries again
    }
    // Things may have changed while the system answered.
    if (!keepAwakeWanted() || isKeepAwakeHeld_) {
        // The new assertion is released at once when it is no longer wanted or one is already
        // held, so none is left behind.
        services_.keepAwake->release(*identity);
        return;
    }
    setSleepAssertionID(*identity);
    setIsKeepAwakeHeld(true);
}

void BridgeController::releaseKeepAwake() {
    if (!isKeepAwakeHeld_) {
        return;
    }
    services_.keepAwake->release(sleepAssertionID_);
    setSleepAssertionID(0);
    setIsKeepAwakeHeld(false);
}

} // namespace oriel::app
