#pragma once

// What the controller's source files share; not part of its interface.

#include "app/controller/bridge_controller.hpp"
#include "platform/log_line.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

namespace oriel::app {

namespace controller_detail {

struct Lifetime {
    BridgeController* controller;
};

// What a start works with: the settings, host name and address as they were when it was asked for.
struct StartSettings {
    transport::BridgeConfig config;
    QString hostName;
    std::optional<QString> lanHost;
};

inline constexpr std::chrono::milliseconds networkDebounce{1500};
inline constexpr std::chrono::milliseconds restartDelay{250};
inline constexpr std::chrono::milliseconds copiedFeedbackDuration{2000};
// Quitting waits this long at most for the services' stops, which do no long work...
inline constexpr std::chrono::seconds quitStopsLimit{2};
// ...and then for their child processes, which end within their grace (the agent's three seconds).
inline constexpr std::chrono::seconds quitChildrenLimit{5};
inline constexpr double qrScale = 8;
// The project id under which the sidecar registers itself with the IDE.
inline constexpr char sidecarProjectId[] = "outside-of-project";

using LifetimeRef = std::weak_ptr<Lifetime>;

// Runs `work` with the controller on the main thread, later; if the controller is gone by then, runs
// `orElse` instead. Callable from any thread: the reference is only resolved on the main thread, where
// the controller is destroyed.
template <class Work, class OrElse>
void post(LifetimeRef lifetime, Work work, OrElse orElse) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [lifetime = std::move(lifetime), work = std::move(work), orElse = std::move(orElse)]() mutable {
            if (const auto alive = lifetime.lock()) {
                work(*alive->controller);
            } else {
                orElse();
            }
        },
        Qt::QueuedConnection);
}

template <class Work>
void post(LifetimeRef lifetime, Work work) {
    post(std::move(lifetime), std::move(work), [] {});
}

inline void logFailure(const char* what, std::exception_ptr failure) {
    if (!failure) {
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        platform::logError() << "[Bridge] " << what << " failed: " << error.what();
    } catch (...) {
        platform::logError() << "[Bridge] " << what << " failed";
    }
}

// Runs an operation of a service on the runtime and forgets it; a failure is only logged.
template <class Executor>
void spawnDetached(const Executor& executor, boost::asio::awaitable<void> operation, const char* what) {
    boost::asio::co_spawn(executor, std::move(operation),
                          [what](std::exception_ptr failure) { logFailure(what, failure); });
}

// Stops services that nobody holds any more, each on its own executor, strictly one after the other:
// the sync engine, the hub, then the agent client (which terminates the agent). Any may be null. The
// future is ready once they have stopped (no future when there is nothing to stop).
std::shared_future<void> stopInOrder(const boost::asio::any_io_executor& executor,
                                     std::shared_ptr<CloudSync> sync, std::shared_ptr<hub::SessionHub> hub,
                                     std::shared_ptr<agent::ACPClient> acp);

// The prefix, " : " and the description; the prefix stays when the description is empty.
QString prefixedError(const QString& prefix, const std::string& description);

} // namespace controller_detail
} // namespace oriel::app
