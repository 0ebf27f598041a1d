#pragma once

#include "app/linux/host_name_source.hpp"

#include <QDBusConnection>

namespace oriel::app {

// systemd-hostnamed's PrettyHostname, else its Hostname, else the kernel's host name (gethostname).
// Asks the bus at every call, waiting a few seconds at most.
class HostnamedHostName final : public HostNameSource {
public:
    explicit HostnamedHostName(QDBusConnection bus = QDBusConnection::systemBus());

    QString hostName() const override;

    // The kernel's host name; empty when the system refuses.
    static QString kernelHostName();

private:
    QDBusConnection bus_;
};

} // namespace oriel::app
