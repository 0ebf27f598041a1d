#include "app/linux/logind.hpp"
#include "companion_messages.hpp"
#include "controller_world.hpp"
#include "event_loop.hpp"
#include "own_network.hpp"
#include "test_registry.hpp"
#include "transport/icloud/in_memory_cloud_database.hpp"

#include <QSignalSpy>
#include <QTest>

namespace oriel::app::test {
namespace {

using namespace std::chrono_literals;
using Entries = std::vector<std::string>;

// A link of the test's own, up so that its address counts as the LAN's.
bool addUpLink() {
    return addLink() && ip({"link", "set", "oriel0", "up"});
}

} // namespace

// Network changes (rtnetlink in a network namespace of the test's own) and wakes (logind's
// PrepareForSleep) are triggers of one debounced refresh, which restarts a running bridge only when its
// LAN address changed.
class NetworkTest : public QObject {
    Q_OBJECT

private slots:
    void init() { world_ = std::make_unique<ControllerWorld>(); }
    void cleanup() {
        world_.reset();
        if (hasOwnNetwork()) {
            ip({"link", "del", "oriel0"}); // left by a test that failed half way
        }
    }

    void theFirstReportAndEachBurstGiveOneRefreshWithoutARestart() {
        world_->useRecordingCloudSync();
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());
        // The network's first report, right after launch.
        ORIEL_TRY_COMPARE(world_->clock().pendingCount(), std::size_t{1});
        QSignalSpy running(&controller, &BridgeController::isRunningChanged);
        int reads = world_->hostNameReads();
        world_->clock().advance(1499ms);
        QCOMPARE(world_->hostNameReads(), reads);
        world_->clock().advance(1ms);
        QCOMPARE(world_->hostNameReads(), reads + 1);

        // Three wakes within a second: one refresh, 1.5 s after the last. Each wake arms the debounce
        // afresh before the clock moves on.
        reads = world_->hostNameReads();
        for (int wake = 0; wake < 3; ++wake) {
            const auto scheduled = world_->clock().scheduledCount();
            world_->bus().emitSignal(logind::service, logind::path, logind::managerInterface,
                                     "PrepareForSleep", "b", {false});
            ORIEL_TRY_COMPARE(world_->clock().scheduledCount(), scheduled + 1);
            world_->clock().advance(wake < 2 ? 400ms : 0ms);
        }
        world_->clock().advance(1499ms);
        QCOMPARE(world_->hostNameReads(), reads);
        world_->clock().advance(1ms);
        QCOMPARE(world_->hostNameReads(), reads + 1);

        // The address did not change: the sync engine is told, nothing restarts.
        ORIEL_TRY_COMPARE(world_->syncJournal().entries(),
                          (Entries{"start", "networkDidChange", "networkDidChange"}));
        QCOMPARE(running.count(), 0);
        QVERIFY(controller.isRunning());
    }

    // An address that appears, changes or goes restarts the running bridge 0.25 s after the refresh,
    // and the new server carries it; the same address again does not.
    void aChangedAddressRestartsARunningBridge() {
        skipWithoutANetworkOfOurOwn();
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());
        ORIEL_TRY_COMPARE(world_->clock().pendingCount(), std::size_t{1});
        world_->clock().advance(1500ms);
        QVERIFY(controller.isRunning());
        QVERIFY(!controller.lanHost());

        QVERIFY(addUpLink());
        QVERIFY(ip({"address", "add", "192.0.2.10/24", "dev", "oriel0"}));
        // The kernel's report arms the debounce.
        ORIEL_TRY_COMPARE(world_->clock().pendingCount(), std::size_t{1});
        QVERIFY(restartsWith("192.0.2.10", "one"));

        QVERIFY(ip({"address", "del", "192.0.2.10/24", "dev", "oriel0"}));
        QVERIFY(ip({"address", "add", "192.0.2.20/24", "dev", "oriel0"}));
        QVERIFY(restartsWith("192.0.2.20", "two"));

        QVERIFY(ip({"link", "del", "oriel0"}));
        QVERIFY(restartsWith(std::nullopt, "three"));

        QSignalSpy running(&controller, &BridgeController::isRunningChanged);
        controller.scheduleNetworkRefresh();
        world_->clock().advance(1500ms);
        QCOMPARE(running.count(), 0);
    }

    void whileStoppedAChangedAddressOnlyRefreshesTheLink() {
        skipWithoutANetworkOfOurOwn();
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());
        controller.stop();
        QVERIFY(addUpLink());
        QVERIFY(ip({"address", "add", "192.0.2.10/24", "dev", "oriel0"}));
        runFor(300ms);
        controller.scheduleNetworkRefresh();
        world_->clock().advance(1500ms);
        QCOMPARE(controller.lanHost(), std::optional<QString>("192.0.2.10"));
        QVERIFY(controller.pairingURL().contains("lan=192.0.2.10"));
        world_->clock().advance(1000ms);
        QVERIFY(!controller.isRunning());
        QVERIFY(!controller.isStarting());
    }

    // The restart button's refresh saw the address first: the debounce finds nothing new.
    void anAddressAlreadySeenIsNoChange() {
        skipWithoutANetworkOfOurOwn();
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());
        QVERIFY(addUpLink());
        QVERIFY(ip({"address", "add", "192.0.2.10/24", "dev", "oriel0"}));
        runFor(300ms);
        controller.refreshStatus();
        QCOMPARE(controller.lanHost(), std::optional<QString>("192.0.2.10"));
        QSignalSpy running(&controller, &BridgeController::isRunningChanged);
        controller.scheduleNetworkRefresh();
        world_->clock().advance(1500ms);
        QCOMPARE(running.count(), 0);
        QVERIFY(controller.isRunning());
    }

    // The engine checks the account again after a change; a stopped bridge has no engine to tell.
    void anAccountChangeReachesOnlyTheRunningSyncEngine() {
        using Operation = transport::InMemoryCloudDatabase::Operation;
        auto& database = world_->cloudDatabase();
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());
        ORIEL_TRY_COMPARE(controller.cloudKitStatus(), transport::CloudKitSyncStatus::active);
        const auto checks = database.callCount(Operation::accountStatus);
        database.simulateAccountChange();
        ORIEL_TRY_COMPARE(database.callCount(Operation::accountStatus), checks + 1);

        controller.stop();
        ORIEL_TRY_COMPARE(controller.cloudKitStatus(), transport::CloudKitSyncStatus::disabled);
        database.simulateAccountChange();
        runFor(500ms);
        QCOMPARE(database.callCount(Operation::accountStatus), checks + 1);
    }

private:
    void skipWithoutANetworkOfOurOwn() {
        if (!hasOwnNetwork()) {
            QSKIP("changing addresses needs a network namespace of the test's own (root)");
        }
    }

    // After the kernel's reports settle, the debounce stops the bridge with the new address and starts
    // it again 0.25 s later; a companion that pairs then is told the address. False once a check failed,
    // so that the test stops there.
    bool restartsWith(const std::optional<QString>& address, const std::string& client) {
        auto& controller = world_->controller();
        [&] {
            runFor(300ms);
            controller.scheduleNetworkRefresh();
            world_->clock().advance(1500ms);
            QVERIFY(!controller.isRunning());
            QCOMPARE(controller.lanHost(), address);
            QCOMPARE(controller.pairingURL().contains("lan="), address.has_value());
            world_->clock().advance(249ms);
            QVERIFY(!controller.isStarting());
            world_->clock().advance(1ms);
            QVERIFY(controller.isStarting());
            QTRY_VERIFY2_WITH_TIMEOUT(controller.isRunning(), qPrintable(controller.lastErrorProperty()),
                                      60000);
            QCOMPARE(world_->connectCompanion(client), std::string("open"));
            ORIEL_TRY_VERIFY(firstSnapshot(world_->companion(), client).has_value());
            const auto lanHost = firstSnapshot(world_->companion(), client)->host.lanHost;
            QCOMPARE(lanHost, address ? std::optional(address->toStdString()) : std::nullopt);
        }();
        return !QTest::currentTestFailed();
    }

    std::unique_ptr<ControllerWorld> world_;
};

ORIEL_QTEST_CLASS(NetworkTest);

} // namespace oriel::app::test

#include "network_test.moc"
