#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <QSystemTrayIcon>
#include <cstdint>

namespace oriel::app {

class BridgeController;

// The tray icon: the symbol of the controller's state with the count of pending approvals drawn into
// it. Any click on it is reported; what it opens is the shell's business.
class StatusIcon : public QObject {
    Q_OBJECT

public:
    explicit StatusIcon(const BridgeController& controller, QObject* parent = nullptr);

    void show();

    // Where the tray draws the icon; empty when the tray does not say.
    QRect geometry() const { return tray_.geometry(); }

signals:
    void clicked();

private:
    void update();

    const BridgeController& controller_;
    QSystemTrayIcon tray_;
    QString symbol_;
    std::int64_t count_ = -1;
};

} // namespace oriel::app
