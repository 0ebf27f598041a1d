/*
 * Tests the idle inhibitor and the wake monitor against logind on a private bus. createLock asks
 * the inhibitor for a lock and runs the event loop until its callback reports an identity or
 * nothing. HeldBackLogind stands in for logind with an Inhibit call whose reply it holds until
 * answer(), to show that asking for a lock does not block the caller. The wake test sends
 * PrepareForSleep from the mock and from another connection.
 */
#include "app/linux/logind.hpp"
#include "app/linux/logind_idle_inhibitor.hpp"
#include "app/linux/logind_wake_monitor.hpp"
#include "event_loop.hpp"
#include "private_bus.hpp"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <cstdint>
#include <optional>
#include <set>
#include <unistd.h>

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

using namespace test;
using namespace std::chrono_literals;

// What the inhibitor answered: nothing while it has not.
using Answer = std::optional<std::optional<std::uint32_t>>;

// Asks for a lock and waits for the answer.
std::optional<std::uint32_t> createLock(LogindIdleInhibitor& inhibitor) {
    // An empty outer value means the callback has not run; an empty inner value means it ran and
    // reported no lock.
    Answer answer;
    inhibitor.create([&answer](std::optional<std::uint32_t> identity) { answer = identity; });
    EXPECT_TRUE(runUntil([&] { return answer.has_value(); }, 60s)) << "no answer";
    // If the minute passes with no answer, this reports no lock, as a refusal would.
    return answer.value_or(std::nullopt);
}

// logind holding back its answer to Inhibit until the test gives it: a lock, one end of a pipe.
class HeldBackLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    explicit HeldBackLogind(QDBusConnection bus)
        : bus_(std::move(bus)) {
        // ExportScriptableSlots exports only slots marked Q_SCRIPTABLE, so Inhibit is the one
        // method this object offers.
        bus_.registerObject(logind::path, this, QDBusConnection::ExportScriptableSlots);
        bus_.registerService(logind::service);
    }

    bool asked() const { return call_.has_value(); }

    void answer() {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        // The reply carries one end of a fresh pipe as the lock's descriptor.
        bus_.send(call_->createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[0]))));
        ::close(ends[0]);
        ::close(ends[1]);
    }

public slots:
    Q_SCRIPTABLE QDBusUnixFileDescriptor Inhibit(const QString&, const QString&, const QString&,
                                                 const QString&, const QDBusMessage& message) {
        // Marking the reply as delayed and keeping the message lets answer() reply later; the
        // empty value returned here is not sent.
        message.setDelayedReply(true);
        call_ = message;
        return {};
    }

private:
    QDBusConnection bus_;
    std::optional<QDBusMessage> call_;
};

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

    const auto identity = createLock(inhibitor);
    ASSERT_TRUE(identity);
    EXPECT_NE(*identity, 0u);
    const QStringList expected{"idle", "Oriel Bridge",
                               "Oriel Bridge keeps Mac awake while an Antigravity agent is active", "block"};
    const auto calls = bus_.recordedCalls(logind::service, logind::path, "Inhibit");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], expected);
    // The mock lists each held inhibitor as its four arguments joined by spaces.
    EXPECT_EQ(bus_.logindInhibitors(), std::vector<QString>{expected.join(' ')});

    // An identity offset from the real one belongs to no lock held, so the one lock must remain.
    inhibitor.release(*identity + 1000); // not ours: nothing happens
    runFor(200ms);
    EXPECT_EQ(bus_.logindInhibitors().size(), 1u);

    inhibitor.release(*identity);
    EXPECT_TRUE(runUntil([&] { return bus_.logindInhibitors().empty(); }));
}

TEST_F(LogindTest, EachLockHasItsOwnIdentityAndAllEndWithTheInhibitor) {
    {
        LogindIdleInhibitor inhibitor(bus_.connection());
        const auto first = createLock(inhibitor);
        const auto second = createLock(inhibitor);
        ASSERT_TRUE(first && second);
        EXPECT_NE(*first, *second);
        EXPECT_EQ(bus_.logindInhibitors().size(), 2u);

        inhibitor.release(*first);
        EXPECT_TRUE(runUntil([&] { return bus_.logindInhibitors().size() == 1; }));
    }
    // Destroying the inhibitor ends the lock still held.
    EXPECT_TRUE(runUntil([&] { return bus_.logindInhibitors().empty(); }));
}

TEST_F(LogindTest, NoLockWithoutLogind) {
    bus_.stopMock(logind::service);
    LogindIdleInhibitor inhibitor(bus_.connection());
    // With logind gone from the bus, the callback reports no lock.
    EXPECT_FALSE(createLock(inhibitor));
}

// The caller goes on while logind has not answered, and gets the lock once it does.
TEST_F(LogindTest, TheLockIsAskedForWithoutWaitingForTheAnswer) {
    bus_.stopMock(logind::service);
    HeldBackLogind logind(bus_.connectAnother("oriel-test-logind"));
    LogindIdleInhibitor inhibitor(bus_.connection());
    Answer answer;
    inhibitor.create([&answer](std::optional<std::uint32_t> identity) { answer = identity; });
    // create has returned before logind could answer, so no answer yet.
    EXPECT_FALSE(answer);
    ASSERT_TRUE(runUntil([&] { return logind.asked(); }, 60s));
    // logind now has the call but holds its reply, so the callback must still be waiting.
    runFor(300ms);
    EXPECT_FALSE(answer);

    logind.answer();
    ASSERT_TRUE(runUntil([&] { return answer.has_value(); }, 60s));
    EXPECT_TRUE(*answer);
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

    // true means the machine is going to sleep; only false, the resume, should count as a wake.
    emitPrepareForSleep(true); // going to sleep
    runFor(300ms);
    EXPECT_EQ(wakes, 0);

    emitPrepareForSleep(false); // resumed
    EXPECT_TRUE(runUntil([&] { return wakes == 1; }));
    // Waiting longer shows one resume signal gives exactly one wake.
    runFor(300ms);
    EXPECT_EQ(wakes, 1);
}

} // namespace
} // namespace oriel::app

#include "logind_test.moc"
