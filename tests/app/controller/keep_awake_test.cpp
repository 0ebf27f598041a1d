#include "agent/desktop/desktop_transcript_parser.hpp"
#include "app/linux/logind.hpp"
#include "app/linux/settings_user_defaults.hpp"
#include "companion_messages.hpp"
#include "controller_world.hpp"
#include "event_loop.hpp"
#include "hub/session/hub_harness.hpp"
#include "support/captured_stream.hpp"
#include "test_registry.hpp"

#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstddef>
#include <string>

namespace oriel::app::test {
namespace {

using namespace std::chrono_literals;

const QString keepAwakeLock =
    "idle Oriel Bridge Oriel Bridge keeps Mac awake while an Antigravity agent is active block";

std::optional<bool> storedPreference() {
    return SettingsUserDefaults().boolValue(UserDefaults::keepAwakeWhileActiveKey);
}

} // namespace

// The idle lock of logind (python3-dbusmock's template), held while the bridge runs, the user allows
// it and a session runs or waits for approval.
class KeepAwakeTest : public QObject {
    Q_OBJECT

private slots:
    void init() { world_ = std::make_unique<ControllerWorld>(); }
    void cleanup() { world_.reset(); }

    void turningTheSettingOffReleasesAtOnceAndOnTakesAtOnce() {
        QVERIFY(startWithASessionAwaitingApproval());
        auto& controller = world_->controller();
        ORIEL_TRY_VERIFY(controller.isKeepAwakeHeld());
        QSignalSpy changes(&controller, &BridgeController::keepAwakeWhileActiveChanged);

        controller.setKeepAwakeWhileActive(false);
        QVERIFY(!controller.isKeepAwakeHeld());
        QCOMPARE(controller.sleepAssertionID(), 0u);
        QCOMPARE(storedPreference(), std::optional(false));
        ORIEL_TRY_VERIFY(world_->inhibitors().empty());

        controller.setKeepAwakeWhileActive(true);
        ORIEL_TRY_VERIFY(controller.isKeepAwakeHeld());
        QVERIFY(controller.sleepAssertionID() != 0);
        QCOMPARE(storedPreference(), std::optional(true));
        QCOMPARE(world_->inhibitors().size(), std::size_t{1});
        QCOMPARE(changes.count(), 2);
    }

    // A lock that logind refused is tried again at the next change of the setting, even to the value
    // it already has, which is written all the same.
    void assigningTheSameValueWritesItAndTriesAgain() {
        world_->bus().stopMock(logind::service);
        QVERIFY(startWithASessionAwaitingApproval());
        auto& controller = world_->controller();
        QTest::qWait(300);
        QVERIFY(!controller.isKeepAwakeHeld());
        QCOMPARE(controller.sleepAssertionID(), 0u);

        SettingsUserDefaults().setBool(UserDefaults::keepAwakeWhileActiveKey, false);
        world_->bus().startMock("logind", logind::service);
        QSignalSpy changes(&controller, &BridgeController::keepAwakeWhileActiveChanged);
        controller.setKeepAwakeWhileActive(true);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(storedPreference(), std::optional(true));
        ORIEL_TRY_VERIFY(controller.isKeepAwakeHeld());
        QCOMPARE(world_->inhibitors().size(), std::size_t{1});
    }

    // A desktop conversation mid-turn when the bridge starts: the hub reports it before the bridge
    // runs and has nothing new to report afterwards, yet the lock is taken once the bridge runs.
    void aTurnRunningWhenTheBridgeStartsKeepsTheMachineAwake() {
        world_->scenario(R"({"on": {"session/list": [{"respond": {"sessions": [{"sessionId": "d1",
            "title": "Bureau", "cwd": "/home/u/app", "updatedAt": "2026-01-03T00:00:00Z"}]}}]}})");
        testsupport::writeFile(
            *agent::DesktopTranscriptParser::transcriptURL("d1"),
            hub::testing::transcriptLine(0, "USER_INPUT", "RUNNING", "<USER_REQUEST>Compile</USER_REQUEST>"));
        auto& controller = world_->makeController();
        ORIEL_TRY_VERIFY(controller.isRunning());
        QCOMPARE(controller.summary().runningSessionCount, 1);
        ORIEL_TRY_VERIFY(controller.isKeepAwakeHeld());
        QCOMPARE(world_->inhibitors(), std::vector<QString>{keepAwakeLock});
    }

    // Without a system bus every wish for the lock fails at once: one line says so, not one per change.
    void withoutASystemBusTheFailureIsLoggedOnce() {
        const testsupport::CapturedStream errors(2);
        world_->keepAwakeWithoutSystemBus();
        QVERIFY(startWithASessionAwaitingApproval());
        auto& controller = world_->controller();
        controller.setKeepAwakeWhileActive(false);
        controller.setKeepAwakeWhileActive(true);
        controller.setKeepAwakeWhileActive(true);
        runFor(300ms);
        QVERIFY(!controller.isKeepAwakeHeld());
        QCOMPARE(controller.sleepAssertionID(), 0u);
        const auto lines = errors.lines();
        QCOMPARE(
            std::ranges::count_if(
                lines, [](const std::string& line) { return line.starts_with("[LogindIdleInhibitor]"); }),
            std::ptrdiff_t{1});
    }

    // The stop releases the lock, and what the stopping hub still reports finds the bridge stopped.
    void stopReleasesTheLockForGood() {
        QVERIFY(startWithASessionAwaitingApproval());
        auto& controller = world_->controller();
        ORIEL_TRY_VERIFY(controller.isKeepAwakeHeld());
        controller.stop();
        QVERIFY(!controller.isKeepAwakeHeld());
        QCOMPARE(controller.sleepAssertionID(), 0u);
        ORIEL_TRY_VERIFY(world_->runningAgents().empty());
        runFor(300ms);
        QVERIFY(!controller.isKeepAwakeHeld());
        QVERIFY(world_->inhibitors().empty());
    }

private:
    // The bridge runs and the companion's session "n1" waits for the answer to a permission request.
    bool startWithASessionAwaitingApproval() {
        auto& controller = world_->makeController();
        auto& phone = world_->companion();
        const auto cwd = (world_->home() / "Projects" / "app").string();
        [&] {
            ORIEL_TRY_VERIFY(controller.isRunning());
            QCOMPARE(world_->connectCompanion("phone"), std::string("open"));
            QVERIFY(sendMessage(phone, "phone", {{"createSession", {{"cwd", cwd}, {"isCloud", false}}}}));
            ORIEL_TRY_VERIFY(received(phone, "phone", "upserted n1"));
            QVERIFY(sendMessage(phone, "phone", {{"sendPrompt", {{"sessionId", "n1"}, {"text", "ls"}}}}));
            ORIEL_TRY_COMPARE(controller.summary().pendingApprovalCount, 1);
        }();
        return !QTest::currentTestFailed();
    }

    std::unique_ptr<ControllerWorld> world_;
};

ORIEL_QTEST_CLASS(KeepAwakeTest);

} // namespace oriel::app::test

#include "keep_awake_test.moc"
