#pragma once

#include "app/controller/application_launcher.hpp"

#include <QDBusConnection>
#include <QString>

namespace oriel::app {

// Starts the copy as a process of its own, detached from this one. This process holds the
// single-instance name on `bus` (when it does): the name is released first, so that the copy's own
// check lets it run, and taken back when the copy cannot be started.
class DetachedApplicationLauncher final : public ApplicationLauncher {
public:
    DetachedApplicationLauncher(QDBusConnection bus, QString instanceName);

    // Throws std::runtime_error with Qt's description of the failure.
    void launch(const std::string& executable) override;

private:
    QDBusConnection bus_;
    QString instanceName_;
};

} // namespace oriel::app
