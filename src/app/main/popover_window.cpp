#include "app/main/popover_window.hpp"

#include "app/main/popover_placement.hpp"
#include "app/main/view_loader.hpp"

#include <QGuiApplication>
#include <QMargins>
#include <QQuickWindow>
#include <QScreen>

namespace oriel::app {

namespace {
// A click on the tray icon takes the focus from the popover before it is reported: a click that
// comes this soon after the popover closed that way was meant to close it.
constexpr qint64 focusLossClickWindowMs = 300;
} // namespace

PopoverWindow::PopoverWindow(QQmlEngine& engine, QObject* controller, QObject* shell, bool attachedToTray,
                             QObject* parent)
    : QObject(parent)
    , window_(loadWindow(engine, "PopoverWindow.qml",
                         {{QStringLiteral("controller"), QVariant::fromValue(controller)},
                          {QStringLiteral("shell"), QVariant::fromValue(shell)},
                          {QStringLiteral("attachedToTray"), attachedToTray}}))
    , attachedToTray_(attachedToTray) {
    connect(window_.get(), &QWindow::activeChanged, this, &PopoverWindow::activeChanged);
    connect(window_.get(), &QWindow::screenChanged, this, &PopoverWindow::fitTo);
    // The content grows or shrinks with its banners: keep it against the icon.
    connect(window_.get(), &QWindow::heightChanged, this, [this] {
        if (attachedToTray_ && window_->isVisible()) {
            place();
        }
    });
}

PopoverWindow::~PopoverWindow() {
    // A window going away loses its focus: that must not reach a half-destroyed window.
    window_->disconnect(this);
}

void PopoverWindow::toggle(const QRect& iconGeometry) {
    if (window_->isVisible()) {
        hide();
        return;
    }
    if (sinceFocusLost_.isValid() && sinceFocusLost_.elapsed() < focusLossClickWindowMs) {
        sinceFocusLost_.invalidate();
        return;
    }
    show(iconGeometry);
}

void PopoverWindow::show(const QRect& iconGeometry) {
    iconGeometry_ = iconGeometry;
    if (attachedToTray_) {
        place();
    } else {
        fitTo(targetScreen());
    }
    window_->show();
    window_->raise();
    window_->requestActivate();
}

void PopoverWindow::hide() {
    window_->hide();
}

QScreen* PopoverWindow::targetScreen() const {
    QScreen* screen = nullptr;
    if (attachedToTray_ && !iconGeometry_.isEmpty()) {
        screen = QGuiApplication::screenAt(iconGeometry_.center());
    }
    if (screen == nullptr) {
        screen = window_->screen();
    }
    return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

void PopoverWindow::fitTo(QScreen* screen) {
    if (screen == nullptr) {
        return;
    }
    int room = screen->availableGeometry().height();
    if (attachedToTray_) {
        room -= 2 * popoverMargin;
    } else {
        // The frame is known once the window manager has framed the window: until then, none.
        const QMargins frame = window_->frameMargins();
        room -= frame.top() + frame.bottom();
    }
    window_->setProperty("maximumContentHeight", room);
}

void PopoverWindow::place() {
    QScreen* screen = targetScreen();
    if (screen == nullptr) {
        return;
    }
    window_->setScreen(screen);
    fitTo(screen);
    window_->setPosition(popoverPosition(iconGeometry_, screen->availableGeometry(), window_->size()));
}

void PopoverWindow::activeChanged() {
    if (!attachedToTray_ && window_->isActive()) {
        // Framed by now.
        fitTo(targetScreen());
    }
    if (attachedToTray_ && !window_->isActive() && window_->isVisible()) {
        sinceFocusLost_.start();
        hide();
    }
}

} // namespace oriel::app
