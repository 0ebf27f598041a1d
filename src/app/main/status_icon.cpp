/*
 * Keeps the tray icon in step with the controller. Each of three controller signals reruns update,
 * which redraws only when the symbol name or the clamped approval count differs from what was last
 * drawn. Activations whose reason Qt knows leave as clicked.
 */
#include "app/main/status_icon.hpp"

#include "app/controller/bridge_controller.hpp"
#include "app/linux/application_names.hpp"
#include "app/main/menu_bar_icon.hpp"

namespace oriel::app {

StatusIcon::StatusIcon(const BridgeController& controller, QObject* parent)
    : QObject(parent)
    , controller_(controller) {
    tray_.setToolTip(QString::fromUtf8(applicationName));
    connect(&controller, &BridgeController::summaryChanged, this, &StatusIcon::update);
    connect(&controller, &BridgeController::isRunningChanged, this, &StatusIcon::update);
    connect(&controller, &BridgeController::connectedClientsChanged, this, &StatusIcon::update);
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // An activation whose reason Qt reports as Unknown is not passed on as a click.
        if (reason != QSystemTrayIcon::Unknown) {
            Q_EMIT clicked();
        }
    });
    // This first call always draws, since count_ starts at -1 and no clamped count can equal it.
    update();
}

void StatusIcon::show() {
    tray_.show();
}

void StatusIcon::update() {
    const std::int64_t count = controller_.summary().pendingApprovalCount;
    const QString symbol = menuBarIconName(count, controller_.isRunning(), controller_.connectedClients());
    // The badge shows the count only from 1 on: every count under 1 draws the same.
    const std::int64_t shown = std::max<std::int64_t>(count, 0);
    if (symbol == symbol_ && shown == count_) {
        return;
    }
    symbol_ = symbol;
    count_ = shown;
    tray_.setIcon(statusIcon(symbol, shown));
}

} // namespace oriel::app
