/*
 * Subscribes to logind's PrepareForSleep signal at construction and records whether that worked,
 * so the destructor disconnects only a subscription it holds.
 */
#include "app/linux/logind_wake_monitor.hpp"

#include "app/linux/logind.hpp"

namespace oriel::app {

namespace {
constexpr char signalName[] = "PrepareForSleep";
} // namespace

LogindWakeMonitor::LogindWakeMonitor(QDBusConnection bus, QObject* parent)
    : WakeSource(parent)
    , bus_(std::move(bus)) {
    listening_ = bus_.connect(logind::service, logind::path, logind::managerInterface, signalName, this,
                              SLOT(prepareForSleep(bool)));
}

LogindWakeMonitor::~LogindWakeMonitor() {
    if (listening_) {
        bus_.disconnect(logind::service, logind::path, logind::managerInterface, signalName, this,
                        SLOT(prepareForSleep(bool)));
    }
}

void LogindWakeMonitor::prepareForSleep(bool sleeping) {
    // PrepareForSleep(true), sent before suspend, is ignored; only the resume emits woke.
    if (!sleeping) {
        emit woke();
    }
}

} // namespace oriel::app
