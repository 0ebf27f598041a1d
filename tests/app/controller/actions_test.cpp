#include "companion_messages.hpp"
#include "controller_world.hpp"
#include "event_loop.hpp"
#include "test_registry.hpp"
#include "transport/lan/bridge_config.hpp"

#include <QClipboard>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

namespace oriel::app::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QString instanceName = "larkmoor.OrielBridge";

std::string storedSettings() {
    return testsupport::readFile(transport::BridgeConfig::configFileURL());
}

} // namespace

// What the user asks of the controller: each action on the real desktop facilities (QClipboard, the
// XDG autostart entry, the Applications folders, the single-instance name on the bus).
class ActionsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { world_ = std::make_unique<ControllerWorld>(); }
    void cleanup() { world_.reset(); }

    // Two copies 1 s apart: the flag goes 2 s after the first, 1 s after the second.
    void copyFeedbackEndsTwoSecondsAfterTheEarliestCopy() {
        auto& controller = world_->makeController();
        QClipboard* clipboard = QGuiApplication::clipboard();
        QSignalSpy feedback(&controller, &BridgeController::copiedFeedbackChanged);
        controller.copyPairingURL();
        QVERIFY(controller.copiedFeedback());
        QCOMPARE(clipboard->text(), controller.pairingURL());
        world_->clock().advance(1000ms);
        clipboard->setText("autre chose");
        controller.copyPairingURL();
        QCOMPARE(clipboard->text(), controller.pairingURL());
        world_->clock().advance(999ms);
        QVERIFY(controller.copiedFeedback());
        world_->clock().advance(1ms);
        QVERIFY(!controller.copiedFeedback());
        world_->clock().advance(1000ms);
        QVERIFY(!controller.copiedFeedback());
        QCOMPARE(feedback.count(), 2);
    }

    // A new token shows at once, resets the other settings to their defaults, and the bridge serves
    // it 0.25 s later; a companion paired with the old one is refused from then on.
    void aNewTokenRestartsARunningBridge() {
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());
        QCOMPARE(world_->connectCompanion("paired"), std::string("open"));

        controller.regenerateToken();
        const auto token = controller.config().token;
        QCOMPARE(token.size(), std::size_t{48});
        QVERIFY(token != ControllerWorld::token);
        QVERIFY(controller.pairingURL().contains(QString::fromStdString("token=" + token)));
        QCOMPARE(controller.config().workspacesRoot, world_->home().string());
        QCOMPARE(controller.config().port, std::uint16_t{8787});
        QCOMPARE(controller.config().defaultPermissionLevel,
                 protocol::PermissionPolicyLevel::autoApproveSafe);
        QVERIFY(storedSettings().find(token) != std::string::npos);
        QVERIFY(!controller.isRunning());
        QVERIFY(world_->companion().waitForClose("paired") >= 0);

        world_->clock().advance(249ms);
        QVERIFY(!controller.isStarting());
        world_->clock().advance(1ms);
        QVERIFY(controller.isStarting());
    }

    void aNewTokenDuringAStartIsServedOnceItHasStarted_data() {
        QTest::addColumn<bool>("stoppedFirst");
        QTest::newRow("starting") << false;
        // A stop lets the start finish: it must not keep the old token either.
        QTest::newRow("stopped during the start") << true;
    }

    // Regenerated while starting: that start keeps the old token until it runs, then the bridge
    // restarts with the new one, so that the old token does not keep serving.
    void aNewTokenDuringAStartIsServedOnceItHasStarted() {
        QFETCH(bool, stoppedFirst);
        auto& controller = world_->makeController();
        QVERIFY(controller.isStarting());
        if (stoppedFirst) {
            controller.stop();
        }
        QSignalSpy running(&controller, &BridgeController::isRunningChanged);
        controller.regenerateToken();
        QCOMPARE(controller.isStarting(), !stoppedFirst);
        const auto token = controller.config().token;
        QVERIFY(controller.pairingURL().contains(QString::fromStdString("token=" + token)));

        // Started with the old settings, then stopped at once.
        ORIEL_TRY_COMPARE(running.count(), 2);
        QVERIFY(!controller.isRunning());
        world_->clock().advance(250ms);
        ORIEL_TRY_VERIFY(controller.isRunning());
        QCOMPARE(controller.server() != nullptr, true);
        // The new settings carry the default port: the old one is no longer served.
        QVERIFY(!world_->portAccepts());
        // The default port may be taken on the test's network: the listener's verdict names it.
        QVERIFY(!controller.lastError() || controller.lastError()->contains("8787"));
    }

    void aTokenThatCannotBeStoredChangesNothing() {
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());
        const auto before = controller.config();
        const auto link = controller.pairingURL();
        blockFolder(transport::BridgeConfig::directoryURL());
        controller.regenerateToken();
        QVERIFY(controller.lastError().has_value());
        QVERIFY(!controller.lastError()->isEmpty());
        QVERIFY(!controller.lastError()->startsWith("Port"));
        QCOMPARE(controller.config(), before);
        QCOMPARE(controller.pairingURL(), link);
        QVERIFY(controller.isRunning());
        QCOMPARE(world_->connectCompanion("paired"), std::string("open"));
    }

    void choosingTheProjectsFolder() {
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());
        const auto before = controller.config();

        // The dialog was cancelled.
        QSignalSpy changes(&controller, &BridgeController::configChanged);
        controller.chooseWorkspacesRoot({});
        QCOMPARE(changes.count(), 0);
        QVERIFY(!controller.lastError());
        QVERIFY(controller.isRunning());

        // While running: saved, and the new hub serves the new folder 0.25 s later.
        const auto chosen = world_->home() / "Ailleurs";
        fs::create_directories(chosen);
        controller.chooseWorkspacesRoot(
            QUrl::fromLocalFile(QString::fromStdString(chosen.string())).toString());
        QCOMPARE(controller.config().workspacesRoot, chosen.string());
        QCOMPARE(controller.config().token, before.token);
        QCOMPARE(controller.config().port, before.port);
        QVERIFY(storedSettings().find(chosen.string()) != std::string::npos);
        QVERIFY(!controller.isRunning());
        world_->clock().advance(250ms);
        ORIEL_TRY_VERIFY(controller.isRunning());
        QCOMPARE(world_->connectCompanion("phone"), std::string("open"));
        ORIEL_TRY_VERIFY(firstSnapshot(world_->companion(), "phone").has_value());
        QCOMPARE(firstSnapshot(world_->companion(), "phone")->host.workspacesRoot, chosen.string());

        // While stopped: saved and shown, nothing started.
        controller.stop();
        const auto other = world_->home() / "Encore";
        fs::create_directories(other);
        controller.chooseWorkspacesRoot(QString::fromStdString(other.string()));
        QCOMPARE(controller.config().workspacesRoot, other.string());
        world_->clock().advance(1000ms);
        QVERIFY(!controller.isStarting());
        QVERIFY(!controller.isRunning());
    }

    void launchAtLoginFollowsTheAutostartEntry() {
        auto& controller = world_->makeController();
        const auto entry = world_->home() / ".config" / "autostart" / "oriel-bridge.desktop";
        QVERIFY(!controller.launchAtLogin());

        controller.setLaunchAtLogin(true);
        QVERIFY(controller.launchAtLogin());
        QVERIFY(!controller.launchAtLoginRequiresApproval());
        QVERIFY(testsupport::readFile(entry).find("Exec=\"" + world_->executable().string() + "\"") !=
                std::string::npos);

        controller.setLaunchAtLogin(false);
        QVERIFY(!controller.launchAtLogin());
        QVERIFY(!fs::exists(entry));
        QVERIFY(!controller.lastError());

        // Refused: the prefixed error, the flags as they really are; a later success keeps the error.
        blockFolder(entry.parent_path());
        controller.setLaunchAtLogin(true);
        QVERIFY(!controller.launchAtLogin());
        QVERIFY(controller.lastError() && controller.lastError()->startsWith("Lancement au démarrage : "));
        QVERIFY(controller.lastError()->size() > QString("Lancement au démarrage : ").size());
        const auto error = controller.lastError();
        fs::remove(entry.parent_path());
        controller.setLaunchAtLogin(true);
        QVERIFY(controller.launchAtLogin());
        QCOMPARE(controller.lastError(), error);
    }

    void installingTheSidecar() {
        // The IDE's configuration holds something the sidecar cannot register in.
        testsupport::writeFile(world_->home() / ".gemini" / "config" / "config.json", "[]");
        auto& controller = world_->makeController();
        QVERIFY(!controller.sidecarInstalled());
        QVERIFY(!controller.lastError());

        controller.installSidecar();
        QVERIFY(!controller.sidecarInstalled());
        QVERIFY(controller.lastError() && controller.lastError()->startsWith("Installation Sidecar : "));
        const auto error = controller.lastError();

        testsupport::writeFile(world_->home() / ".gemini" / "config" / "config.json", "{}");
        controller.installSidecar();
        QVERIFY(controller.sidecarInstalled());
        QCOMPARE(controller.lastError(), error);
        runFor(300ms);
        QVERIFY(!controller.sidecarLive()); // installed, but the IDE does not run it here
    }

    // The copy goes whole into the Applications folder, the bridge stops, the copy starts, free to
    // take the single-instance name, and this process quits.
    void installingInApplicationsHandsOverToTheCopy() {
        QDBusConnection instance = world_->bus().connectAnother("oriel-test-instance");
        QVERIFY(instance.registerService(instanceName));
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());

        controller.installInApplications();
        const auto copy =
            world_->systemApplications() / "Oriel Bridge for Antigravity" / "bin" / "oriel-bridge";
        QVERIFY(fs::is_regular_file(copy));
        QVERIFY(!controller.isRunning());
        QVERIFY(!controller.lastError());
        QCOMPARE(world_->quitCount(), 1);
        QVERIFY(!instance.interface()->isServiceRegistered(instanceName).value());
        ORIEL_TRY_VERIFY(fs::exists(world_->home() / "launched"));
    }

    // Without a system Applications folder the copy goes to the user's, made for it.
    void installingWithoutASystemFolderUsesTheUsersOne() {
        fs::remove_all(world_->systemApplications());
        auto& controller = world_->makeController();
        controller.installInApplications();
        QVERIFY(fs::is_regular_file(world_->home() / "Applications" / "Oriel Bridge for Antigravity" / "bin" /
                                    "oriel-bridge"));
        QCOMPARE(world_->quitCount(), 1);
    }

    void aCopyThatFailsLeavesTheBridgeRunning() {
        fs::remove_all(world_->systemApplications());
        blockFolder(world_->home() / "Applications");
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());
        controller.installInApplications();
        QVERIFY(controller.lastError() && controller.lastError()->startsWith("Copie dans Applications : "));
        QVERIFY(controller.isRunning());
        QCOMPARE(world_->quitCount(), 0);
    }

    // The copy cannot be started: the error, the name taken back, and the bridge starts again here.
    void aRelaunchThatFailsStartsTheBridgeAgainHere() {
        fs::permissions(world_->executable(), fs::perms::owner_read | fs::perms::owner_write);
        QDBusConnection instance = world_->bus().connectAnother("oriel-test-instance");
        QVERIFY(instance.registerService(instanceName));
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());

        controller.installInApplications();
        QCOMPARE(controller.lastErrorProperty(), QString("Relance impossible : execv: Permission denied"));
        QVERIFY(controller.isStarting());
        ORIEL_TRY_VERIFY(controller.isRunning());
        QVERIFY(controller.lastError().has_value());
        QCOMPARE(world_->quitCount(), 0);
        QVERIFY(instance.interface()->isServiceRegistered(instanceName).value());
    }

    void theCloudSignInOpensInTheBrowser() {
        auto& controller = world_->makeController();
        controller.openICloudSettings();
        ORIEL_TRY_COMPARE(world_->openedAddresses(),
                          std::vector<std::string>{"https://idmsa.apple.com/sign-in?oriel-test"});
    }

private:
    std::unique_ptr<ControllerWorld> world_;
};

ORIEL_QTEST_CLASS(ActionsTest);

} // namespace oriel::app::test

#include "actions_test.moc"
