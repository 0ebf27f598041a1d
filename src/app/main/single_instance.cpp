/*
 * Lets one copy of the application own a fixed name on the session bus. claim takes the name,
 * hands over to the copy holding it by calling showWelcome on its object, or gives up and lets
 * this copy run unchecked. showWelcome only re-emits showWelcomeRequested. release gives the name
 * up only while this connection still owns it.
 */
#include "app/main/single_instance.hpp"

#include "platform/log_line.hpp"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace oriel::app {

namespace {
constexpr int callTimeoutMs = 5000;
} // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QString name)
    : bus_(std::move(bus))
    , name_(std::move(name)) {}

SingleInstance::Claim SingleInstance::claim() {
    // An unconnected bus has no interface to ask, so the claim is skipped instead of failed.
    QDBusConnectionInterface* names = bus_.isConnected() ? bus_.interface() : nullptr;
    if (names == nullptr) {
        platform::logError() << "[Bridge] no session bus: another copy of the application cannot be detected";
        return Claim::unchecked;
    }
    // The object first, so that whoever sees the name can call it.
    bus_.registerObject(QString::fromLatin1(objectPath), this, QDBusConnection::ExportScriptableSlots);
    // Twice at most: the copy that held the name may leave between the refusal and the call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // DontQueueService makes a refusal come back at once instead of putting this copy in line
        // for the name.
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            names->registerService(name_, QDBusConnectionInterface::DontQueueService,
                                   QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            return Claim::owned;
        }
        if (askOwnerToShowWelcome()) {
            return Claim::handedOver;
        }
    }
    platform::logError() << "[Bridge] the running copy of the application does not answer on the session bus";
    bus_.unregisterObject(QString::fromLatin1(objectPath));
    return Claim::unchecked;
}

void SingleInstance::release() {
    QDBusConnectionInterface* names = bus_.isConnected() ? bus_.interface() : nullptr;
    if (names == nullptr) {
        return;
    }
    const QDBusReply<QString> owner = names->serviceOwner(name_);
    // The owner is compared with this connection's unique name, so a name that another copy has
    // taken since is left alone.
    if (owner.isValid() && owner.value() == bus_.baseService()) {
        bus_.unregisterService(name_);
    }
}

bool SingleInstance::askOwnerToShowWelcome() {
    const QDBusMessage call = QDBusMessage::createMethodCall(
        name_, QString::fromLatin1(objectPath), QString::fromLatin1(busName), QStringLiteral("showWelcome"));
    // The call blocks for up to callTimeoutMs, and an error or timeout reply counts as no answer.
    const QDBusMessage reply = bus_.call(call, QDBus::Block, callTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::showWelcome() {
    Q_EMIT showWelcomeRequested();
}

} // namespace oriel::app
