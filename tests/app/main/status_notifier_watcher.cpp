/*
 * Puts this object on the given bus at /StatusNotifierWatcher, exporting every slot, signal and
 * property, and takes the watcher's service name, throwing if either step is refused. Each item
 * registration is appended to a list and announced by signal, host registration only emits its
 * signal, and the destructor gives back the name and then the object.
 */
#include "status_notifier_watcher.hpp"

#include <QDBusConnectionInterface>
#include <stdexcept>

namespace oriel::app::test {

namespace {
constexpr char objectPath[] = "/StatusNotifierWatcher";
}

StatusNotifierWatcher::StatusNotifierWatcher(QDBusConnection bus)
    : bus_(std::move(bus)) {
    if (!bus_.registerObject(QString::fromLatin1(objectPath), this,
                             QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                 QDBusConnection::ExportAllProperties) ||
        !bus_.registerService(QString::fromLatin1(serviceName))) {
        throw std::runtime_error("cannot stand in for the StatusNotifierWatcher: " +
                                 bus_.lastError().message().toStdString());
    }
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
    bus_.unregisterService(QString::fromLatin1(serviceName));
    bus_.unregisterObject(QString::fromLatin1(objectPath));
}

void StatusNotifierWatcher::RegisterStatusNotifierItem(const QString& serviceOrPath) {
    // An item may give its object path only: its service is then the caller.
    const QString service = serviceOrPath.startsWith(u'/') ? message().service() : serviceOrPath;
    // Each call appends, so an item that registers twice is listed twice.
    items_.append(service);
    Q_EMIT StatusNotifierItemRegistered(service);
}

void StatusNotifierWatcher::RegisterStatusNotifierHost(const QString&) {
    Q_EMIT StatusNotifierHostRegistered();
}

} // namespace oriel::app::test
