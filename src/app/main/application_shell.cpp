/*
 * Joins the views to what surrounds the controller. It builds the popover and welcome windows on
 * one QML engine, handing each the controller and itself as `shell`. It keeps the welcome window's
 * two flags in the user defaults, which hold the only state: each getter reads them afresh, and
 * each setter writes through and signals only a real change. Views call the invokable actions,
 * while main.cpp routes tray clicks and later launches to trayIconClicked and
 * showWelcomeRequested.
 */
#include "app/main/application_shell.hpp"

#include "app/controller/bridge_controller.hpp"
#include "app/linux/user_defaults.hpp"
#include "app/linux/xdg_paths.hpp"
#include "app/main/legal_links.hpp"
#include "app/main/popover_window.hpp"
#include "app/main/welcome_window.hpp"
#include "platform/log_line.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QQmlEngine>
#include <exception>

namespace oriel::app {

ApplicationShell::ApplicationShell(BridgeController& controller, UserDefaults& defaults, QQmlEngine& engine,
                                   bool trayAvailable, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
    , trayAvailable_(trayAvailable) {
    // The views must never take these over.
    QQmlEngine::setObjectOwnership(&controller, QQmlEngine::CppOwnership);
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    popover_ = std::make_unique<PopoverWindow>(engine, &controller, this, trayAvailable);
    // Closing the window, by its close button or the finish button, counts as having seen it.
    welcome_ = std::make_unique<WelcomeWindow>(engine, &controller, this, [this] { setWelcomeShown(true); });
}

ApplicationShell::~ApplicationShell() = default;

bool ApplicationShell::acceptedEULA() const {
    return defaults_.boolValue(UserDefaults::acceptedEULAKey).value_or(false);
}

void ApplicationShell::setAcceptedEULA(bool value) {
    // The comparison uses the stored value, with an absent key read as false, and is made before
    // the write: setting false on a fresh file writes the key but emits nothing.
    const bool changed = value != acceptedEULA();
    defaults_.setBool(UserDefaults::acceptedEULAKey, value);
    if (changed) {
        Q_EMIT acceptedEULAChanged();
    }
}

bool ApplicationShell::welcomeShown() const {
    return defaults_.boolValue(UserDefaults::welcomeShownKey).value_or(false);
}

void ApplicationShell::setWelcomeShown(bool value) {
    const bool changed = value != welcomeShown();
    defaults_.setBool(UserDefaults::welcomeShownKey, value);
    if (changed) {
        Q_EMIT welcomeShownChanged();
    }
}

QUrl ApplicationShell::termsURL() const {
    return app::termsURL();
}

QUrl ApplicationShell::privacyURL() const {
    return app::privacyURL();
}

void ApplicationShell::trayIconClicked(const QRect& iconGeometry) {
    popover_->toggle(iconGeometry);
}

void ApplicationShell::showWelcomeRequested() {
    // Without a tray there is no icon to reach the popover by, so another launch brings it up as
    // well.
    if (!trayAvailable_) {
        showPopoverWindow();
    }
    openWelcome();
}

void ApplicationShell::showPopoverWindow() {
    popover_->show();
}

void ApplicationShell::openWelcome() {
    // A welcome view that cannot be built is logged here, so a call from a view or the launch
    // timer never throws out of this slot.
    try {
        welcome_->open();
    } catch (const std::exception& error) {
        platform::logError() << "[Bridge] the welcome window cannot be shown: " << error.what();
    }
}

void ApplicationShell::quit() {
    QCoreApplication::quit();
}

void ApplicationShell::openUrl(const QUrl& address) {
    QDesktopServices::openUrl(address);
}

void ApplicationShell::openFolder(const QString& path) {
    // The result is not looked at: a folder that is gone fails quietly.
    QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void ApplicationShell::openLoginItemsSettings() {
    // autostartFolder() defaults to configHome(), so XDG_CONFIG_HOME is read again at each call.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(autostartFolder())));
}

QString ApplicationShell::chooseFolder(const QString& current) {
    QFileDialog dialog(nullptr, tr("Choisissez le dossier racine contenant vos projets."), current);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, tr("Sélectionner"));
    dialog.setWindowModality(Qt::ApplicationModal);
    // Cancelling and accepting with nothing selected both give the empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

} // namespace oriel::app
