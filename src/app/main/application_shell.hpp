#pragma once

#include <QObject>
#include <QRect>
#include <QString>
#include <QUrl>
#include <memory>

class QQmlEngine;

namespace oriel::app {

class BridgeController;
class PopoverWindow;
class UserDefaults;
class WelcomeWindow;

// The application around the controller: the popover and the welcome window, the actions of the
// views that are not the controller's (links, folders, the folder chooser, quitting) and the welcome
// window's two stored flags. The views reach it as `shell`. Lives on the main thread.
class ApplicationShell : public QObject {
    Q_OBJECT

    // The finish button was pressed once: it only changes that button's label.
    Q_PROPERTY(bool acceptedEULA READ acceptedEULA WRITE setAcceptedEULA NOTIFY acceptedEULAChanged)
    // The welcome window was shown and left once: it no longer opens by itself at launch.
    Q_PROPERTY(bool welcomeShown READ welcomeShown WRITE setWelcomeShown NOTIFY welcomeShownChanged)
    Q_PROPERTY(QUrl termsURL READ termsURL CONSTANT)
    Q_PROPERTY(QUrl privacyURL READ privacyURL CONSTANT)

public:
    // `trayAvailable` false: the popover is an ordinary window, shown at launch and with the welcome
    // window. Throws std::runtime_error when the popover's view cannot be built.
    ApplicationShell(BridgeController& controller, UserDefaults& defaults, QQmlEngine& engine,
                     bool trayAvailable, QObject* parent = nullptr);
    ~ApplicationShell() override;

    bool acceptedEULA() const;
    void setAcceptedEULA(bool value);
    bool welcomeShown() const;
    void setWelcomeShown(bool value);
    QUrl termsURL() const;
    QUrl privacyURL() const;

    // A click on the tray icon, which the tray draws at `iconGeometry` (empty when it does not say).
    void trayIconClicked(const QRect& iconGeometry);
    // Another launch of the application: the welcome window, and the popover where there is no tray.
    void showWelcomeRequested();
    // The popover as an ordinary window, where there is no tray.
    void showPopoverWindow();

    // For the views.
    Q_INVOKABLE void openWelcome();
    // Ends the application; the bridge stops once the event loop has returned.
    Q_INVOKABLE void quit();
    Q_INVOKABLE void openUrl(const QUrl& address);
    Q_INVOKABLE void openFolder(const QString& path);
    // Where Linux keeps the login items: the autostart folder.
    Q_INVOKABLE void openLoginItemsSettings();
    // A modal folder chooser opened at `current`; the chosen folder, or "" when cancelled.
    Q_INVOKABLE QString chooseFolder(const QString& current);

signals:
    void acceptedEULAChanged();
    void welcomeShownChanged();

private:
    UserDefaults& defaults_;
    bool trayAvailable_;
    std::unique_ptr<PopoverWindow> popover_;
    std::unique_ptr<WelcomeWindow> welcome_;
};

} // namespace oriel::app
