#include "app/linux/logind_idle_inhibitor.hpp"

#include "app/linux/logind.hpp"
#include "app/linux/qt_text.hpp"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <fcntl.h>
#include <iostream>

namespace oriel::app {

namespace {
// logind answers at once; a bus that does not must not hold up the interface for long.
constexpr int callTimeoutMs = 5000;
} // namespace

LogindIdleInhibitor::LogindIdleInhibitor(QDBusConnection bus)
    : bus_(std::move(bus)) {}

std::optional<std::uint32_t> LogindIdleInhibitor::create() {
    if (!bus_.isConnected()) {
        std::cerr << "[LogindIdleInhibitor] no system bus\n";
        return std::nullopt;
    }
    if (!(bus_.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        std::cerr << "[LogindIdleInhibitor] the bus cannot pass descriptors\n";
        return std::nullopt;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(logind::service, logind::path, logind::managerInterface, "Inhibit");
    call << QStringLiteral("idle") << qtText(who) << qtText(why) << QStringLiteral("block");
    const QDBusMessage reply = bus_.call(call, QDBus::Block, callTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        std::cerr << "[LogindIdleInhibitor] Inhibit failed: " << reply.errorMessage().toStdString() << '\n';
        return std::nullopt;
    }
    const auto descriptor = reply.arguments().front().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid()) {
        std::cerr << "[LogindIdleInhibitor] Inhibit answered no descriptor\n";
        return std::nullopt;
    }
    // Our own copy, numbered from 1 so that the identity is never 0; the reply's copy closes with it.
    platform::UniqueFd lock(::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 1));
    if (lock.get() < 0) {
        std::cerr << "[LogindIdleInhibitor] cannot keep the lock's descriptor\n";
        return std::nullopt;
    }
    const auto identity = static_cast<std::uint32_t>(lock.get());
    held_[identity] = std::move(lock);
    return identity;
}

void LogindIdleInhibitor::release(std::uint32_t identity) {
    held_.erase(identity);
}

} // namespace oriel::app
