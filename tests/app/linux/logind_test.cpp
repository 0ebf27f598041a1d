#include "app/linux/logind.hpp"
#include "app/linux/logind_idle_inhibitor.hpp"
#include "app/linux/logind_wake_monitor.hpp"
#include "event_loop.hpp"
#include "private_bus.hpp"

#include <QDBusMessage>
#include <set>

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

using namespace test;
using namespace std::chrono_literals;

class LogindTest : public ::testing::Test {
protected:
    void SetUp() override { bus_.startMock("logind", logind::service); }

    void emitPrepareForSleep(bool sleeping) {
        bus_.emitSignal(logind::service, logind::path, logind::managerInterface, "PrepareForSleep", "b",
                        {sleeping});
    }

    PrivateBus bus_;
};

TEST_F(LogindTest, IdleLockIsTakenWithItsReasonAndReleasedWhenClosed) {
    LogindIdleInhibitor inhibitor(bus_.connection());

    const auto identity = inhibitor.create();
    ASSERT_TRUE(identity);
    EXPECT_NE(*identity, 0u);
    const QStringList expected{"idle", "Oriel Bridge",
                               "Oriel Bridge keeps Mac awake while an Antigravity agent is active", "block"};
    const auto calls = bus_.recordedCalls(logind::service, logind::path, "Inhibit");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], expected);
    EXPECT_EQ(bus_.logindInhibitors(), std::vector<QString>{expected.join(' ')});

    inhibitor.release(*identity + 1000); // not ours: nothing happens
    runFor(200ms);
    EXPECT_EQ(bus_.logindInhibitors().size(), 1u);

    inhibitor.release(*identity);
    EXPECT_TRUE(runUntil([&] { return bus_.logindInhibitors().empty(); }));
}

TEST_F(LogindTest, EachLockHasItsOwnIdentityAndAllEndWithTheInhibitor) {
    {
        LogindIdleInhibitor inhibitor(bus_.connection());
        const auto first = inhibitor.create();
        const auto second = inhibitor.create();
        ASSERT_TRUE(first && second);
        EXPECT_NE(*first, *second);
        EXPECT_EQ(bus_.logindInhibitors().size(), 2u);

        inhibitor.release(*first);
        EXPECT_TRUE(runUntil([&] { return bus_.logindInhibitors().size() == 1; }));
    }
    EXPECT_TRUE(runUntil([&] { return bus_.logindInhibitors().empty(); }));
}

TEST_F(LogindTest, NoLockWithoutLogind) {
    bus_.stopMock(logind::service);
    LogindIdleInhibitor inhibitor(bus_.connection());
    EXPECT_FALSE(inhibitor.create());
}

TEST_F(LogindTest, WakeFollowsOnlyLogindsResumeSignal) {
    LogindWakeMonitor monitor(bus_.connection());
    ASSERT_TRUE(monitor.isListening());
    int wakes = 0;
    QObject::connect(&monitor, &WakeSource::woke, [&] { ++wakes; });

    // Another client of the bus sends the same signal: not logind, so no wake.
    QDBusConnection impostor = bus_.connectAnother("oriel-test-impostor");
    QDBusMessage fake = QDBusMessage::createSignal(logind::path, logind::managerInterface, "PrepareForSleep");
    fake << false;
    ASSERT_TRUE(impostor.send(fake));

    emitPrepareForSleep(true); // going to sleep
    runFor(300ms);
    EXPECT_EQ(wakes, 0);

    emitPrepareForSleep(false); // resumed
    EXPECT_TRUE(runUntil([&] { return wakes == 1; }));
    runFor(300ms);
    EXPECT_EQ(wakes, 1);
}

} // namespace
} // namespace oriel::app
