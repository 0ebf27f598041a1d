#pragma once

#include "app/controller/application_launcher.hpp"
#include "app/controller/clipboard.hpp"
#include "app/controller/cloud_sync.hpp"
#include "app/controller/scheduler.hpp"
#include "app/controller/url_opener.hpp"
#include "app/linux/application_installer.hpp"
#include "app/linux/host_name_source.hpp"
#include "app/linux/keep_awake_assertion.hpp"
#include "app/linux/login_item.hpp"
#include "app/linux/network_change_source.hpp"
#include "app/linux/user_defaults.hpp"
#include "app/linux/wake_source.hpp"

#include <functional>
#include <memory>

namespace oriel::transport {
class CompanionCloudKitTransport;
}

namespace oriel::app {

// The desktop facilities and the cloud route that the controller uses, each behind a narrow interface
// so that tests can hand in a stand-in where the real one cannot run. Every member is required but
// `cloudTransport` and `makeCloudSync` (no cloud route without them).
struct BridgeControllerDependencies {
    std::unique_ptr<HostNameSource> hostName;
    std::unique_ptr<KeepAwakeAssertion> keepAwake;
    std::unique_ptr<LoginItem> loginItem;
    std::unique_ptr<UserDefaults> userDefaults;
    std::unique_ptr<ApplicationInstaller> installer;
    // Starts the installed copy; releases the single-instance name first.
    std::unique_ptr<ApplicationLauncher> launcher;
    // Live on the main thread; the controller starts the network source.
    std::unique_ptr<NetworkChangeSource> networkChanges;
    std::unique_ptr<WakeSource> wake;
    std::unique_ptr<Clipboard> clipboard;
    std::unique_ptr<UrlOpener> urlOpener;
    std::unique_ptr<Scheduler> scheduler;
    // The process's one cloud transport: its sign-in address and its account changes.
    std::shared_ptr<transport::CompanionCloudKitTransport> cloudTransport;
    CloudSyncFactory makeCloudSync;
    // Ends the application, leaving the installed copy running.
    std::function<void()> quitApplication;
};

} // namespace oriel::app
