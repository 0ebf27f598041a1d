#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantMap>
#include <memory>
#include <vector>

namespace oriel::app::test {

// A dbus-daemon of the test's own, standing in for the system bus, with python3-dbusmock services on
// it. Everything it started is ended when it goes.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();

    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const QString& address() const { return address_; }
    QDBusConnection connection() const;

    // A second client of the same bus, under `name`.
    QDBusConnection connectAnother(const QString& name);

    // Starts `python3 -m dbusmock --template <template>` and waits until it owns `busName`. A template
    // is a dbusmock name ("logind") or a path to a template file.
    void startMock(const QString& templateName, const QString& busName, const QVariantMap& parameters = {});

    // Ends the mock that owns `busName` and waits until the name is gone.
    void stopMock(const QString& busName);

    // The arguments of every call of `method` that the mock at `service` recorded, as text.
    std::vector<QStringList> recordedCalls(const QString& service, const QString& path,
                                           const QString& method);

    // The locks that the logind mock holds, as "what who why mode".
    std::vector<QString> logindInhibitors();

    // Has the mock at `service` emit a signal from its main object.
    void emitSignal(const QString& service, const QString& path, const QString& interface,
                    const QString& name, const QString& signature, const QVariantList& arguments);

private:
    struct Mock {
        QString busName;
        std::unique_ptr<QProcess> process;
    };

    static void end(QProcess& process);

    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
    QString connectionName_;
    std::vector<QString> otherConnections_;
    std::vector<Mock> mocks_;
};

} // namespace oriel::app::test
