// The whole program under Xvfb and a session bus of the test's own (the test runs under with-x-server
// and dbus-run-session), with the fake agent.

#include "agent/acp/fake_agent.hpp"
#include "bridge_program.hpp"
#include "status_notifier_watcher.hpp"
#include "support/free_port.hpp"
#include "support/temporary_home.hpp"
#include "transport/lan/bridge_config.hpp"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <xcb/xcb.h>

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace oriel::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::patience;
using test::patienceMs;
using test::terminate;
using test::waitUntil;

constexpr char windowTitle[] = "Oriel Bridge for Antigravity";
// The screen that with-x-server gives.
constexpr int screenWidth = 1280;
constexpr int screenHeight = 1024;
constexpr int popoverWidth = 356;
constexpr int welcomeWidth = 440;
struct ShownWindow {
    QString id;
    // The class of WM_CLASS: the application's name in window lists.
    QString windowClass;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The top-level windows of `program` that are on screen, as the X server has them. Only its own: a
// test running meanwhile may share the X server, with windows of the same titles.
std::vector<ShownWindow> shownWindows(const QProcess& program) {
    QProcess tree;
    tree.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    tree.waitForFinished(patienceMs);
    const QString listing = QString::fromUtf8(tree.readAllStandardOutput());
    static const QRegularExpression child(QStringLiteral("^\\s*(0x[0-9a-f]+) \"([^\"]*)\""),
                                          QRegularExpression::MultilineOption);
    std::vector<ShownWindow> windows;
    for (auto match = child.globalMatch(listing); match.hasNext();) {
        const auto found = match.next();
        if (found.captured(2) != QLatin1String(windowTitle)) {
            continue;
        }
        QProcess info;
        info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), found.captured(1)});
        info.waitForFinished(patienceMs);
        const QString text = QString::fromUtf8(info.readAllStandardOutput());
        if (!text.contains(QLatin1String("Map State: IsViewable"))) {
            continue;
        }
        const auto field = [&text](const char* name) {
            const QRegularExpression pattern(QStringLiteral("%1:\\s+(-?\\d+)").arg(QLatin1String(name)));
            return pattern.match(text).captured(1).toInt();
        };
        QProcess properties;
        properties.start(QStringLiteral("xprop"),
                         {QStringLiteral("-id"), found.captured(1), QStringLiteral("WM_CLASS"),
                          QStringLiteral("_NET_WM_PID")});
        properties.waitForFinished(patienceMs);
        const QString values = QString::fromUtf8(properties.readAllStandardOutput());
        static const QRegularExpression pidPattern(QStringLiteral("_NET_WM_PID\\(CARDINAL\\) = (\\d+)"));
        if (pidPattern.match(values).captured(1).toLongLong() != program.processId()) {
            continue;
        }
        static const QRegularExpression classPattern(QStringLiteral("\"[^\"]*\", \"([^\"]*)\""));
        const QString windowClass = classPattern.match(values).captured(1);
        windows.push_back({found.captured(1), windowClass, field("Absolute upper-left X"),
                           field("Absolute upper-left Y"), field("Width"), field("Height")});
    }
    return windows;
}

std::optional<ShownWindow> shownWindowOfWidth(const QProcess& program, int width) {
    for (const auto& window : shownWindows(program)) {
        if (window.width == width) {
            return window;
        }
    }
    return std::nullopt;
}

// Asks the window to close, as a window manager does when the user presses its close button.
bool requestClose(const QString& window) {
    bool parsed = false;
    const xcb_window_t target = window.toUInt(&parsed, 16);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!parsed || xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const auto atom = [connection](std::string_view name) {
        const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data());
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return found;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = target;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    // A round trip: the server has dealt with the request before the connection closes, which could
    // otherwise drop it.
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const bool sent = reply != nullptr;
    std::free(reply);
    xcb_disconnect(connection);
    return sent;
}

// Whether the process exists and has not ended (a zombie has ended).
bool processRuns(long pid) {
    const char state = agent::testing::processState(pid);
    return state != '?' && state != 'Z';
}

// A temporary HOME with the fake agent at $HOME/.gemini/bin/agy and pairing settings on a free port.
class BridgeHome {
public:
    explicit BridgeHome(bool welcomeShown) {
        agentHome_.installAgent();
        agentHome_.writeScenario(
            boost::json::parse(R"({"on": {"session/list": [{"respond": {"sessions": []}}]}})"));
        transport::BridgeConfig::loadOrCreate({.port = testsupport::freePort()});
        if (welcomeShown) {
            testsupport::writeFile(home() / ".config" / "larkmoor" / "OrielBridge.conf",
                                   "[General]\noriel.welcomeShownV1=true\n");
        }
    }

    const fs::path& home() const { return agentHome_.home(); }

    // The pids of the agents the bridge started.
    std::vector<long> agentPids() const {
        std::vector<long> pids;
        for (const auto& launch : agentHome_.launches()) {
            pids.push_back(launch.at("pid").to_number<long>());
        }
        return pids;
    }

    std::unique_ptr<QProcess> launch() const { return test::launchBridge(home()); }

private:
    agent::testing::FakeAgentHome agentHome_;
};

struct TrayPixmap {
    int width = 0;
    int height = 0;
    QByteArray argb;
};

// The pixmaps of the tray item's icon, as a tray host reads them.
std::vector<TrayPixmap> iconPixmaps(QDBusConnection bus, const QString& item) {
    QDBusMessage get = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
    const QDBusMessage reply = bus.call(get, QDBus::Block, patienceMs);
    std::vector<TrayPixmap> pixmaps;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return pixmaps;
    }
    const QDBusArgument argument =
        reply.arguments().constFirst().value<QDBusVariant>().variant().value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        TrayPixmap pixmap;
        argument.beginStructure();
        argument >> pixmap.width >> pixmap.height >> pixmap.argb;
        argument.endStructure();
        pixmaps.push_back(pixmap);
    }
    argument.endArray();
    return pixmaps;
}

// A text property of the tray item, as a tray host reads it.
QString itemText(QDBusConnection bus, const QString& item, const QString& property) {
    QDBusMessage get = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << property;
    const QDBusMessage reply = bus.call(get, QDBus::Block, patienceMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return {};
    }
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toString();
}

bool hasVisiblePixels(const TrayPixmap& pixmap) {
    // Network byte order: the alpha byte comes first.
    for (qsizetype index = 0; index + 3 < pixmap.argb.size(); index += 4) {
        if (static_cast<unsigned char>(pixmap.argb[index]) > 128) {
            return true;
        }
    }
    return false;
}

// Without a tray the panel is the application's window: closing the welcome window leaves it, closing
// the panel ends the application and its agent, as its quit button does.
TEST(Application, WithoutATrayThePanelIsTheWindowThatEndsTheApplication) {
    BridgeHome home(/*welcomeShown=*/false);
    const auto program = home.launch();

    ASSERT_TRUE(waitUntil(
        [&] {
            return shownWindowOfWidth(*program, popoverWidth) && shownWindowOfWidth(*program, welcomeWidth);
        },
        patience))
        << "the panel and the welcome window did not both come on screen";
    // The welcome window is centred on the screen, once its content height has settled.
    const auto centred = [&] {
        const auto shown = shownWindowOfWidth(*program, welcomeWidth);
        return shown && std::abs(shown->x + shown->width / 2 - screenWidth / 2) <= 1 &&
               std::abs(shown->y + shown->height / 2 - screenHeight / 2) <= 1;
    };
    waitUntil(centred, patience);
    const auto welcome = shownWindowOfWidth(*program, welcomeWidth);
    ASSERT_TRUE(welcome);
    EXPECT_NEAR(welcome->x + welcome->width / 2, screenWidth / 2, 1);
    EXPECT_NEAR(welcome->y + welcome->height / 2, screenHeight / 2, 1);
    EXPECT_EQ(welcome->windowClass, QStringLiteral("Oriel Bridge"));
    ASSERT_TRUE(waitUntil([&] { return !home.agentPids().empty(); }, patience)) << "no agent started";
    const long agent = home.agentPids().front();

    ASSERT_TRUE(requestClose(welcome->id));
    ASSERT_TRUE(waitUntil([&] { return !shownWindowOfWidth(*program, welcomeWidth); }, patience));
    QThread::msleep(300);
    EXPECT_EQ(program->state(), QProcess::Running);

    const auto panel = shownWindowOfWidth(*program, popoverWidth);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(requestClose(panel->id));
    ASSERT_TRUE(program->waitForFinished(patienceMs)) << "closing the panel did not end the application";
    EXPECT_EQ(program->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return !processRuns(agent); }, patience)) << "the agent outlived the bridge";
}

TEST(Application, LivesInTheTrayHandsOverToItsFirstCopyAndStopsTheAgentWhenItQuits) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "run under dbus-run-session";
    test::StatusNotifierWatcher watcher(bus);
    BridgeHome home(/*welcomeShown=*/true);
    const auto program = home.launch();

    // Its tray item registers, with an icon.
    ASSERT_TRUE(waitUntil([&] { return !watcher.itemServices().isEmpty(); }, patience))
        << "no tray item registered";
    const QString item = watcher.itemServices().constFirst();
    EXPECT_EQ(itemText(bus, item, QStringLiteral("Title")), QStringLiteral("Oriel Bridge"));
    std::vector<TrayPixmap> pixmaps;
    ASSERT_TRUE(waitUntil(
        [&] {
            pixmaps = iconPixmaps(bus, item);
            return !pixmaps.empty();
        },
        patience));
    for (const auto& pixmap : pixmaps) {
        EXPECT_GT(pixmap.width, 0);
        EXPECT_EQ(pixmap.argb.size(), qsizetype(pixmap.width) * pixmap.height * 4);
    }
    EXPECT_TRUE(std::any_of(pixmaps.begin(), pixmaps.end(), hasVisiblePixels)) << "the icon is empty";

    // It starts the agent.
    ASSERT_TRUE(waitUntil([&] { return !home.agentPids().empty(); }, patience)) << "no agent started";
    const long agent = home.agentPids().front();
    EXPECT_TRUE(processRuns(agent));

    // The welcome window was seen before: nothing opens by itself.
    QThread::msleep(600);
    EXPECT_TRUE(shownWindows(*program).empty());

    // A click on the icon opens the panel; the tray says nothing of where the icon is, so the panel
    // goes to the top right of the screen.
    QDBusMessage activate = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                           QStringLiteral("org.kde.StatusNotifierItem"),
                                                           QStringLiteral("Activate"));
    activate << 0 << 0;
    bus.call(activate, QDBus::Block, patienceMs);
    ASSERT_TRUE(waitUntil([&] { return shownWindowOfWidth(*program, popoverWidth).has_value(); }, patience))
        << "the panel did not open";
    const auto panel = shownWindowOfWidth(*program, popoverWidth);
    EXPECT_EQ(panel->x + panel->width, screenWidth - 6);
    EXPECT_EQ(panel->y, 6);

    // A second launch asks the first copy for its welcome window and leaves.
    const auto second = home.launch();
    ASSERT_TRUE(second->waitForFinished(patienceMs)) << "the second copy did not leave";
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return shownWindowOfWidth(*program, welcomeWidth).has_value(); }, patience))
        << "the welcome window did not open";
    EXPECT_EQ(home.agentPids().size(), 1u) << "the second copy started an agent of its own";
    EXPECT_EQ(program->state(), QProcess::Running);

    // Quitting stops the agent.
    EXPECT_EQ(terminate(*program), 0);
    EXPECT_TRUE(waitUntil([&] { return !processRuns(agent); }, patience)) << "the agent outlived the bridge";
}

} // namespace
} // namespace oriel::app
