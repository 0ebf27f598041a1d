#include "app/main/popover_window.hpp"
#include "app/main/welcome_window.hpp"
#include "app/ui/views.hpp"
#include "transport/lan/network_helper.hpp"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

// How long a window may take to show, move or take the focus on a machine whose cores are all busy.
constexpr int patienceMs = 60000;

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

constexpr char pairingLink[] =
    "tidewell://"
    "pair?name=Atelier%20de%20Test&port=8787&token=0123456789abcdef0123456789abcdef0123456789abcdef"
    "&lan=192.168.1.20";

// The pairing link and its QR code, as the controller has them.
void showPairing(QObject* controller) {
    const auto png = transport::NetworkHelper::qrImage(pairingLink, 8);
    ASSERT_TRUE(png);
    const QByteArray bytes(reinterpret_cast<const char*>(png->data()), static_cast<qsizetype>(png->size()));
    controller->setProperty("pairingURL", QString::fromLatin1(pairingLink));
    controller->setProperty("qrImage", QUrl(QStringLiteral("data:image/png;base64,") + bytes.toBase64()));
}

// The panel with everything it can show at once: outside Applications, no agent, an error, five
// sessions, the QR code, an iCloud account to sign in to with an error, a login item awaiting approval.
void showEverything(QObject* controller) {
    QVariantList sessions;
    for (int index = 1; index <= 5; ++index) {
        sessions.append(QVariantMap{{"id", QStringLiteral("s%1").arg(index)},
                                    {"title", QStringLiteral("Refonte du module %1").arg(index)},
                                    {"workspaceName", QStringLiteral("app%1").arg(index)},
                                    {"cwd", QStringLiteral("/home/ana/Developer/app%1").arg(index)},
                                    {"status", "running"},
                                    {"source", "companion"}});
    }
    controller->setProperty("summary", QVariantMap{{"sessionCount", 7},
                                                   {"runningSessionCount", 5},
                                                   {"pendingApprovalCount", 0},
                                                   {"engineVersion", "1.4.2"},
                                                   {"activeSessions", sessions}});
    controller->setProperty("isInApplicationsFolder", false);
    controller->setProperty("agyInstalled", false);
    controller->setProperty("hasLastError", true);
    controller->setProperty("lastError", QStringLiteral("Port 8787 indisponible : Adresse déjà utilisée"));
    showPairing(controller);
    controller->setProperty("cloudKitStatus", QStringLiteral("noAccount"));
    controller->setProperty("cloudKitError", QStringLiteral("Connectez-vous à iCloud pour la synchro 5G."));
    controller->setProperty("launchAtLoginRequiresApproval", true);
}

QRectF sceneRect(const QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// What the user can press below `item` on screen: buttons, switches, checkboxes and links.
void collectControls(QQuickItem* item, std::vector<QQuickItem*>& found) {
    for (QQuickItem* child : item->childItems()) {
        if (!child->isVisible()) {
            continue;
        }
        if (child->inherits("QQuickAbstractButton") ||
            QLatin1String(child->metaObject()->className()).startsWith(QLatin1String("LinkText"))) {
            found.push_back(child);
        } else {
            collectControls(child, found);
        }
    }
}

// Turns the mouse wheel over `middle` until `control` shows whole in it; whether it does.
bool scrollIntoView(QQuickWindow* window, QQuickItem* middle, const QQuickItem* control) {
    for (int turn = 0; turn < 100; ++turn) {
        const QRectF shown = sceneRect(middle);
        const QRectF wanted = sceneRect(control);
        if (shown.contains(wanted)) {
            return true;
        }
        // The wheel turned away from the user shows what is above.
        const int notches = wanted.top() < shown.top() ? 1 : -1;
        QWheelEvent wheel(shown.center(), window->mapToGlobal(shown.center()), QPoint(),
                          QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QGuiApplication::sendEvent(window, &wheel);
        if (!QTest::qWaitFor([middle] { return !middle->property("moving").toBool(); }, patienceMs)) {
            return false;
        }
    }
    return false;
}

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
    QTRY_COMPARE_WITH_TIMEOUT(window->geometry().center(), screenArea().center(), patienceMs);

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
    QTRY_VERIFY_WITH_TIMEOUT(window->isActive(), patienceMs);
    QWindow other;
    other.show();
    other.requestActivate();
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), patienceMs);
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
    QTRY_VERIFY_WITH_TIMEOUT(window->isActive(), patienceMs);
    QWindow other;
    other.show();
    other.requestActivate();
    QTRY_VERIFY_WITH_TIMEOUT(other.isActive(), patienceMs);
    EXPECT_TRUE(window->isVisible());

    // Closing it ends the application, as its quit button does: nothing else would show the bridge.
    window->close();
    EXPECT_EQ(callNames(controller_.get()), QStringList{QStringLiteral("stop")});
    EXPECT_EQ(callNames(shell_.get()), QStringList{QStringLiteral("quit")});
}

// On a 1366×768 screen the panel with everything shown is taller than the screen: it keeps to the
// screen, its header and footer stay in view, and its middle scrolls to every control, each of which
// answers a click. The panel, scrolled to the top and to the bottom, goes to screenshots/.
TEST_F(Windows, OnALaptopScreenThePanelFitsAndEveryControlIsWithinReach) {
    showEverything(controller_.get());
    for (const bool attachedToTray : {true, false}) {
        SCOPED_TRACE(attachedToTray ? "attached to the tray" : "an ordinary window");
        PopoverWindow popover(engine_, controller_.get(), shell_.get(), attachedToTray);
        QQuickWindow* window = popover.window();
        popover.show();
        QTRY_VERIFY_WITH_TIMEOUT(window->isExposed(), patienceMs);
        const QRect area = screenArea();
        EXPECT_LE(window->height(), area.height() - (attachedToTray ? 12 : 0));
        if (attachedToTray) {
            EXPECT_TRUE(area.contains(window->geometry()));
        }
        auto* middle = window->findChild<QQuickItem*>(QStringLiteral("middle"));
        ASSERT_NE(middle, nullptr);
        EXPECT_TRUE(middle->property("scrolls").toBool()) << "everything fits: the case shows nothing";
        auto* view = window->findChild<QQuickItem*>(QStringLiteral("popoverView"));
        ASSERT_NE(view, nullptr);
        const QString shot = QStringLiteral(ORIEL_SCREENSHOT_DIR "/panel-1366x768-%1-%2.png")
                                 .arg(attachedToTray ? QLatin1String("tray") : QLatin1String("window"));
        QDir().mkpath(QStringLiteral(ORIEL_SCREENSHOT_DIR));
        window->grabWindow().save(shot.arg(QLatin1String("top")));
        const QRectF windowRect(QPointF(0, 0), QSizeF(window->size()));
        for (const char* fixed : {"header", "footer", "legalLine"}) {
            auto* item = window->findChild<QQuickItem*>(QLatin1String(fixed));
            ASSERT_NE(item, nullptr) << fixed;
            EXPECT_TRUE(windowRect.contains(sceneRect(item))) << fixed << " is not in view";
        }

        std::vector<QQuickItem*> pressable;
        collectControls(window->contentItem(), pressable);
        EXPECT_EQ(pressable.size(), 19u);
        for (QQuickItem* control : pressable) {
            const std::string name = control->objectName().isEmpty()
                                         ? std::string(control->metaObject()->className())
                                         : control->objectName().toStdString();
            SCOPED_TRACE(name);
            const bool inMiddle = middle->isAncestorOf(control);
            if (inMiddle) {
                ASSERT_TRUE(scrollIntoView(window, middle, control));
            }
            ASSERT_TRUE(windowRect.contains(sceneRect(control))) << "out of the window";
            if (!control->isEnabled()) {
                continue;
            }
            const int before = callNames(controller_.get()).size() + callNames(shell_.get()).size();
            QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, sceneRect(control).center().toPoint());
            const int after = callNames(controller_.get()).size() + callNames(shell_.get()).size();
            // The token button only asks first.
            const bool asks = view->property("confirmRotate").toBool();
            EXPECT_TRUE(after > before || asks) << "the click did nothing";
            view->setProperty("confirmRotate", false);
        }
        window->grabWindow().save(shot.arg(QLatin1String("bottom")));
        popover.hide();
    }
}

bool isDark(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y)) < 128;
}

// The code as the panel draws it: every module the same whole number of pixels, exactly the modules of
// the link's code, four light modules all around, and a reader gets the link back from it.
TEST_F(Windows, ThePairingCodeHasWholePixelModulesAQuietZoneOfFourAndReadsBack) {
    showPairing(controller_.get());
    PopoverWindow popover(engine_, controller_.get(), shell_.get(), /*attachedToTray=*/true);
    QQuickWindow* window = popover.window();
    popover.show();
    QTRY_VERIFY_WITH_TIMEOUT(window->isExposed(), patienceMs);
    auto* item = window->findChild<QQuickItem*>(QStringLiteral("qrCode"));
    ASSERT_NE(item, nullptr);
    const QImage card = window->grabWindow().copy(sceneRect(item).toAlignedRect());

    // The symbol: from the first to the last dark pixel, which its three finder patterns reach.
    QRect symbol;
    for (int y = 0; y < card.height(); ++y) {
        for (int x = 0; x < card.width(); ++x) {
            if (isDark(card, x, y)) {
                symbol |= QRect(x, y, 1, 1);
            }
        }
    }
    const auto code = transport::NetworkHelper::qrCode(pairingLink);
    ASSERT_TRUE(code);
    ASSERT_EQ(symbol.width(), symbol.height());
    ASSERT_EQ(symbol.width() % code->size, 0) << "modules of uneven widths";
    const int module = symbol.width() / code->size;
    EXPECT_GE(module, 3);
    EXPECT_EQ(item->property("modulePixels").toInt(), module);
    int wrong = 0;
    for (int y = 0; y < symbol.height(); ++y) {
        for (int x = 0; x < symbol.width(); ++x) {
            wrong +=
                isDark(card, symbol.x() + x, symbol.y() + y) != code->isDark(y / module, x / module) ? 1 : 0;
        }
    }
    EXPECT_EQ(wrong, 0) << "pixels that differ from their module";
    const QRect quietZone = symbol.adjusted(-4 * module, -4 * module, 4 * module, 4 * module);
    ASSERT_TRUE(QRect(QPoint(0, 0), card.size()).contains(quietZone)) << "the quiet zone leaves the card";
    for (int y = quietZone.top(); y <= quietZone.bottom(); ++y) {
        for (int x = quietZone.left(); x <= quietZone.right(); ++x) {
            if (!symbol.contains(x, y)) {
                ASSERT_GT(qGray(card.pixel(x, y)), 240) << "not light at " << x << "," << y;
            }
        }
    }

    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("code.png"));
    ASSERT_TRUE(card.save(file));
    QDir().mkpath(QStringLiteral(ORIEL_SCREENSHOT_DIR));
    card.save(QStringLiteral(ORIEL_SCREENSHOT_DIR "/pairing-code.png"));
    QProcess reader;
    reader.start(QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), file});
    ASSERT_TRUE(reader.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(), QString::fromLatin1(pairingLink));
}

} // namespace
} // namespace oriel::app
