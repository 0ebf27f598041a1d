/*
 * Starts the built bridge as a child process, waits on conditions while Qt's event loop keeps
 * turning, and ends the child with SIGTERM; it also holds the test runner's entry point.
 * launchBridge confines the child's settings to the given HOME, waitUntil then polls for what the
 * child produces, and terminate comes last, waiting up to the patience for the exit.
 */
#include "bridge_program.hpp"

#include "quick_leaks.hpp"
#include "support/temporary_home.hpp"

#include <QCoreApplication>
#include <QThread>
#include <csignal>

#include <gtest/gtest.h>

namespace oriel::app::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // done is always called at least once, even with a zero timeout, and again after each pause,
    // so a condition met at the deadline still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Events are handled for up to 50 ms before the 20 ms sleep, so QProcess and D-Bus replies
        // in this process advance while it waits.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

std::unique_ptr<QProcess> launchBridge(const std::filesystem::path& home, const QString& display) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!display.isEmpty()) {
        environment.insert(QStringLiteral("DISPLAY"), display);
    }
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
    // Without these removals the child would look in the caller's XDG folders rather than under
    // the temporary HOME.
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    environment.insert(
        QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
        QStringLiteral("unix:path=%1/no-system-bus").arg(QString::fromStdString(home.string())));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The images that windows closed as the process ends keep are not the program's leaks.
    const std::filesystem::path suppressions = home / "leaks.supp";
    testsupport::writeFile(suppressions, quickLeakSuppressions);
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QString::fromLatin1(quickLeaksAsanOptions));
    environment.insert(QStringLiteral("LSAN_OPTIONS"),
                       QStringLiteral("suppressions=%1").arg(QString::fromStdString(suppressions.string())));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(QStringLiteral(ORIEL_BRIDGE_PROGRAM), {});
    if (!process->waitForStarted(patienceMs)) {
        ADD_FAILURE() << "the program does not start: " << process->errorString().toStdString();
    }
    return process;
}

int terminate(QProcess& program) {
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    if (!program.waitForFinished(patienceMs)) {
        // A child still running after the patience is killed and reaped so it cannot outlive the
        // test; -1 tells the caller the quit failed.
        program.kill();
        program.waitForFinished();
        ADD_FAILURE() << "the program did not end on SIGTERM";
        return -1;
    }
    // A death by signal also gives -1, so 0 means a normal exit with code 0.
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
}

} // namespace oriel::app::test

// The end-to-end tests' entry: `waitUntil` runs Qt's event loop for the program's process.
int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
