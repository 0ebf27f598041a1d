// What the interface asks of the controller on the user's behalf.

#include "agent/sidecar/sidecar_bridge.hpp"
#include "app/controller/bridge_controller_internal.hpp"
#include "app/controller/services_runtime.hpp"
#include "transport/icloud/companion_cloudkit_transport.hpp"

#include <QUrl>

namespace oriel::app {

using namespace controller_detail;

void BridgeController::installSidecar() {
    try {
        agent::SidecarBridge::install(sidecarProjectId);
    } catch (const std::exception& error) {
        setLastError(prefixedError(tr("Installation Sidecar"), error.what()));
        return;
    }
    setSidecarInstalled(true);
    refreshSidecarStatus();
}

void BridgeController::copyPairingURL() {
    services_.clipboard->setText(pairingURL_.toStdString());
    setCopiedFeedback(true);
    // Not kept: every copy clears the flag 2 s later, and the first one to end wins.
    services_.scheduler->schedule(copiedFeedbackDuration, [this] { setCopiedFeedback(false); });
}

void BridgeController::regenerateToken() {
    transport::BridgeConfig next;
    try {
        next = transport::BridgeConfig::loadOrCreate({.regenerateToken = true});
    } catch (const std::exception& error) {
        setLastError(QString::fromStdString(error.what()));
        return;
    }
    settingsChanged(std::move(next));
}

void BridgeController::chooseWorkspacesRoot(const QString& path) {
    // The views' folder dialog gives an address; a plain path is taken as well.
    const QUrl address(path);
    const QString folder = address.isLocalFile() ? address.toLocalFile() : path;
    if (folder.isEmpty()) {
        return; // the dialog was cancelled
    }
    transport::BridgeConfig next;
    try {
        next = transport::BridgeConfig::loadOrCreate({.workspacesRoot = folder.toStdString()});
    } catch (const std::exception& error) {
        setLastError(QString::fromStdString(error.what()));
        return;
    }
    settingsChanged(std::move(next));
}

void BridgeController::settingsChanged(transport::BridgeConfig config) {
    setConfig(config);
    refreshStatus();
    if (isRunning_) {
        stop();
        restartAfterDelay();
    } else {
        // A start under way, stopped meanwhile or not, serves the old settings: it renews itself once
        // started. Without one, the next start takes the new settings and clears this.
        restartWhenStarted_ = true;
    }
}

void BridgeController::setLaunchAtLogin(bool enabled) {
    std::optional<QString> failure;
    try {
        services_.loginItem->setEnabled(enabled);
    } catch (const std::exception& error) {
        failure = prefixedError(tr("Lancement au démarrage"), error.what());
    }
    // The flags show the real state, whatever the request did.
    setLaunchAtLoginFlag(services_.loginItem->isEnabled());
    setLaunchAtLoginRequiresApproval(services_.loginItem->requiresApproval());
    if (failure) {
        setLastError(failure);
    }
}

void BridgeController::installInApplications() {
    std::string executable;
    try {
        executable = services_.installer->install();
    } catch (const std::exception& error) {
        setLastError(prefixedError(tr("Copie dans Applications"), error.what()));
        return;
    }
    stop();
    relaunchInstalledCopy(executable);
}

void BridgeController::relaunchInstalledCopy(const std::string& executable) {
    try {
        services_.launcher->launch(executable);
    } catch (const std::exception& error) {
        // A start clears the error it finds: start first, so that this one shows.
        start();
        setLastError(prefixedError(tr("Relance impossible"), error.what()));
        return;
    }
    services_.quitApplication();
}

void BridgeController::openICloudSettings() {
    const auto transport = services_.cloudTransport;
    if (!transport) {
        return;
    }
    // Without the route's API token there is no address, and nothing opens.
    boost::asio::co_spawn(
        runtime_.executor(), transport->signIn(),
        [lifetime = LifetimeRef(lifetime_)](std::exception_ptr failure, std::optional<std::string> address) {
            if (failure || !address) {
                return;
            }
            post(lifetime, [address = *address](BridgeController& controller) {
                controller.services_.urlOpener->open(address);
            });
        });
}

} // namespace oriel::app
