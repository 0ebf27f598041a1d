#include "app/linux/logind.hpp"
#include "companion_messages.hpp"
#include "controller_world.hpp"
#include "own_network.hpp"
#include "test_registry.hpp"
#include "transport/lan/bridge_config.hpp"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <filesystem>

namespace oriel::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using transport::CloudKitSyncStatus;

const QString keepAwakeLock =
    "idle Oriel Bridge Oriel Bridge keeps Mac awake while an Antigravity agent is active block";

// "agent running" or "agent gone": what the stand-in sync engine notes with each call.
std::function<std::string()> agentObserver(ControllerWorld& world) {
    return [&world] { return world.runningAgents().empty() ? std::string("agent gone") : "agent running"; };
}

} // namespace

class StartStopTest : public QObject {
    Q_OBJECT

private slots:
    void init() { world_ = std::make_unique<ControllerWorld>(); }
    void cleanup() { world_.reset(); }

    // As the phone uses the bridge: it pairs with the token, receives the snapshot, opens a session
    // and drives a turn that asks for a permission, while the controller follows.
    void aCompanionDrivesATurnWhileThePropertiesFollow() {
        auto& controller = world_->makeController();
        QSignalSpy running(&controller, &BridgeController::isRunningChanged);
        QVERIFY(controller.isStarting());
        QVERIFY(!controller.isRunning());
        ORIEL_TRY_VERIFY(controller.isRunning());
        QVERIFY(!controller.isStarting());
        QCOMPARE(running.count(), 1);
        QCOMPARE(controller.hostName(), QString(ControllerWorld::prettyHostName));
        QVERIFY(controller.agyInstalled());
        QVERIFY(controller.pairingURL().startsWith("tidewell://pair?"));
        QVERIFY(controller.pairingURL().contains(QString("token=") + ControllerWorld::token));
        QVERIFY(controller.qrImageProperty().toString().startsWith("data:image/png;base64,"));
        ORIEL_TRY_COMPARE(controller.cloudKitStatusProperty(), QString("active"));
        QCOMPARE(controller.cloudKitStatusLabel(), QString("iCloud Privé actif"));
        QVERIFY(!controller.cloudKitError());

        auto& phone = world_->companion();
        QCOMPARE(world_->connectCompanion("phone"), std::string("open"));
        ORIEL_TRY_VERIFY(firstSnapshot(phone, "phone").has_value());
        const auto host = firstSnapshot(phone, "phone")->host;
        QCOMPARE(host.hostName, std::string(ControllerWorld::prettyHostName));
        QCOMPARE(host.port, world_->port());
        QCOMPARE(host.workspacesRoot, (world_->home() / "Projects").string());
        QVERIFY(host.agyInstalled);
        ORIEL_TRY_COMPARE(controller.connectedClients(), 1);

        const auto cwd = (world_->home() / "Projects" / "app").string();
        QVERIFY(sendMessage(phone, "phone", {{"createSession", {{"cwd", cwd}, {"isCloud", false}}}}));
        ORIEL_TRY_VERIFY(received(phone, "phone", "upserted n1"));
        ORIEL_TRY_COMPARE(controller.summary().sessionCount, 1);
        const auto rows = controller.property("summary").toMap().value("activeSessions").toList();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].toMap().value("id").toString(), QString("n1"));
        QCOMPARE(rows[0].toMap().value("cwd").toString(), QString::fromStdString(cwd));
        QVERIFY(!controller.isKeepAwakeHeld());

        QVERIFY(sendMessage(phone, "phone",
                            {{"sendPrompt", {{"sessionId", "n1"}, {"text", "Liste les fichiers"}}}}));
        ORIEL_TRY_VERIFY(received(phone, "phone", "requested Run ls"));
        ORIEL_TRY_COMPARE(controller.summary().pendingApprovalCount, 1);
        QCOMPARE(controller.summary().runningSessionCount, 1);
        QCOMPARE(controller.property("summary").toMap().value("pendingApprovalCount").toInt(), 1);
        ORIEL_TRY_VERIFY(controller.isKeepAwakeHeld());
        QVERIFY(controller.sleepAssertionID() != 0);
        QCOMPARE(world_->inhibitors(), std::vector<QString>{keepAwakeLock});

        QVERIFY(sendMessage(phone, "phone",
                            {{"respondPermission",
                              {{"requestId", requestedPermissionId(phone, "phone")},
                               {"sessionId", "n1"},
                               {"optionId", "allow"}}}}));
        ORIEL_TRY_VERIFY(received(phone, "phone", "status idle"));
        ORIEL_TRY_COMPARE(controller.summary().runningSessionCount, 0);
        QCOMPARE(controller.summary().pendingApprovalCount, 0);
        ORIEL_TRY_VERIFY(!controller.isKeepAwakeHeld());
        QCOMPARE(controller.sleepAssertionID(), 0u);
        ORIEL_TRY_VERIFY(world_->inhibitors().empty());
        QCOMPARE(world_->bus().recordedCalls(logind::service, logind::path, "Inhibit").size(),
                 std::size_t{1});

        phone.close("phone");
        ORIEL_TRY_COMPARE(controller.connectedClients(), 0);
    }

    // The server stops first, while the caller waits; then the sync engine, the hub and the agent, in
    // that order. The error shown stays.
    void stopEndsTheServicesInOrderAndKeepsTheError() {
        world_->useRecordingCloudSync(agentObserver(*world_));
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());
        ORIEL_TRY_COMPARE(world_->syncJournal().entries(), std::vector<std::string>{"start agent running"});
        QCOMPARE(world_->connectCompanion("phone"), std::string("open"));
        ORIEL_TRY_COMPARE(controller.connectedClients(), 1);
        blockFolder(world_->home() / ".config" / "autostart");
        controller.setLaunchAtLogin(true);
        QVERIFY(controller.lastError().has_value());
        const auto error = controller.lastError();

        controller.stop();
        QVERIFY(!world_->portAccepts());
        QVERIFY(!controller.isRunning());
        QVERIFY(!controller.isStarting());
        QCOMPARE(controller.connectedClients(), 0);
        QVERIFY(!controller.acp() && !controller.hub() && !controller.server() && !controller.cloudKitSync());
        QCOMPARE(controller.lastError(), error);
        ORIEL_TRY_VERIFY(world_->runningAgents().empty());
        QCOMPARE(world_->syncJournal().entries(),
                 (std::vector<std::string>{"start agent running", "stop agent running"}));

        // A stop while stopped changes nothing that shows.
        QSignalSpy anyChange(&controller, &BridgeController::isRunningChanged);
        QSignalSpy starting(&controller, &BridgeController::isStartingChanged);
        QSignalSpy clients(&controller, &BridgeController::connectedClientsChanged);
        controller.stop();
        QCOMPARE(anyChange.count() + starting.count() + clients.count(), 0);
        QCOMPARE(controller.lastError(), error);
    }

    // A port taken by another program: the listener fails after the start, the whole bridge stops and
    // says which port; the next start builds everything anew.
    void aPortInUseStopsTheBridgeAndSaysWhich() {
        auto holder = std::make_unique<PortHolder>(world_->port());
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.lastError().has_value());
        const QString port = QString::number(world_->port());
        QCOMPARE(*controller.lastError(), "Port " + port + " indisponible : Adresse déjà utilisée");
        QVERIFY(!controller.isRunning());
        QVERIFY(!controller.isStarting());
        QVERIFY(!controller.acp() && !controller.hub() && !controller.server() && !controller.cloudKitSync());
        ORIEL_TRY_VERIFY(world_->runningAgents().empty());
        // The sync engine was started with the bridge and stopped with it.
        ORIEL_TRY_COMPARE(controller.cloudKitStatus(), CloudKitSyncStatus::disabled);

        holder.reset();
        controller.start();
        QVERIFY(!controller.lastError().has_value());
        ORIEL_TRY_VERIFY(controller.isRunning());
        QCOMPARE(world_->agent().launches().size(), std::size_t{2});
        QCOMPARE(world_->runningAgents().size(), std::size_t{1});
        QCOMPARE(world_->connectCompanion("phone"), std::string("open"));
    }

    // The default level that the phone chose is stored by the hub; the bridge's next start serves it
    // to the phone instead of the level read at launch.
    void aLevelChosenOnThePhoneSurvivesARestart() {
        using protocol::PermissionPolicyLevel;
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());
        auto& phone = world_->companion();
        QCOMPARE(world_->connectCompanion("phone"), std::string("open"));
        ORIEL_TRY_VERIFY(firstSnapshot(phone, "phone").has_value());
        QCOMPARE(firstSnapshot(phone, "phone")->host.defaultPermissionLevel,
                 PermissionPolicyLevel::askEveryTime);
        QVERIFY(sendMessage(phone, "phone", {{"setPermissionLevel", {{"level", "allowAll"}}}}));
        ORIEL_TRY_VERIFY(received(phone, "phone", "level default allowAll"));

        // As the restart button does.
        controller.refreshStatus();
        controller.stop();
        controller.restartAfterDelay();
        world_->clock().advance(250ms);
        ORIEL_TRY_VERIFY(controller.isRunning());
        QCOMPARE(controller.config().defaultPermissionLevel, PermissionPolicyLevel::allowAll);
        QCOMPARE(world_->connectCompanion("phone again"), std::string("open"));
        ORIEL_TRY_VERIFY(firstSnapshot(phone, "phone again").has_value());
        QCOMPARE(firstSnapshot(phone, "phone again")->host.defaultPermissionLevel,
                 PermissionPolicyLevel::allowAll);
    }

    // A server that refuses to start: its bare description, nothing held, no agent left running and no
    // sync engine made.
    void aServerThatCannotStartLeavesNothingRunning() {
        auto config = world_->defaultConfig();
        config.port = 0;
        world_->writeConfig(config);
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.lastError().has_value());
        QCOMPARE(*controller.lastError(), QString("Invalid port 0"));
        QVERIFY(!controller.isRunning());
        QVERIFY(!controller.isStarting());
        QVERIFY(!controller.acp() && !controller.hub() && !controller.server());
        QCOMPARE(world_->agent().launches().size(), std::size_t{1});
        ORIEL_TRY_VERIFY(world_->runningAgents().empty());
        QTest::qWait(300);
        QCOMPARE(controller.cloudKitStatus(), CloudKitSyncStatus::checking); // no sync engine was made
    }

    void aSecondStartChangesNothing() {
        auto& controller = world_->makeController();
        QVERIFY(controller.isStarting());
        blockFolder(world_->home() / ".config" / "autostart");
        controller.setLaunchAtLogin(true);
        const auto error = controller.lastError();
        QVERIFY(error.has_value());

        QSignalSpy starting(&controller, &BridgeController::isStartingChanged);
        QSignalSpy errors(&controller, &BridgeController::lastErrorChanged);
        controller.start();
        QCOMPARE(starting.count(), 0);
        QCOMPARE(errors.count(), 0);
        QCOMPARE(controller.lastError(), error);

        ORIEL_TRY_VERIFY(controller.isRunning());
        controller.start();
        QCOMPARE(controller.lastError(), error);
        QTest::qWait(300);
        QCOMPARE(world_->agent().launches().size(), std::size_t{1});
    }

    // A stop during a start clears the starting flag only: the start goes on and keeps what it made.
    void aStopDuringAStartLetsItFinish() {
        auto& controller = world_->makeController();
        QVERIFY(controller.isStarting());
        controller.stop();
        QVERIFY(!controller.isStarting());
        QVERIFY(!controller.isRunning());
        ORIEL_TRY_VERIFY(controller.isRunning());
        QVERIFY(controller.acp() && controller.hub() && controller.server());
        QCOMPARE(world_->runningAgents().size(), std::size_t{1});
    }

    // A start that resumes after a newer one began stops its own hub and agent instead of taking the
    // newer start's place: one agent runs, owned by the bridge that serves.
    void aNewerStartTakesOverFromOneStillUnderWay() {
        auto& controller = world_->makeController();
        controller.stop();
        controller.start();
        QVERIFY(controller.isStarting());
        ORIEL_TRY_VERIFY(controller.isRunning());
        ORIEL_TRY_COMPARE(world_->agent().launches().size(), std::size_t{2});
        ORIEL_TRY_COMPARE(world_->runningAgents().size(), std::size_t{1});
        QTest::qWait(500);
        QVERIFY(controller.isRunning());
        QCOMPARE(world_->runningAgents().size(), std::size_t{1});
        QCOMPARE(world_->connectCompanion("phone"), std::string("open"));
        ORIEL_TRY_VERIFY(firstSnapshot(world_->companion(), "phone").has_value());
    }

    // A controller dropped while the bridge runs leaves no server listening and no agent running, and
    // what the services report afterwards reaches nothing.
    void aControllerDroppedWhileRunningLeavesNothingBehind() {
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());
        QCOMPARE(world_->connectCompanion("phone"), std::string("open"));
        ORIEL_TRY_COMPARE(controller.connectedClients(), 1);
        world_->destroyController();
        QVERIFY(!world_->portAccepts());
        ORIEL_TRY_VERIFY(world_->runningAgents().empty());
        QTest::qWait(300);
    }

    // A controller dropped after its hub started, while the start's result still waits for the main
    // thread, leaves no agent running either.
    void aControllerDroppedBeforeItTakesItsStartedHubLeavesNoAgent() {
        world_->makeController();
        QCoreApplication::processEvents(); // runs the start task; the hub starts on the runtime
        // The main thread takes no events meanwhile, so the result stays queued. The list of sessions is
        // the last thing the start asks the agent: once it is asked, what is left takes a moment.
        const auto listed = [this] { return !world_->agent().receivedWithMethod("session/list").empty(); };
        for (int waited = 0; !listed() && waited < 600; ++waited) {
            QThread::msleep(100);
        }
        QVERIFY(listed());
        QCOMPARE(world_->agent().launches().size(), std::size_t{1});
        QThread::msleep(1500);
        world_->destroyController();
        ORIEL_TRY_VERIFY(world_->runningAgents().empty());
    }

    // Settings that cannot be stored: temporary ones in memory, nothing written, and the bridge runs.
    void temporarySettingsWhenTheSupportFolderCannotBeMade() {
        if (!hasOwnNetwork()) {
            QSKIP("the default port may be taken outside a network of the test's own");
        }
        blockFolder(transport::BridgeConfig::directoryURL());
        auto& controller = world_->makeController();
        const auto& config = controller.config();
        QCOMPARE(config.port, std::uint16_t{8787});
        QCOMPARE(config.token.size(), std::size_t{48});
        QVERIFY(config.token != ControllerWorld::token);
        QCOMPARE(config.workspacesRoot, world_->home().string() + "/Developer");
        QCOMPARE(config.defaultPermissionLevel, protocol::PermissionPolicyLevel::autoApproveSafe);
        QVERIFY(controller.pairingURL().contains(QString::fromStdString("token=" + config.token)));
        ORIEL_TRY_VERIFY(controller.isRunning());
        QVERIFY(fs::is_regular_file(transport::BridgeConfig::directoryURL()));
        QVERIFY(ControllerWorld::accepts(8787));
    }

private:
    std::unique_ptr<ControllerWorld> world_;
};

ORIEL_QTEST_CLASS(StartStopTest);

} // namespace oriel::app::test

#include "start_stop_test.moc"
