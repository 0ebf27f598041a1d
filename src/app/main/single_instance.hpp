#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace oriel::app {

// Keeps the application to one running copy per session through a name on the session bus. The copy
// that owns the name answers `showWelcome`; a later copy calls it and leaves.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "larkmoor.OrielBridge")

public:
    static constexpr char busName[] = "larkmoor.OrielBridge";
    static constexpr char objectPath[] = "/larkmoor/OrielBridge";

    enum class Claim {
        // This copy owns the name and answers on it.
        owned,
        // Another copy owns it and was asked to show its welcome window: leave.
        handedOver,
        // No session bus, or a copy that holds the name does not answer: run without the check.
        unchecked,
    };

    SingleInstance(QDBusConnection bus, QString name = QString::fromLatin1(busName));

    Claim claim();
    // Lets the name go, when this copy owns it: a copy launched from then on runs in this one's place.
    void release();

    // The bus and name that this copy holds, for the launcher of an installed copy to release.
    const QDBusConnection& bus() const { return bus_; }
    const QString& name() const { return name_; }

public slots:
    // Called over the bus by a later copy.
    Q_SCRIPTABLE void showWelcome();

signals:
    void showWelcomeRequested();

private:
    bool askOwnerToShowWelcome();

    QDBusConnection bus_;
    QString name_;
};

} // namespace oriel::app
