/*
 * Qt test cases for what the bridge controller reads and does as it is built: the keep-awake
 * preference, the login item, first-launch pairing settings, the sidecar install and starting
 * without the IDE. init gives every test function, and every data row, a fresh ControllerWorld,
 * and cleanup destroys it, so files written in one case never reach the next. Each case arranges
 * files in the temporary home before makeController, because what is checked is the outcome of
 * construction.
 */
#include "agent/sidecar/sidecar_bridge.hpp"
#include "app/linux/settings_user_defaults.hpp"
#include "companion_messages.hpp"
#include "controller_world.hpp"
#include "test_registry.hpp"
#include "transport/lan/bridge_config.hpp"

#include <QTest>

namespace oriel::app::test {

namespace fs = std::filesystem;

// What the controller reads and does once, as the application starts.
class ConstructionTest : public QObject {
    Q_OBJECT

private slots:
    // Qt calls init before each test function and again for each data row, so every row starts
    // from a new home.
    void init() { world_ = std::make_unique<ControllerWorld>(); }
    void cleanup() { world_.reset(); }

    void theKeepAwakePreference_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("absent") << QString() << true;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("true") << "true" << true;
        // Any text other than "false" is expected to read as true, just like a missing key.
        QTest::newRow("a text, not a Bool") << "oui" << true;
    }

    // Read as it is, true when it is no Bool, and not written back.
    void theKeepAwakePreference() {
        QFETCH(QString, stored);
        QFETCH(bool, expected);
        const auto file = SettingsUserDefaults::defaultPath();
        // The absent row has a null QString, so no settings file is written and the key is missing
        // altogether.
        if (!stored.isNull()) {
            testsupport::writeFile(file,
                                   "[General]\noriel.keepAwakeWhileActive=" + stored.toStdString() + "\n");
        }
        // Read before the controller exists, so the final comparison shows that construction left
        // the file byte for byte unchanged, even for the row that is not a Bool.
        const auto before = testsupport::readFile(file);
        auto& controller = world_->makeController();
        QCOMPARE(controller.keepAwakeWhileActive(), expected);
        QCOMPARE(testsupport::readFile(file), before);
    }

    void theLoginItemAsItIs() {
        // An autostart entry that is already present must be reported as enabled, with no approval
        // pending.
        testsupport::writeFile(world_->home() / ".config" / "autostart" / "oriel-bridge.desktop",
                               "[Desktop Entry]\nType=Application\nExec=oriel-bridge\n");
        auto& controller = world_->makeController();
        QVERIFY(controller.launchAtLogin());
        QVERIFY(!controller.launchAtLoginRequiresApproval());
    }

    // A first launch makes the settings, and the pairing link carries their token.
    void aFirstLaunchCreatesTheSettings() {
        // Removing the file the world wrote puts the controller on the path with no saved
        // settings.
        fs::remove(transport::BridgeConfig::configFileURL());
        auto& controller = world_->makeController();
        const auto stored = testsupport::readFile(transport::BridgeConfig::configFileURL());
        // 48 characters, the same length as the world's fixed token.
        QCOMPARE(controller.config().token.size(), std::size_t{48});
        QVERIFY(stored.find(controller.config().token) != std::string::npos);
        QVERIFY(
            controller.pairingURL().contains(QString::fromStdString("token=" + controller.config().token)));
    }

    // With the IDE's folder and Python 3, the sidecar is installed at launch.
    void theSidecarIsInstalledAlongsideTheIde() {
        // Checked before construction, so the install is shown to come from makeController.
        QVERIFY(!agent::SidecarBridge::isInstalled());
        auto& controller = world_->makeController();
        QVERIFY(controller.sidecarInstalled());
        QVERIFY(agent::SidecarBridge::isInstalled());
    }

    // Without the IDE: no sidecar attempted, no agent, and the bridge runs all the same.
    void withoutTheIdeTheBridgeRunsWithoutAnAgent() {
        // Without this folder the IDE is absent; the later check shows that the controller did not
        // recreate it.
        fs::remove_all(world_->home() / ".gemini");
        auto& controller = world_->makeController();
        QVERIFY(!controller.sidecarInstalled());
        QVERIFY(!fs::exists(world_->home() / ".gemini"));
        QVERIFY(!controller.agyInstalled());
        // Running may only be reported after the event loop has turned, hence the polling verify.
        ORIEL_TRY_VERIFY(controller.isRunning());
        QVERIFY(!controller.lastError());
        QCOMPARE(world_->connectCompanion("phone"), std::string("open"));
        // Polls because the snapshot arrives some time after the connection opens; its host field
        // then reports no agent installed.
        ORIEL_TRY_VERIFY(firstSnapshot(world_->companion(), "phone").has_value());
        QVERIFY(!firstSnapshot(world_->companion(), "phone")->host.agyInstalled);
    }

private:
    std::unique_ptr<ControllerWorld> world_;
};

ORIEL_QTEST_CLASS(ConstructionTest);

} // namespace oriel::app::test

#include "construction_test.moc"
