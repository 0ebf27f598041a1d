#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QRect>
#include <memory>

class QQmlEngine;
class QQuickWindow;
class QScreen;

namespace oriel::app {

// The window of the popover. Attached to the tray it is frameless, placed against the tray icon and
// closed as soon as it loses the focus; without a tray it is an ordinary window that stays open, and
// closing it ends the application. Either way it is never taller than its screen has room for.
class PopoverWindow : public QObject {
    Q_OBJECT

public:
    // `controller` and `shell` are what the view reads and calls. Throws std::runtime_error when the
    // view cannot be built.
    PopoverWindow(QQmlEngine& engine, QObject* controller, QObject* shell, bool attachedToTray,
                  QObject* parent = nullptr);
    ~PopoverWindow() override;

    // A click on the tray icon: opens the popover against `iconGeometry`, or closes it when it is
    // open (also when it has just closed because that very click took its focus).
    void toggle(const QRect& iconGeometry);
    void show(const QRect& iconGeometry = {});
    void hide();

    QQuickWindow* window() const { return window_.get(); }

private:
    QScreen* targetScreen() const;
    // Tells the view how much height the screen has room for.
    void fitTo(QScreen* screen);
    void place();
    void activeChanged();

    std::unique_ptr<QQuickWindow> window_;
    bool attachedToTray_;
    QRect iconGeometry_;
    QElapsedTimer sinceFocusLost_;
};

} // namespace oriel::app
