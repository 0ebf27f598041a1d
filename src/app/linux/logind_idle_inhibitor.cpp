/*
 * Asks logind for idle-inhibitor locks and keeps each as an owned descriptor: create sends Inhibit
 * asynchronously, take turns the reply into a duplicated descriptor filed in held_ under its
 * number, and release erases it, closing the descriptor. Every failure passes through failed,
 * which logs a reason only when it differs from the previous one.
 */
#include "app/linux/logind_idle_inhibitor.hpp"

#include "app/linux/logind.hpp"
#include "app/linux/qt_text.hpp"
#include "platform/log_line.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QTimer>
#include <fcntl.h>

namespace oriel::app {

namespace {
// logind answers at once; the interface does not wait for it in any case.
constexpr int callTimeoutMs = 5000;
} // namespace

LogindIdleInhibitor::LogindIdleInhibitor(QDBusConnection bus)
    : bus_(std::move(bus)) {}

void LogindIdleInhibitor::create(Created done) {
    if (!bus_.isConnected()) {
        // Early refusals still answer through refuse, so `done` never runs inside create itself.
        failed("no system bus");
        refuse(std::move(done));
        return;
    }
    if (!(bus_.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
        failed("the bus cannot pass descriptors");
        refuse(std::move(done));
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(logind::service, logind::path, logind::managerInterface, "Inhibit");
    call << QStringLiteral("idle") << qtText(who) << qtText(why) << QStringLiteral("block");
    // Both the watcher's parent and the lambda's context are calls_, so destroying calls_ deletes
    // pending watchers and their answers never run.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, callTimeoutMs), &calls_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &calls_,
                     [this, watcher, done = std::move(done)] {
                         watcher->deleteLater();
                         done(take(watcher->reply()));
                     });
}

std::optional<std::uint32_t> LogindIdleInhibitor::take(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        // A call error, a timeout, or a reply with other than one argument all end here.
        failed("Inhibit failed: " + reply.errorMessage().toStdString());
        return std::nullopt;
    }
    const auto descriptor = reply.arguments().front().value<QDBusUnixFileDescriptor>();
    if (!descriptor.isValid()) {
        failed("Inhibit answered no descriptor");
        return std::nullopt;
    }
    // Our own copy, numbered from 1 so that the identity is never 0; the reply's copy closes with it.
    platform::UniqueFd lock(::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 1));
    if (lock.get() < 0) {
        failed("cannot keep the lock's descriptor");
        return std::nullopt;
    }
    // Clearing after a success lets the same failure be logged again if it recurs later.
    lastFailure_.clear();
    const auto identity = static_cast<std::uint32_t>(lock.get());
    held_[identity] = std::move(lock);
    return identity;
}

void LogindIdleInhibitor::failed(const std::string& reason) {
    if (reason == lastFailure_) {
        return;
    }
    lastFailure_ = reason;
    platform::logError() << "[LogindIdleInhibitor] " << reason;
}

void LogindIdleInhibitor::refuse(Created done) {
    QTimer::singleShot(0, &calls_, [done = std::move(done)] { done(std::nullopt); });
}

void LogindIdleInhibitor::release(std::uint32_t identity) {
    // Closing our copy lets logind drop the lock once no other copy stays open; an identity not in
    // held_ erases nothing.
    held_.erase(identity);
}

} // namespace oriel::app
