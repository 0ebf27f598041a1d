// The start of the bridge and the callbacks of its services.

#include "agent/acp/acp_client.hpp"
#include "app/controller/bridge_controller_internal.hpp"
#include "app/controller/listener_failure_text.hpp"
#include "app/controller/services_runtime.hpp"
#include "hub/session_hub.hpp"
#include "transport/lan/websocket_server.hpp"

namespace oriel::app {

using namespace controller_detail;

void BridgeController::start() {
    if (isRunning_ || isStarting_) {
        return;
    }
    setIsStarting(true);
    setLastError(std::nullopt);
    // The hub stores the default level the phone chose: what was read at launch may be stale.
    reloadSettings();
    refreshStatus();
    // This start takes the settings as they are now.
    restartWhenStarted_ = false;
    const StartSettings settings{config_, hostName_, lanHost_};
    const std::uint64_t generation = ++startGeneration_;
    post(lifetime_, [generation, settings](BridgeController& controller) {
        controller.runStartTask(generation, settings);
    });
}

void BridgeController::runStartTask(std::uint64_t generation, const StartSettings& settings) {
    const auto executor = runtime_.executor();
    protocol::HostStatus host{
        .hostName = settings.hostName.toStdString(),
        .engineVersion = {},
        .tier = {},
        .lanHost = settings.lanHost ? std::optional(settings.lanHost->toStdString()) : std::nullopt,
        .tailscaleHost = std::nullopt,
        .port = settings.config.port,
        .workspacesRoot = settings.config.workspacesRoot,
        .agyInstalled = agent::ACPClient::locateAgy().has_value(),
        .defaultPermissionLevel = settings.config.defaultPermissionLevel,
    };
    auto acp = std::make_shared<agent::ACPClient>(executor);
    auto hub = hub::SessionHub::create(
        executor, acp, std::move(host), settings.config.workspacesRoot,
        [lifetime = LifetimeRef(lifetime_)](const hub::BridgeRuntimeSummary& summary) {
            post(lifetime,
                 [summary](BridgeController& controller) { controller.handleSummaryChanged(summary); });
        },
        [](protocol::PermissionPolicyLevel level) {
            transport::BridgeConfig::saveDefaultPermissionLevel(level);
        },
        runtime_.blockingExecutor(), runtime_.longWorkExecutor());

    // The hub never fails to start: an agent that cannot start leaves it running without one.
    boost::asio::co_spawn(
        executor, hub->start(),
        [lifetime = LifetimeRef(lifetime_), executor, generation, settings, acp, hub](std::exception_ptr) {
            // Services that nobody will take are stopped, on the runtime that runs them: at once when the
            // controller is already gone, else when it turns out to be gone on the main thread.
            const auto stopThem = [executor, acp, hub] { stopInOrder(executor, nullptr, hub, acp); };
            if (lifetime.expired()) {
                stopThem();
                return;
            }
            post(
                lifetime,
                [generation, settings, acp, hub](BridgeController& controller) {
                    controller.hubStarted(generation, settings, acp, hub);
                },
                stopThem);
        });
}

void BridgeController::hubStarted(std::uint64_t generation, const StartSettings& settings,
                                  std::shared_ptr<agent::ACPClient> acp,
                                  std::shared_ptr<hub::SessionHub> hub) {
    if (generation != startGeneration_) {
        // A newer start began meanwhile and owns the bridge: what this one made is not kept.
        stopServices(nullptr, std::move(hub), std::move(acp));
        return;
    }
    const auto executor = runtime_.executor();
    const std::uint16_t port = settings.config.port;
    auto server = transport::WebSocketServer::create(
        executor, port, settings.config.token, settings.hostName.toStdString(),
        settings.lanHost ? std::optional(settings.lanHost->toStdString()) : std::nullopt, hub,
        [lifetime = LifetimeRef(lifetime_)](int count) {
            post(lifetime,
                 [count](BridgeController& controller) { controller.handleClientCountChanged(count); });
        },
        [lifetime = LifetimeRef(lifetime_), generation, port](const transport::WebSocketServerError& error) {
            post(lifetime,
                 [generation, port, detail = listenerFailureDetail(error)](BridgeController& controller) {
                     controller.handleListenerFailed(generation, port, detail);
                 });
        });
    try {
        server->start();
    } catch (const std::exception& error) {
        setLastError(QString::fromStdString(error.what()));
        setIsRunning(false);
        setIsStarting(false);
        restartWhenStarted_ = false;
        stopServices(nullptr, std::move(hub), std::move(acp));
        return;
    }

    acp_ = std::move(acp);
    hub_ = hub;
    server_ = std::move(server);
    setIsRunning(true);
    setIsStarting(false);
    // The hub's first summaries came before the bridge ran, and a turn already under way may bring no
    // other for a long while.
    updateKeepAwake();

    if (services_.makeCloudSync) {
        cloudKitSync_ = services_.makeCloudSync(
            hub, [lifetime = LifetimeRef(lifetime_)](transport::CloudKitSyncStatus status,
                                                     std::optional<std::string> message) {
                post(lifetime, [status, message](BridgeController& controller) {
                    controller.handleCloudKitStatus(status, message);
                });
            });
        if (cloudKitSync_) {
            // Its outcome comes back through the status callback only.
            spawnDetached(executor, cloudKitSync_->start(), "starting the cloud sync");
        }
    }

    if (std::exchange(restartWhenStarted_, false)) {
        stop();
        restartAfterDelay();
    }
}

// The services' callbacks.

void BridgeController::handleSummaryChanged(const hub::BridgeRuntimeSummary& summary) {
    setSummary(summary);
    updateKeepAwake();
}

void BridgeController::handleClientCountChanged(int count) {
    setConnectedClients(count);
}

void BridgeController::handleListenerFailed(std::uint64_t generation, std::uint16_t port,
                                            const std::string& detail) {
    // The failure of a server that was stopped meanwhile must not stop the bridge that replaced it.
    if (!server_ || generation != startGeneration_) {
        return;
    }
    stop();
    setLastError(tr("Port %1 indisponible : %2").arg(QString::number(port), QString::fromStdString(detail)));
}

void BridgeController::handleCloudKitStatus(transport::CloudKitSyncStatus status,
                                            std::optional<std::string> message) {
    setCloudKitStatus(status);
    setCloudKitError(message ? std::optional(QString::fromStdString(*message)) : std::nullopt);
}

} // namespace oriel::app
