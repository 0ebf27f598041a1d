#pragma once

#include "app/linux/wake_source.hpp"

#include <QDBusConnection>

namespace oriel::app {

// Turns logind's PrepareForSleep(false), sent as the machine resumes, into `woke`. Only the bus name's
// owner is listened to, so another client of the bus cannot fake a wake.
class LogindWakeMonitor final : public WakeSource {
    Q_OBJECT

public:
    explicit LogindWakeMonitor(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~LogindWakeMonitor() override;

    // Whether the subscription was taken (false without a bus).
    bool isListening() const { return listening_; }

private slots:
    void prepareForSleep(bool sleeping);

private:
    QDBusConnection bus_;
    bool listening_ = false;
};

} // namespace oriel::app
