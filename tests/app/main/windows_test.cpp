#include "app/main/popover_window.hpp"
#include "app/main/welcome_window.hpp"
#include "app/ui/views.hpp"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>
#include <memory>

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

// The two windows over the views' test doubles of the controller and the shell.
class Windows : public testing::Test {
protected:
    void SetUp() override {
        installViews(engine_);
        controller_ = load("FakeController.qml");
        shell_ = load("FakeShell.qml");
    }

    std::unique_ptr<QObject> load(const char* file) {
        QQmlComponent component(
            &engine_,
            QUrl::fromLocalFile(QStringLiteral(ORIEL_VIEW_FIXTURES "/%1").arg(QLatin1String(file))));
        std::unique_ptr<QObject> object(component.create());
        EXPECT_TRUE(object) << component.errorString().toStdString();
        return object;
    }

    static QRect screenArea() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // The operations a test double was asked for, in order.
    static QStringList callNames(QObject* fake) {
        QVariant names;
        QMetaObject::invokeMethod(fake, "callNames", Q_RETURN_ARG(QVariant, names));
        return names.toStringList();
    }

    QQmlEngine engine_;
    std::unique_ptr<QObject> controller_;
    std::unique_ptr<QObject> shell_;
};

TEST_F(Windows, WelcomeOpensOnceCentredAndEveryCloseCounts) {
    int closes = 0;
    auto welcome =
        std::make_unique<WelcomeWindow>(engine_, controller_.get(), shell_.get(), [&] { ++closes; });
    EXPECT_EQ(welcome->window(), nullptr);

    welcome->open();
    QQuickWindow* window = welcome->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), QStringLiteral("Oriel Bridge for Antigravity"));
    EXPECT_EQ(window->width(), 440);
    QTRY_COMPARE_WITH_TIMEOUT(window->geometry().center(), screenArea().center(), 2000);

    // Opening it again brings the same window forward.
    welcome->open();
    EXPECT_EQ(welcome->window(), window);
    EXPECT_EQ(closes, 0);

    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(closes, 1);
    welcome->open();
    EXPECT_TRUE(window->isVisible());
    window->close();
    EXPECT_EQ(closes, 2);

    // The application ending takes an open window away without counting as the user leaving it.
    welcome->open();
    welcome.reset();
    EXPECT_EQ(closes, 2);
}

TEST_F(Windows, PopoverTogglesAtTheTopRightAndClosesWhenItLosesTheFocus) {
    PopoverWindow popover(engine_, controller_.get(), shell_.get(), /*attachedToTray=*/true);
    QQuickWindow* window = popover.window();
    EXPECT_EQ(window->width(), 356);
    EXPECT_TRUE(window->flags().testFlag(Qt::FramelessWindowHint));

    popover.toggle(QRect());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->x() + window->width(), screenArea().right() + 1 - 6);
    EXPECT_EQ(window->y(), screenArea().top() + 6);
    popover.toggle(QRect());
    EXPECT_FALSE(window->isVisible());

    // Another window takes the focus: the popover closes, and the click that took it does not
    // open it again.
    popover.toggle(QRect());
    QTRY_VERIFY_WITH_TIMEOUT(window->isActive(), 2000);
    QWindow other;
    other.show();
    other.requestActivate();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 2000);
    popover.toggle(QRect());
    EXPECT_FALSE(window->isVisible());
    // A later click opens it.
    QTest::qWait(400);
    popover.toggle(QRect());
    EXPECT_TRUE(window->isVisible());

    // Closed, it only hides: the tray icon is still there to open it.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(callNames(shell_.get()).isEmpty());
    EXPECT_TRUE(callNames(controller_.get()).isEmpty());
}

TEST_F(Windows, WithoutATrayThePopoverIsAnOrdinaryWindowThatStaysOpenUntilClosed) {
    PopoverWindow popover(engine_, controller_.get(), shell_.get(), /*attachedToTray=*/false);
    QQuickWindow* window = popover.window();
    EXPECT_FALSE(window->flags().testFlag(Qt::FramelessWindowHint));
    popover.show();
    QTRY_VERIFY_WITH_TIMEOUT(window->isActive(), 2000);
    QWindow other;
    other.show();
    other.requestActivate();
    QTRY_VERIFY_WITH_TIMEOUT(other.isActive(), 2000);
    EXPECT_TRUE(window->isVisible());

    // Closing it ends the application, as its quit button does: nothing else would show the bridge.
    window->close();
    EXPECT_EQ(callNames(controller_.get()), QStringList{QStringLiteral("stop")});
    EXPECT_EQ(callNames(shell_.get()), QStringList{QStringLiteral("quit")});
}

} // namespace
} // namespace oriel::app
