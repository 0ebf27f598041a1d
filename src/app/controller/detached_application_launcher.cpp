/*
 * Starts a detached copy of the program, first giving up the single-instance name on the session
 * bus when this process owns it, and taking the name back when the copy fails to start.
 */
#include "app/controller/detached_application_launcher.hpp"

#include <QDBusConnectionInterface>
#include <QProcess>
#include <stdexcept>

namespace oriel::app {

DetachedApplicationLauncher::DetachedApplicationLauncher(QDBusConnection bus, QString instanceName)
    : bus_(std::move(bus))
    , instanceName_(std::move(instanceName)) {}

void DetachedApplicationLauncher::launch(const std::string& executable) {
    bool released = false;
    if (QDBusConnectionInterface* names = bus_.isConnected() ? bus_.interface() : nullptr) {
        const QDBusReply<QString> owner = names->serviceOwner(instanceName_);
        // Released only when this connection is the current owner; otherwise nothing is registered
        // again on failure.
        if (owner.isValid() && owner.value() == bus_.baseService()) {
            released = bus_.unregisterService(instanceName_);
        }
    }
    QProcess process;
    process.setProgram(QString::fromStdString(executable));
    process.setStandardInputFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        if (released) {
            bus_.registerService(instanceName_);
        }
        throw std::runtime_error(process.errorString().toStdString());
    }
}

} // namespace oriel::app
