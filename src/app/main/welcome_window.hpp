#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace oriel::app {

// The single welcome window: built the first time it is opened, kept afterwards; opening it while it
// is open brings it forward.
class WelcomeWindow : public QObject {
    Q_OBJECT

public:
    // `controller` and `shell` are what the view reads and calls; `onClosed` runs each time the
    // window leaves the screen.
    WelcomeWindow(QQmlEngine& engine, QObject* controller, QObject* shell, std::function<void()> onClosed,
                  QObject* parent = nullptr);
    ~WelcomeWindow() override;

    // Shows the window, centred on the screen when it was not open, and gives it the focus. Throws
    // std::runtime_error when the view cannot be built.
    void open();

    // Nothing until the first opening.
    QQuickWindow* window() const { return window_.get(); }

private:
    QQmlEngine& engine_;
    QObject* controller_;
    QObject* shell_;
    std::function<void()> onClosed_;
    std::unique_ptr<QQuickWindow> window_;
};

} // namespace oriel::app
