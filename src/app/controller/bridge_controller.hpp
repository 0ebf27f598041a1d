#pragma once

#include "app/controller/bridge_controller_dependencies.hpp"
#include "hub/bridge_runtime_summary.hpp"
#include "transport/icloud/cloudkit_sync_status.hpp"
#include "transport/lan/bridge_config.hpp"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oriel::agent {
class ACPClient;
}
namespace oriel::hub {
class SessionHub;
}
namespace oriel::transport {
class WebSocketServer;
class WebSocketServerError;
} // namespace oriel::transport

namespace oriel::app {

class ServicesRuntime;

namespace controller_detail {
struct Lifetime;
struct StartSettings;
} // namespace controller_detail

// The one object of the application that the interface talks to. It holds every value that the tray
// and the welcome window show, and owns the four services of a running bridge: the agent client, the
// session hub, the WebSocket server and the cloud sync engine.
//
// Lives on the Qt main thread, and every property is read and written there. The services run on the
// services runtime; what they report hops to the main thread in a queued call, and is dropped when the
// controller is gone by then. Each property's change signal is emitted only when the value really
// changes.
class BridgeController : public QObject {
    Q_OBJECT

    // What the views read.
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool isStarting READ isStarting NOTIFY isStartingChanged)
    Q_PROPERTY(int connectedClients READ connectedClients NOTIFY connectedClientsChanged)
    // {sessionCount, runningSessionCount, pendingApprovalCount (int), engineVersion (string),
    //  activeSessions: [{id, title, workspaceName, cwd, status, source (strings)}]}
    Q_PROPERTY(QVariantMap summary READ summaryProperty NOTIFY summaryChanged)
    Q_PROPERTY(QString hostName READ hostName NOTIFY hostNameChanged)
    // The LAN address; empty when there is none.
    Q_PROPERTY(QString lanHost READ lanHostProperty NOTIFY lanHostChanged)
    // {port (int), workspacesRoot (string), defaultPermissionLevel (its case name)}; the token is only
    // shown inside the pairing link.
    Q_PROPERTY(QVariantMap config READ configProperty NOTIFY configChanged)
    Q_PROPERTY(QString pairingURL READ pairingURL NOTIFY pairingURLChanged)
    // The pairing QR code as a "data:image/png;base64," address, one module 8 pixels wide (draw it
    // without smoothing); empty when there is none.
    Q_PROPERTY(QUrl qrImage READ qrImageProperty NOTIFY qrImageChanged)
    // The one error shown in the banner; empty when there is none.
    Q_PROPERTY(QString lastError READ lastErrorProperty NOTIFY lastErrorChanged)
    // Whether there is an error at all: an empty description still shows the banner.
    Q_PROPERTY(bool hasLastError READ hasLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(bool copiedFeedback READ copiedFeedback NOTIFY copiedFeedbackChanged)
    Q_PROPERTY(bool sidecarInstalled READ sidecarInstalled NOTIFY sidecarInstalledChanged)
    Q_PROPERTY(bool sidecarLive READ sidecarLive NOTIFY sidecarLiveChanged)
    Q_PROPERTY(bool agyInstalled READ agyInstalled NOTIFY agyInstalledChanged)
    Q_PROPERTY(bool isInApplicationsFolder READ isInApplicationsFolder CONSTANT)
    Q_PROPERTY(bool isKeepAwakeHeld READ isKeepAwakeHeld NOTIFY isKeepAwakeHeldChanged)
    // The status's case name ("checking", "active", ...), and its French label.
    Q_PROPERTY(QString cloudKitStatus READ cloudKitStatusProperty NOTIFY cloudKitStatusChanged)
    Q_PROPERTY(QString cloudKitStatusLabel READ cloudKitStatusLabel NOTIFY cloudKitStatusChanged)
    // The cloud route's message; empty when there is none.
    Q_PROPERTY(QString cloudKitError READ cloudKitErrorProperty NOTIFY cloudKitErrorChanged)
    Q_PROPERTY(bool launchAtLoginRequiresApproval READ launchAtLoginRequiresApproval NOTIFY
                   launchAtLoginRequiresApprovalChanged)
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin NOTIFY launchAtLoginChanged)
    // Writing it stores the preference and re-evaluates keep-awake, also when the value is unchanged.
    Q_PROPERTY(bool keepAwakeWhileActive READ keepAwakeWhileActive WRITE setKeepAwakeWhileActive NOTIFY
                   keepAwakeWhileActiveChanged)

    // Internal, observable all the same: the identity of the held keep-awake lock, 0 when none.
    Q_PROPERTY(uint sleepAssertionID READ sleepAssertionID NOTIFY sleepAssertionIDChanged)

public:
    // Runs the start-up steps (settings, login item, keep-awake preference, sidecar installation,
    // observers) and starts the bridge, which reads the status. `runtime` must outlive the controller.
    BridgeController(ServicesRuntime& runtime, BridgeControllerDependencies dependencies,
                     QObject* parent = nullptr);
    ~BridgeController() override;

    BridgeController(const BridgeController&) = delete;
    BridgeController& operator=(const BridgeController&) = delete;

    bool isRunning() const { return isRunning_; }
    bool isStarting() const { return isStarting_; }
    int connectedClients() const { return connectedClients_; }
    const hub::BridgeRuntimeSummary& summary() const { return summary_; }
    const QString& hostName() const { return hostName_; }
    const std::optional<QString>& lanHost() const { return lanHost_; }
    const transport::BridgeConfig& config() const { return config_; }
    const QString& pairingURL() const { return pairingURL_; }
    // The PNG bytes of the QR code.
    const std::optional<std::vector<std::uint8_t>>& qrImage() const { return qrImage_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    bool copiedFeedback() const { return copiedFeedback_; }
    bool sidecarInstalled() const { return sidecarInstalled_; }
    bool sidecarLive() const { return sidecarLive_; }
    bool agyInstalled() const { return agyInstalled_; }
    bool isInApplicationsFolder() const { return isInApplicationsFolder_; }
    bool isKeepAwakeHeld() const { return isKeepAwakeHeld_; }
    transport::CloudKitSyncStatus cloudKitStatus() const { return cloudKitStatus_; }
    const std::optional<QString>& cloudKitError() const { return cloudKitError_; }
    bool launchAtLoginRequiresApproval() const { return launchAtLoginRequiresApproval_; }
    bool launchAtLogin() const { return launchAtLogin_; }
    bool keepAwakeWhileActive() const { return keepAwakeWhileActive_; }
    uint sleepAssertionID() const { return sleepAssertionID_; }

    void setKeepAwakeWhileActive(bool value);

    // Lifecycle.

    // Recomputes the agent's presence, host name, LAN address, pairing link, QR code and sidecar state.
    Q_INVOKABLE void refreshStatus();
    // Starts the bridge unless it runs or is starting; the work goes on in later main-thread tasks.
    Q_INVOKABLE void start();
    // Stops the server (waiting for it), drops the services, clears the flags and the client count and
    // releases keep-awake; the sync engine, the hub and the agent then stop in that order, later.
    Q_INVOKABLE void stop();
    // For the end of the application: stops as `stop` does, then blocks until the stops have ended and
    // every child process of the services has ended, with its group: the agent with the grace that a
    // restart gives it, git with its own. A few seconds at most.
    void stopForQuitting();
    // For an end of the process that leaves no time to stop the services (Qt exits when its display
    // goes): ends every child process of the services, with its group and grace, and blocks until they
    // have ended; touches nothing else, the interface least of all.
    void endChildProcesses();
    // Starts the bridge 0.25 s from now. Callers stop it first.
    Q_INVOKABLE void restartAfterDelay();
    // (Re)arms the 1.5 s network debounce.
    Q_INVOKABLE void scheduleNetworkRefresh();

    // The user's actions. None throws; a failure replaces lastError.

    Q_INVOKABLE void refreshSidecarStatus();
    Q_INVOKABLE void installSidecar();
    Q_INVOKABLE void copyPairingURL();
    Q_INVOKABLE void regenerateToken();
    // `path` is the folder the user picked in the views' folder dialog; empty when the dialog was
    // cancelled, which changes nothing.
    Q_INVOKABLE void chooseWorkspacesRoot(const QString& path);
    Q_INVOKABLE void setLaunchAtLogin(bool enabled);
    Q_INVOKABLE void installInApplications();
    Q_INVOKABLE void openICloudSettings();

    // The services of the running bridge (nothing while stopped), for the application and its tests.
    const std::shared_ptr<agent::ACPClient>& acp() const { return acp_; }
    const std::shared_ptr<hub::SessionHub>& hub() const { return hub_; }
    const std::shared_ptr<transport::WebSocketServer>& server() const { return server_; }
    const std::shared_ptr<CloudSync>& cloudKitSync() const { return cloudKitSync_; }

    // The properties as the views read them.
    QVariantMap summaryProperty() const;
    QString lanHostProperty() const { return lanHost_.value_or(QString()); }
    QVariantMap configProperty() const;
    QUrl qrImageProperty() const;
    QString lastErrorProperty() const { return lastError_.value_or(QString()); }
    bool hasLastError() const { return lastError_.has_value(); }
    QString cloudKitStatusProperty() const;
    QString cloudKitStatusLabel() const;
    QString cloudKitErrorProperty() const { return cloudKitError_.value_or(QString()); }

signals:
    void isRunningChanged();
    void isStartingChanged();
    void connectedClientsChanged();
    void summaryChanged();
    void hostNameChanged();
    void lanHostChanged();
    void configChanged();
    void pairingURLChanged();
    void qrImageChanged();
    void lastErrorChanged();
    void copiedFeedbackChanged();
    void sidecarInstalledChanged();
    void sidecarLiveChanged();
    void agyInstalledChanged();
    void isKeepAwakeHeldChanged();
    void cloudKitStatusChanged();
    void cloudKitErrorChanged();
    void launchAtLoginRequiresApprovalChanged();
    void launchAtLoginChanged();
    void keepAwakeWhileActiveChanged();
    void sleepAssertionIDChanged();

private:
    using Lifetime = controller_detail::Lifetime;
    using StartSettings = controller_detail::StartSettings;

    // Start-up.
    void loadSettings();
    // The stored settings, as the hub or another operation may have changed them.
    void reloadSettings();
    void readLoginItem();
    void installSidecarAtLaunch();
    void installObservers();

    // The start task.
    void runStartTask(std::uint64_t generation, const StartSettings& settings);
    void hubStarted(std::uint64_t generation, const StartSettings& settings,
                    std::shared_ptr<agent::ACPClient> acp, std::shared_ptr<hub::SessionHub> hub);
    // Stops services that no longer belong to the controller, in the order sync engine, hub, agent.
    void stopServices(std::shared_ptr<CloudSync> sync, std::shared_ptr<hub::SessionHub> hub,
                      std::shared_ptr<agent::ACPClient> acp);

    // The services' callbacks, on the main thread.
    void handleSummaryChanged(const hub::BridgeRuntimeSummary& summary);
    void handleClientCountChanged(int count);
    // `detail` is why, without the port (listenerFailureDetail).
    void handleListenerFailed(std::uint64_t generation, std::uint16_t port, const std::string& detail);
    void handleCloudKitStatus(transport::CloudKitSyncStatus status, std::optional<std::string> message);

    // Network and keep-awake.
    void refreshAfterDebounce();
    bool keepAwakeWanted() const;
    void updateKeepAwake();
    void keepAwakeAnswered(std::optional<std::uint32_t> identity);
    void releaseKeepAwake();

    // Restarts a running bridge after a settings change.
    void settingsChanged(transport::BridgeConfig config);
    void relaunchInstalledCopy(const std::string& executable);

    // Setters that signal only a real change.
    void setIsRunning(bool value);
    void setIsStarting(bool value);
    void setConnectedClients(int value);
    void setSummary(const hub::BridgeRuntimeSummary& value);
    void setHostName(const QString& value);
    void setLanHost(const std::optional<QString>& value);
    void setConfig(const transport::BridgeConfig& value);
    void setPairingURL(const QString& value);
    void setQrImage(const std::optional<std::vector<std::uint8_t>>& value);
    void setLastError(const std::optional<QString>& value);
    void setCopiedFeedback(bool value);
    void setSidecarInstalled(bool value);
    void setSidecarLive(bool value);
    void setAgyInstalled(bool value);
    void setIsKeepAwakeHeld(bool value);
    void setCloudKitStatus(transport::CloudKitSyncStatus value);
    void setCloudKitError(const std::optional<QString>& value);
    void setLaunchAtLoginRequiresApproval(bool value);
    void setLaunchAtLoginFlag(bool value);
    void setKeepAwakeWhileActiveFlag(bool value);
    void setSleepAssertionID(uint value);

    ServicesRuntime& runtime_;
    BridgeControllerDependencies services_;
    // Expires with the controller; what hops to the main thread checks it there before it runs.
    std::shared_ptr<Lifetime> lifetime_;

    bool isRunning_ = false;
    bool isStarting_ = false;
    int connectedClients_ = 0;
    hub::BridgeRuntimeSummary summary_;
    QString hostName_;
    std::optional<QString> lanHost_;
    transport::BridgeConfig config_;
    QString pairingURL_;
    std::optional<std::vector<std::uint8_t>> qrImage_;
    std::optional<QString> lastError_;
    bool copiedFeedback_ = false;
    bool sidecarInstalled_ = false;
    bool sidecarLive_ = false;
    bool agyInstalled_ = false;
    bool isInApplicationsFolder_ = false;
    bool isKeepAwakeHeld_ = false;
    transport::CloudKitSyncStatus cloudKitStatus_ = transport::CloudKitSyncStatus::checking;
    std::optional<QString> cloudKitError_;
    bool launchAtLoginRequiresApproval_ = false;
    bool launchAtLogin_ = false;
    bool keepAwakeWhileActive_ = true;
    uint sleepAssertionID_ = 0;
    // A keep-awake assertion was asked for and the system has not answered yet.
    bool keepAwakeRequested_ = false;

    std::shared_ptr<agent::ACPClient> acp_;
    std::shared_ptr<hub::SessionHub> hub_;
    std::shared_ptr<transport::WebSocketServer> server_;
    std::shared_ptr<CloudSync> cloudKitSync_;
    // The stops of services let go of, until they have ended.
    std::vector<std::shared_future<void>> stopsUnderWay_;
    std::optional<Scheduler::TimerId> pathDebounceTask_;
    // Each start has its number; a start that resumes after a newer one began gives up its services.
    std::uint64_t startGeneration_ = 0;
    // The settings changed while not running: a start under way (stopped meanwhile or not) restarts once
    // it has started, so that the old token or folder does not keep serving; the next start clears it.
    bool restartWhenStarted_ = false;
};

} // namespace oriel::app
