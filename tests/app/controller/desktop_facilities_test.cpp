#include "app/controller/boot_clock_scheduler.hpp"
#include "app/controller/detached_application_launcher.hpp"
#include "app/controller/qt_clipboard.hpp"
#include "event_loop.hpp"
#include "private_bus.hpp"
#include "support/temporary_home.hpp"
#include "test_registry.hpp"

#include <QClipboard>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace oriel::app::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Lowers the soft descriptor limit to the lowest free descriptor, so that no new one can be opened;
// restores it when destroyed.
class DescriptorLimit {
public:
    DescriptorLimit() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int lowestFree = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
        ::close(lowestFree);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
};

// The real facilities the application hands the controller, where they are its own.
class DesktopFacilitiesTest : public QObject {
    Q_OBJECT

private slots:
    // Delays end in their order, a cancelled one never, and an action may schedule another. The last
    // falls due long after the others, which a busy machine may run late.
    void theBootClockRunsActionsInTheOrderTheyFallDue() {
        BootClockScheduler scheduler;
        std::vector<std::string> fired;
        scheduler.schedule(1000ms, [&] { fired.push_back("a"); });
        scheduler.schedule(20ms, [&] {
            fired.push_back("b");
            scheduler.schedule(20ms, [&] { fired.push_back("d"); });
        });
        const auto cancelled = scheduler.schedule(60ms, [&] { fired.push_back("c"); });
        scheduler.cancel(cancelled);
        QVERIFY(runUntil([&] { return fired.size() == 3; }));
        runFor(100ms);
        QCOMPARE(fired, (std::vector<std::string>{"b", "d", "a"}));
    }

    // At the descriptor limit the system gives no timer: the delay still runs, on a plain timer, and
    // nothing is thrown into the caller (a Qt slot, more often than not).
    void withoutATimerDescriptorDelaysStillRun() {
        BootClockScheduler scheduler;
        std::vector<std::string> fired;
        {
            const DescriptorLimit atLimit;
            QVERIFY(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC) < 0);
            scheduler.schedule(40ms, [&] { fired.push_back("a"); });
            const auto cancelled = scheduler.schedule(20ms, [&] { fired.push_back("b"); });
            scheduler.cancel(cancelled);
        }
        QVERIFY(runUntil([&] { return !fired.empty(); }));
        runFor(100ms);
        QCOMPARE(fired, std::vector<std::string>{"a"});
    }

    // Whatever the clipboard held before, rich text included, gives way to the plain text.
    void theClipboardHoldsTheTextAlone() {
        auto* previous = new QMimeData;
        previous->setHtml("<b>earlier</b>");
        previous->setText("earlier");
        QGuiApplication::clipboard()->setMimeData(previous);
        QVERIFY(QGuiApplication::clipboard()->mimeData()->hasHtml());

        QtClipboard clipboard;
        clipboard.setText("tidewell://pair?name=A");
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("tidewell://pair?name=A"));
        QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasHtml());
        clipboard.setText("");
        QCOMPARE(QGuiApplication::clipboard()->text(), QString());
    }

    // The single-instance name is free while the copy starts, and taken back when it cannot start.
    void theLauncherFreesTheInstanceNameForTheCopy() {
        const testsupport::TemporaryHome home(fs::temp_directory_path() / "oriel-launch-");
        PrivateBus bus;
        const testsupport::ScopedEnv sessionBus("DBUS_SESSION_BUS_ADDRESS", bus.address().toStdString());
        QDBusConnection instance = bus.connectAnother("oriel-test-instance");
        const QString name = "larkmoor.OrielBridge";
        QVERIFY(instance.registerService(name));
        DetachedApplicationLauncher launcher(instance, name);

        // The copy asks the bus whether the name has an owner, as its own single-instance check does.
        const auto copy = home.path() / "copy";
        testsupport::writeFile(copy,
                               "#!/bin/sh\ndbus-send --session --print-reply --dest=org.freedesktop.DBus "
                               "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:" +
                                   name.toStdString() +
                                   " > \"$HOME/owner.partial\"\n"
                                   "mv \"$HOME/owner.partial\" \"$HOME/owner\"\n");
        fs::permissions(copy, fs::perms::owner_all);
        launcher.launch(copy.string());
        QVERIFY(runUntil([&] { return fs::exists(home.path() / "owner"); }));
        QVERIFY(testsupport::readFile(home.path() / "owner").find("boolean false") != std::string::npos);
        QVERIFY(!instance.interface()->isServiceRegistered(name).value());
    }

    void aCopyThatCannotStartKeepsTheName() {
        PrivateBus bus;
        QDBusConnection instance = bus.connectAnother("oriel-test-instance");
        const QString name = "larkmoor.OrielBridge";
        QVERIFY(instance.registerService(name));
        DetachedApplicationLauncher launcher(instance, name);
        bool failed = false;
        try {
            launcher.launch("/nonexistent/oriel-bridge");
        } catch (const std::exception& error) {
            failed = true;
            QCOMPARE(std::string(error.what()), std::string("execv: No such file or directory"));
        }
        QVERIFY(failed);
        QVERIFY(instance.interface()->isServiceRegistered(name).value());
    }
};

ORIEL_QTEST_CLASS(DesktopFacilitiesTest);

} // namespace oriel::app::test

#include "desktop_facilities_test.moc"
