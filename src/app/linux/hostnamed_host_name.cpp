/*
 * Finds the machine's display name by asking systemd-hostnamed for all its properties, preferring
 * PrettyHostname over Hostname, and falls back to the kernel's host name when the bus is down, the
 * call fails or both values are empty.
 */
#include "app/linux/hostnamed_host_name.hpp"

#include "app/linux/hostnamed.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QVariantMap>
#include <array>
#include <climits>
#include <unistd.h>

namespace oriel::app {

namespace {
// hostnamed is started on demand by the bus, which may take a moment.
constexpr int callTimeoutMs = 3000;
} // namespace

HostnamedHostName::HostnamedHostName(QDBusConnection bus)
    : bus_(std::move(bus)) {}

QString HostnamedHostName::hostName() const {
    if (bus_.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(hostnamed::service, hostnamed::path,
                                                           "org.freedesktop.DBus.Properties", "GetAll");
        // GetAll takes an interface name, which for hostnamed is the same string as its service
        // name.
        call << QString::fromLatin1(hostnamed::service);
        const QDBusMessage reply = bus_.call(call, QDBus::Block, callTimeoutMs);
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1) {
            QVariantMap properties;
            reply.arguments().front().value<QDBusArgument>() >> properties;
            for (const char* name : {"PrettyHostname", "Hostname"}) {
                // An empty PrettyHostname passes on to Hostname rather than being returned.
                if (const QString value = properties.value(name).toString(); !value.isEmpty()) {
                    return value;
                }
            }
        }
    }
    return kernelHostName();
}

QString HostnamedHostName::kernelHostName() {
    std::array<char, HOST_NAME_MAX + 1> buffer{};
    // The buffer starts zeroed and gethostname gets one byte less than its size, so the name stays
    // nul-terminated even when truncated.
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) {
        return {};
    }
    return QString::fromLocal8Bit(buffer.data());
}

} // namespace oriel::app
