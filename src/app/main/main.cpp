// oriel-bridge: the tray application that lets the companion app drive the desktop IDE's agent.

#include "app/controller/bridge_controller.hpp"
#include "app/controller/desktop_dependencies.hpp"
#include "app/controller/services_runtime.hpp"
#include "app/linux/application_names.hpp"
#include "app/linux/settings_user_defaults.hpp"
#include "app/main/application_shell.hpp"
#include "app/main/qt_translations.hpp"
#include "app/main/single_instance.hpp"
#include "app/main/status_icon.hpp"
#include "app/main/stop_at_exit.hpp"
#include "app/main/termination_signals.hpp"
#include "app/ui/symbol_renderer.hpp"
#include "app/ui/views.hpp"
#include "platform/log_line.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QPixmap>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSystemTrayIcon>
#include <QTimer>
#include <exception>

namespace {

// The welcome window opens this long after the first launch.
constexpr int firstLaunchWelcomeDelayMs = 250;

int run(int argc, char** argv) {
    using namespace oriel::app;

    // Two small windows of rectangles and text need no GPU; software rendering also works where no
    // OpenGL driver does. QT_QUICK_BACKEND still chooses otherwise.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("larkmoor"));
    // The tray item's title and the windows' class, which window lists show: no stored setting
    // depends on it.
    QApplication::setApplicationName(QString::fromUtf8(visibleName));
    QApplication::setApplicationDisplayName(QString::fromUtf8(applicationName));
    QApplication::setDesktopFileName(QStringLiteral("oriel-bridge"));
    // The bridge lives in the tray: closing its windows does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(renderAppIcon(QSize(256, 256)))));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    installQtTranslations(application);

    // Before anything starts: a second copy only hands over to the first.
    SingleInstance instance(QDBusConnection::sessionBus());
    if (instance.claim() == SingleInstance::Claim::handedOver) {
        return 0;
    }
    TerminationSignals terminationSignals;

    ServicesRuntime runtime;
    const std::string executable = QCoreApplication::applicationFilePath().toStdString();
    BridgeController controller(runtime,
                                desktopDependencies(runtime, executable, QDBusConnection::systemBus(),
                                                    instance.bus(), instance.name()));
    // Qt ends the process itself when its display goes (the end of the desktop session): its objects,
    // the interface's above all, are then half gone, but the agent and git still get their grace.
    const StopAtExit endChildrenAtExit([&controller] { controller.endChildProcesses(); });
    int status = 0;
    {
        SettingsUserDefaults defaults;
        QQmlEngine engine;
        installViews(engine);

        const bool trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
        ApplicationShell shell(controller, defaults, engine, trayAvailable);
        StatusIcon icon(controller);
        QObject::connect(&icon, &StatusIcon::clicked, &shell,
                         [&] { shell.trayIconClicked(icon.geometry()); });
        QObject::connect(&instance, &SingleInstance::showWelcomeRequested, &shell,
                         &ApplicationShell::showWelcomeRequested);
        QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &shell,
                         &ApplicationShell::quit);
        icon.show();
        if (!trayAvailable) {
            oriel::platform::logError() << "[Bridge] no system tray: the bridge's panel opens as a window";
            shell.showPopoverWindow();
        }
        if (!shell.welcomeShown()) {
            QTimer::singleShot(firstLaunchWelcomeDelayMs, &shell, &ApplicationShell::openWelcome);
        }
        status = QApplication::exec();
    }
    // The windows and the tray icon are gone. A copy launched from now on runs at once, rather than
    // wait for this one's answer. The bridge stops as for a restart, and the application waits for its
    // agent and git to end, as far as their grace: the runtime's thread is what their parent-death
    // signal hangs on, and its end would kill the agent at once and leave what it and git started
    // running.
    instance.release();
    controller.stopForQuitting();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        oriel::platform::logError() << "[Bridge] cannot start: " << error.what();
        return 1;
    }
}
