/*
 * Builds the bridge's state when constructed (settings, login item, keep-awake preference, sidecar
 * install, observers) and then starts. Status refreshes read agent presence, host name, LAN
 * address, pairing link and QR image, then probe the sidecar on the services' runtime. Work from
 * other contexts comes back to the controller through post with a LifetimeRef, which the
 * destructor's reset of lifetime_ stops. Views read properties converted to Qt values, and every
 * setter goes through assign, so a change signal fires only when the stored value really differs.
 */
#include "app/controller/bridge_controller.hpp"

#include "agent/acp/acp_client.hpp"
#include "agent/sidecar/sidecar_bridge.hpp"
#include "app/controller/bridge_controller_internal.hpp"
#include "app/controller/services_runtime.hpp"
#include "app/linux/qt_text.hpp"
#include "platform/log_line.hpp"
#include "platform/paths.hpp"
#include "protocol/model/enum_names.hpp"
#include "protocol/model/session_enums.hpp"
#include "transport/icloud/companion_cloudkit_transport.hpp"
#include "transport/lan/network_helper.hpp"

#include <QVariantList>
#include <csignal>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>

namespace oriel::app {

using namespace controller_detail;

namespace controller_detail {

// Joins the parts around a spaced colon: prefix "Échec" and description "refused" give "Échec :
// refused".
QString prefixedError(const QString& prefix, const std::string& description) {
    return prefix + QStringLiteral(" : ") + QString::fromStdString(description);
}

} // namespace controller_detail

BridgeController::BridgeController(ServicesRuntime& runtime, BridgeControllerDependencies dependencies,
                                   QObject* parent)
    : QObject(parent)
    , runtime_(runtime)
    , services_(std::move(dependencies))
    , lifetime_(std::make_shared<Lifetime>(Lifetime{this})) {
    // A write to a closed socket or pipe then fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    isInApplicationsFolder_ = services_.installer->isInApplicationsFolder();
    // config_ must hold settings before start, since the pairing link built in refreshStatus uses
    // its port and token.
    loadSettings();
    readLoginItem();
    // A key that was never stored counts as true, so keeping awake is on by default.
    keepAwakeWhileActive_ =
        services_.userDefaults->boolValue(UserDefaults::keepAwakeWhileActiveKey).value_or(true);
    // Installing before start lets the first status read see a sidecar written just now.
    installSidecarAtLaunch();
    installObservers();
    // The start reads the status (agent, host name, address, link, sidecar) first.
    start();
}

BridgeController::~BridgeController() {
    // Nothing queued for the controller runs any more.
    lifetime_.reset();
    // The application keeps its controller to the end; one dropped earlier leaves no server listening
    // and no agent running.
    if (server_ || hub_ || acp_ || cloudKitSync_) {
        stop();
    }
}

// Start-up.

void BridgeController::loadSettings() {
    try {
        config_ = transport::BridgeConfig::loadOrCreate();
    } catch (const std::exception& error) {
        // Kept in memory only, not written anywhere, and not reported.
        platform::logError() << "[Bridge] the pairing settings cannot be stored, using temporary ones: "
                             << error.what();
        // Nothing stores this token, so a new one is generated each time this fallback runs.
        config_ = transport::BridgeConfig{
            .token = transport::BridgeConfig::generateToken(),
            .port = protocol::CompanionConstants::defaultPort,
            .workspacesRoot = platform::homeDirectory() + "/Developer",
            .defaultPermissionLevel = protocol::PermissionPolicyLevel::autoApproveSafe,
        };
    }
}

void BridgeController::reloadSettings() {
    try {
        // Going through setConfig means configChanged fires only when the file's settings differ
        // from those in memory.
        setConfig(transport::BridgeConfig::loadOrCreate());
    } catch (const std::exception& error) {
        // The settings in memory (possibly the temporary ones) stay.
        platform::logError() << "[Bridge] the pairing settings cannot be read again: " << error.what();
    }
}

void BridgeController::readLoginItem() {
    launchAtLogin_ = services_.loginItem->isEnabled();
    launchAtLoginRequiresApproval_ = services_.loginItem->requiresApproval();
}

void BridgeController::installSidecarAtLaunch() {
    std::error_code ignored;
    // Skips when the sidecar is already there, when there is no ~/.gemini folder, or when no
    // python3 is found. The error code keeps exists from throwing, and an error counts as the
    // folder being absent.
    if (agent::SidecarBridge::isInstalled() ||
        !std::filesystem::exists(platform::homeDirectory() + "/.gemini", ignored) ||
        !agent::SidecarBridge::findPython3()) {
        return;
    }
    // An install failure is only logged, so construction goes on with the sidecar absent.
    try {
        agent::SidecarBridge::install(sidecarProjectId);
    } catch (const std::exception& error) {
        platform::logError() << "[Bridge] the sidecar could not be installed: " << error.what();
    }
}

void BridgeController::installObservers() {
    connect(services_.networkChanges.get(), &NetworkChangeSource::changed, this,
            &BridgeController::scheduleNetworkRefresh);
    // A failed start is logged rather than rethrown so the controller still builds; wake events
    // still schedule network refreshes.
    try {
        services_.networkChanges->start();
    } catch (const std::exception& error) {
        platform::logError() << "[Bridge] network changes cannot be watched: " << error.what();
    }
    connect(services_.wake.get(), &WakeSource::woke, this, &BridgeController::scheduleNetworkRefresh);
    if (services_.cloudTransport) {
        // The handler captures a LifetimeRef rather than this and reaches the controller only
        // through post. When no cloud sync is running at that moment, the account change is
        // ignored.
        services_.cloudTransport->setAccountChangeHandler([lifetime = LifetimeRef(lifetime_)] {
            post(lifetime, [](BridgeController& controller) {
                if (const auto sync = controller.cloudKitSync_) {
                    spawnDetached(controller.runtime_.executor(), sync->accountDidChange(),
                                  "telling the cloud sync of the account change");
                }
            });
        });
    }
}

// Status.

void BridgeController::refreshStatus() {
    setAgyInstalled(agent::ACPClient::locateAgy().has_value());
    setHostName(services_.hostName->hostName());
    const auto address = transport::NetworkHelper::lanIPv4Address();
    setLanHost(address ? std::optional<QString>(QString::fromStdString(*address)) : std::nullopt);
    // Reads hostName_ as set just above, so setHostName must come first. An absent LAN address is
    // passed to pairingURL as it is.
    const std::string link =
        transport::NetworkHelper::pairingURL(hostName_.toStdString(), address, config_.port, config_.token);
    setPairingURL(QString::fromStdString(link));
    // The QR code encodes the same link string that pairingURL_ now holds.
    setQrImage(transport::NetworkHelper::qrImage(link, qrScale));
    refreshSidecarStatus();
}

void BridgeController::refreshSidecarStatus() {
    setSidecarInstalled(agent::SidecarBridge::isInstalled());
    // The probe waits up to 1.5 s for the sidecar: on the services' runtime, never on the main thread.
    const auto executor = runtime_.executor();
    // The handler ignores the exception pointer; co_spawn then passes a value-initialised bool, so
    // a failed probe arrives as live false. setSidecarLive runs only on the controller, through
    // post.
    boost::asio::co_spawn(executor, agent::SidecarBridge::isLiveAsync(executor),
                          [lifetime = LifetimeRef(lifetime_)](const std::exception_ptr&, bool live) {
                              post(lifetime,
                                   [live](BridgeController& controller) { controller.setSidecarLive(live); });
                          });
}

// The properties as the views read them.

QVariantMap BridgeController::summaryProperty() const {
    QVariantList rows;
    for (const auto& session : summary_.activeSessions) {
        // Enum fields go out as their raw text values, so the views compare against strings.
        rows.push_back(QVariantMap{
            {"id", QString::fromStdString(session.id)},
            {"title", QString::fromStdString(session.title)},
            {"workspaceName", QString::fromStdString(session.workspaceName)},
            {"cwd", QString::fromStdString(session.cwd)},
            {"status", qtText(protocol::rawValue(session.status))},
            {"source", qtText(protocol::rawValue(session.source))},
        });
    }
    // Counts are widened to qlonglong so the views receive integers whatever width the summary
    // uses.
    return {
        {"sessionCount", static_cast<qlonglong>(summary_.sessionCount)},
        {"runningSessionCount", static_cast<qlonglong>(summary_.runningSessionCount)},
        {"pendingApprovalCount", static_cast<qlonglong>(summary_.pendingApprovalCount)},
        {"engineVersion", QString::fromStdString(summary_.engineVersion)},
        {"activeSessions", rows},
    };
}

QVariantMap BridgeController::configProperty() const {
    return {
        {"port", static_cast<int>(config_.port)},
        {"workspacesRoot", QString::fromStdString(config_.workspacesRoot)},
        {"defaultPermissionLevel", qtText(protocol::rawValue(config_.defaultPermissionLevel))},
    };
}

QUrl BridgeController::qrImageProperty() const {
    if (!qrImage_) {
        return {};
    }
    // The PNG bytes are wrapped without decoding; toBase64 yields ASCII only, so fromLatin1 is
    // lossless.
    const QByteArray png(reinterpret_cast<const char*>(qrImage_->data()),
                         static_cast<qsizetype>(qrImage_->size()));
    // A data URL lets an image view load the QR code directly, with no file written.
    return QUrl(QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64()));
}

QString BridgeController::cloudKitStatusProperty() const {
    // The raw value is the machine-readable status; cloudKitStatusLabel gives the text shown to
    // the user.
    return qtText(transport::rawValue(cloudKitStatus_));
}

QString BridgeController::cloudKitStatusLabel() const {
    return qtText(transport::label(cloudKitStatus_));
}

// Setters: a signal only for a real change.

namespace {

// Needs T to support ==. The value is stored before the signal so that handlers read the new one;
// for example, setIsRunning(true) called twice emits isRunningChanged once.
template <class T, class Signal>
void assign(BridgeController& controller, T& stored, const T& value, Signal signal) {
    if (stored == value) {
        return;
    }
    stored = value;
    // The signal is a member-function pointer, called on controller so one helper serves every
    // property.
    Q_EMIT(controller.*signal)();
}

} // namespace

void BridgeController::setIsRunning(bool value) {
    assign(*this, isRunning_, value, &BridgeController::isRunningChanged);
}
void BridgeController::setIsStarting(bool value) {
    assign(*this, isStarting_, value, &BridgeController::isStartingChanged);
}
void BridgeController::setConnectedClients(int value) {
    assign(*this, connectedClients_, value, &BridgeController::connectedClientsChanged);
}
void BridgeController::setSummary(const hub::BridgeRuntimeSummary& value) {
    assign(*this, summary_, value, &BridgeController::summaryChanged);
}
void BridgeController::setHostName(const QString& value) {
    assign(*this, hostName_, value, &BridgeController::hostNameChanged);
}
void BridgeController::setLanHost(const std::optional<QString>& value) {
    assign(*this, lanHost_, value, &BridgeController::lanHostChanged);
}
void BridgeController::setConfig(const transport::BridgeConfig& value) {
    assign(*this, config_, value, &BridgeController::configChanged);
}
void BridgeController::setPairingURL(const QString& value) {
    assign(*this, pairingURL_, value, &BridgeController::pairingURLChanged);
}
void BridgeController::setQrImage(const std::optional<std::vector<std::uint8_t>>& value) {
    assign(*this, qrImage_, value, &BridgeController::qrImageChanged);
}
void BridgeController::setLastError(const std::optional<QString>& value) {
    assign(*this, lastError_, value, &BridgeController::lastErrorChanged);
}
void BridgeController::setCopiedFeedback(bool value) {
    assign(*this, copiedFeedback_, value, &BridgeController::copiedFeedbackChanged);
}
void BridgeController::setSidecarInstalled(bool value) {
    assign(*this, sidecarInstalled_, value, &BridgeController::sidecarInstalledChanged);
}
void BridgeController::setSidecarLive(bool value) {
    assign(*this, sidecarLive_, value, &BridgeController::sidecarLiveChanged);
}
void BridgeController::setAgyInstalled(bool value) {
    assign(*this, agyInstalled_, value, &BridgeController::agyInstalledChanged);
}
void BridgeController::setIsKeepAwakeHeld(bool value) {
    assign(*this, isKeepAwakeHeld_, value, &BridgeController::isKeepAwakeHeldChanged);
}
void BridgeController::setCloudKitStatus(transport::CloudKitSyncStatus value) {
    assign(*this, cloudKitStatus_, value, &BridgeController::cloudKitStatusChanged);
}
void BridgeController::setCloudKitError(const std::optional<QString>& value) {
    assign(*this, cloudKitError_, value, &BridgeController::cloudKitErrorChanged);
}
void BridgeController::setLaunchAtLoginRequiresApproval(bool value) {
    assign(*this, launchAtLoginRequiresApproval_, value,
           &BridgeController::launchAtLoginRequiresApprovalChanged);
}
void BridgeController::setLaunchAtLoginFlag(bool value) {
    assign(*this, launchAtLogin_, value, &BridgeController::launchAtLoginChanged);
}
void BridgeController::setKeepAwakeWhileActiveFlag(bool value) {
    assign(*this, keepAwakeWhileActive_, value, &BridgeController::keepAwakeWhileActiveChanged);
}
void BridgeController::setSleepAssertionID(uint value) {
    assign(*this, sleepAssertionID_, value, &BridgeController::sleepAssertionIDChanged);
}

} // namespace oriel::app
