#pragma once

#include "app/controller/bridge_controller_dependencies.hpp"

#include <QDBusConnection>
#include <QString>
#include <string>

namespace oriel::app {

class ServicesRuntime;

// The real desktop facilities of a Linux session: hostnamed, logind, rtnetlink, the XDG autostart
// entry, QSettings, the Applications folders, QClipboard, QDesktopServices, a boot-clock scheduler and
// the process's cloud transport. `executable` is the running program's resolved path; `sessionBus`
// carries the single-instance name `instanceName`. Needs a QGuiApplication; call on the main thread.
BridgeControllerDependencies desktopDependencies(ServicesRuntime& runtime, const std::string& executable,
                                                 QDBusConnection systemBus, QDBusConnection sessionBus,
                                                 const QString& instanceName);

} // namespace oriel::app
