/*
 * Runs a private dbus-daemon from a configuration written into a temporary folder and starts
 * python3-dbusmock services on it. Each mock finds this bus through both the system and the
 * session bus variables. The constructor blocks until the daemon prints its address and a named
 * connection to it works. connection() returns the Qt connection registered under that one name,
 * so every method shares a single client. Mocks are kept by bus name in mocks_. The destructor
 * ends them, then drops extra connections, then its own, then the daemon. Waiting on name
 * registration goes through runUntil, so it needs the application's event loop.
 */
#include "private_bus.hpp"

#include "app/linux/logind.hpp"
#include "event_loop.hpp"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <stdexcept>

namespace oriel::app::test {

namespace {

// dbusmock and its GLib binding are Debian packages: use Debian's interpreter, not one found on PATH.
constexpr char python[] = "/usr/bin/python3";
// The interface through which dbusmock objects expose GetMethodCalls and EmitSignal.
constexpr char mockInterface[] = "org.freedesktop.DBus.Mock";
// How long a daemon may take to start or answer on a machine whose cores are all busy.
constexpr int patienceMs = 60000;

// The counter gives each PrivateBus in the process a distinct connection name, so two buses never
// share one cached Qt connection.
QString uniqueConnectionName(const char* prefix) {
    static std::atomic<int> counter{0};
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(++counter);
}

QDBusMessage checkedCall(QDBusConnection bus, const QDBusMessage& call) {
    const QDBusMessage reply = bus.call(call, QDBus::Block, patienceMs);
    // An error reply becomes an exception naming the method and carrying the bus's error text.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw std::runtime_error("D-Bus call " + call.member().toStdString() +
                                 " failed: " + reply.errorMessage().toStdString());
    }
    return reply;
}

} // namespace

PrivateBus::PrivateBus()
    : connectionName_(uniqueConnectionName("oriel-test-bus")) {
    if (!folder_.isValid()) {
        throw std::runtime_error("cannot create a temporary folder for the bus");
    }
    // The policy lets any client send to any destination, eavesdrop and own any name, so mocks can
    // take system service names.
    const QString config = folder_.filePath("bus.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        throw std::runtime_error("cannot write the bus configuration");
    }
    file.write(
        QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:dir=%1</listen>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n")
            .arg(folder_.path())
            .toUtf8());
    file.close();

    // --nofork keeps the daemon as this QProcess's child so end() can stop it; --print-address
    // makes it write the address as one line on standard output.
    daemon_.start("dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile", "--print-address"});
    if (!daemon_.waitForStarted(patienceMs)) {
        throw std::runtime_error("cannot start dbus-daemon: " + daemon_.errorString().toStdString());
    }
    // Output may arrive in pieces, so reading waits until a whole line is there.
    while (!daemon_.canReadLine()) {
        if (!daemon_.waitForReadyRead(patienceMs)) {
            throw std::runtime_error("dbus-daemon printed no address");
        }
    }
    // Trimmed to drop the newline before it is used as a connection address.
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // This first call creates the named connection that every later connection() call returns.
    if (!connection().isConnected()) {
        throw std::runtime_error("cannot connect to the private bus " + address_.toStdString());
    }
}

PrivateBus::~PrivateBus() {
    // Mocks are ended while the daemon is still up, and the daemon last.
    for (auto& mock : mocks_) {
        end(*mock.process);
    }
    for (const auto& name : otherConnections_) {
        QDBusConnection::disconnectFromBus(name);
    }
    QDBusConnection::disconnectFromBus(connectionName_);
    end(daemon_);
}

// Terminate first, then kill if the process has not ended after five seconds, waiting up to five
// more.
void PrivateBus::end(QProcess& process) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QDBusConnection PrivateBus::connection() const {
    return QDBusConnection::connectToBus(address_, connectionName_);
}

QDBusConnection PrivateBus::connectAnother(const QString& name) {
    // Remembered so the destructor disconnects it.
    otherConnections_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
}

void PrivateBus::startMock(const QString& templateName, const QString& busName,
                           const QVariantMap& parameters) {
    // Held by pointer so the reference taken below stays valid when mocks_ grows.
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The templates put their services on the system bus: this bus stands in for it.
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", address_);
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address_);
    // Clearing these keeps the system interpreter from loading packages from elsewhere.
    environment.remove("PYTHONPATH");
    environment.remove("PYTHONHOME");
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{"-m", "dbusmock", "--template", templateName};
    if (!parameters.isEmpty()) {
        // Parameters go to dbusmock as JSON text.
        arguments << "--parameters"
                  << QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(parameters)).toJson());
    }
    process->start(python, arguments);
    if (!process->waitForStarted(patienceMs)) {
        throw std::runtime_error("cannot start dbusmock: " + process->errorString().toStdString());
    }
    // Taken before the pointer is moved into mocks_, for the wait below.
    QProcess& running = *process;
    mocks_.push_back({busName, std::move(process)});
    auto* names = connection().interface();
    // The wait ends either when the name is registered or when the mock has exited. The state is
    // checked again afterwards, because an early exit also ends the wait.
    if (!runUntil([&] {
            return names->isServiceRegistered(busName).value() || running.state() == QProcess::NotRunning;
        }) ||
        running.state() == QProcess::NotRunning) {
        throw std::runtime_error("dbusmock did not take " + busName.toStdString());
    }
}

void PrivateBus::stopMock(const QString& busName) {
    for (auto it = mocks_.begin(); it != mocks_.end(); ++it) {
        if (it->busName == busName) {
            end(*it->process);
            // Erasing invalidates the iterator, so the loop stops at the first match; an unknown
            // name still leads to the wait below.
            mocks_.erase(it);
            break;
        }
    }
    auto* names = connection().interface();
    if (!runUntil([&] { return !names->isServiceRegistered(busName).value(); })) {
        throw std::runtime_error("the bus still knows " + busName.toStdString());
    }
}

std::vector<QString> PrivateBus::logindInhibitors() {
    const QDBusMessage reply = connection().call(QDBusMessage::createMethodCall(
        logind::service, logind::path, logind::managerInterface, "ListInhibitors"));
    std::vector<QString> locks;
    // Each inhibitor is a structure of four strings and two unsigned integers.
    const auto list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        uint uid = 0, pid = 0;
        list.beginStructure();
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        // uid and pid are read only to move past them; what, who, why and mode are joined by
        // single spaces, e.g. "sleep app reason block".
        locks.push_back(QStringList{what, who, why, mode}.join(' '));
    }
    list.endArray();
    return locks;
}

std::vector<QStringList> PrivateBus::recordedCalls(const QString& service, const QString& path,
                                                   const QString& method) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, mockInterface, "GetMethodCalls");
    call << method;
    const QDBusMessage reply = checkedCall(connection(), call);
    std::vector<QStringList> calls;
    const auto list = reply.arguments().front().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        quint64 timestamp = 0;
        QVariantList arguments;
        list.beginStructure();
        // Each recorded call is a timestamp and its argument list; the timestamp is dropped.
        list >> timestamp >> arguments;
        list.endStructure();
        QStringList texts;
        for (const auto& argument : arguments) {
            // Arguments that do not convert to text come out as empty strings.
            texts << argument.toString();
        }
        calls.push_back(texts);
    }
    list.endArray();
    return calls;
}

void PrivateBus::emitSignal(const QString& service, const QString& path, const QString& interface,
                            const QString& name, const QString& signature, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, mockInterface, "EmitSignal");
    // The arguments travel as one variant list, matched against the given signature by the mock.
    call << interface << name << signature << QVariant::fromValue(arguments);
    checkedCall(connection(), call);
}

} // namespace oriel::app::test
