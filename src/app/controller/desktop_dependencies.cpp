/*
 * Builds the controller's dependencies from Linux desktop implementations: the system bus serves
 * the host name, idle inhibition and wake events, the session bus serves the launcher's
 * single-instance name, alongside the Qt clipboard and URL opener, a boot-clock scheduler,
 * settings-backed user defaults and an autostart entry. The cloud transport comes from the
 * runtime's executors, and the sync factory captures it, so every cloud sync the controller makes
 * at a start shares that transport.
 */
#include "app/controller/desktop_dependencies.hpp"

#include "app/controller/boot_clock_scheduler.hpp"
#include "app/controller/cloudkit_sync_engine.hpp"
#include "app/controller/desktop_url_opener.hpp"
#include "app/controller/detached_application_launcher.hpp"
#include "app/controller/qt_clipboard.hpp"
#include "app/controller/services_runtime.hpp"
#include "app/linux/applications_folder_installer.hpp"
#include "app/linux/autostart_login_item.hpp"
#include "app/linux/hostnamed_host_name.hpp"
#include "app/linux/logind_idle_inhibitor.hpp"
#include "app/linux/logind_wake_monitor.hpp"
#include "app/linux/netlink_change_monitor.hpp"
#include "app/linux/settings_user_defaults.hpp"
#include "app/linux/xdg_paths.hpp"
#include "transport/icloud/companion_cloudkit_transport.hpp"

#include <QCoreApplication>

namespace oriel::app {

BridgeControllerDependencies desktopDependencies(ServicesRuntime& runtime, const std::string& executable,
                                                 QDBusConnection systemBus, QDBusConnection sessionBus,
                                                 const QString& instanceName) {
    BridgeControllerDependencies services;
    services.hostName = std::make_unique<HostnamedHostName>(systemBus);
    services.keepAwake = std::make_unique<LogindIdleInhibitor>(systemBus);
    services.loginItem = std::make_unique<AutostartLoginItem>(executable, configHome());
    services.userDefaults = std::make_unique<SettingsUserDefaults>();
    services.installer = std::make_unique<ApplicationsFolderInstaller>(executable);
    services.launcher = std::make_unique<DetachedApplicationLauncher>(sessionBus, instanceName);
    services.networkChanges = std::make_unique<NetlinkChangeMonitor>();
    services.wake = std::make_unique<LogindWakeMonitor>(systemBus);
    services.clipboard = std::make_unique<QtClipboard>();
    services.urlOpener = std::make_unique<DesktopUrlOpener>();
    services.scheduler = std::make_unique<BootClockScheduler>();
    // Set before the factory is built, because the factory captures services.cloudTransport at
    // that point.
    services.cloudTransport =
        transport::CompanionCloudKitTransport::shared(runtime.executor(), runtime.blockingExecutor());
    services.makeCloudSync = cloudKitSyncFactory(runtime.executor(), services.cloudTransport);
    // quit() asks the running Qt event loop to exit and returns at once.
    services.quitApplication = [] { QCoreApplication::quit(); };
    return services;
}

} // namespace oriel::app
