#include "app/main/welcome_window.hpp"

#include "app/main/view_loader.hpp"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

namespace oriel::app {

WelcomeWindow::WelcomeWindow(QQmlEngine& engine, QObject* controller, QObject* shell,
                             std::function<void()> onClosed, QObject* parent)
    : QObject(parent)
    , engine_(engine)
    , controller_(controller)
    , shell_(shell)
    , onClosed_(std::move(onClosed)) {}

WelcomeWindow::~WelcomeWindow() {
    // The application ending takes the window away, but that is not the user leaving it.
    if (window_) {
        window_->disconnect(this);
    }
}

void WelcomeWindow::open() {
    if (!window_) {
        window_ = loadWindow(engine_, "WelcomeWindow.qml",
                             {{QStringLiteral("controller"), QVariant::fromValue(controller_)},
                              {QStringLiteral("shell"), QVariant::fromValue(shell_)}});
        connect(window_.get(), &QWindow::visibleChanged, this, [this](bool visible) {
            if (!visible && onClosed_) {
                onClosed_();
            }
        });
        // The height follows the content, which settles once laid out: grow or shrink around the
        // middle, so that a window placed at the centre stays there.
        connect(window_.get(), &QWindow::heightChanged, this,
                [this, height = window_->height()](int next) mutable {
                    if (window_->isVisible()) {
                        window_->setY(window_->y() - (next - height) / 2);
                    }
                    height = next;
                });
    }
    if (!window_->isVisible()) {
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame(QPoint(), window_->size());
            frame.moveCenter(screen->availableGeometry().center());
            window_->setPosition(frame.topLeft());
        }
    }
    window_->show();
    window_->raise();
    window_->requestActivate();
}

} // namespace oriel::app
