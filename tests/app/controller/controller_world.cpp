/*
 * Builds a world in which a BridgeController runs on real Linux services, and tears it down again.
 * Those services talk to a private D-Bus with mocked logind and hostnamed, the fake agent lives in
 * a temporary home, and time comes from a manual clock. The constructor prepares the home, bus,
 * port, agent scenario, settings and a launcher script. makeController then assembles
 * BridgeControllerDependencies, choosing real or recording variants from flags set beforehand, and
 * it hands shared counters and lists to the services so the world can still read them after a
 * controller is gone. The destructor stops the controller until no agent remains, and it drops the
 * runtime last.
 */
#include "controller_world.hpp"

#include "app/controller/cloudkit_sync_engine.hpp"
#include "app/controller/detached_application_launcher.hpp"
#include "app/controller/qt_clipboard.hpp"
#include "app/linux/applications_folder_installer.hpp"
#include "app/linux/autostart_login_item.hpp"
#include "app/linux/hostnamed.hpp"
#include "app/linux/hostnamed_host_name.hpp"
#include "app/linux/logind.hpp"
#include "app/linux/logind_idle_inhibitor.hpp"
#include "app/linux/logind_wake_monitor.hpp"
#include "app/linux/netlink_change_monitor.hpp"
#include "app/linux/settings_user_defaults.hpp"
#include "app/linux/xdg_paths.hpp"
#include "event_loop.hpp"
#include "hub/session/agent_scenarios.hpp"
#include "own_network.hpp"
#include "protocol/model/enum_names.hpp"
#include "support/free_port.hpp"
#include "transport/icloud/companion_cloudkit_transport.hpp"
#include "transport/icloud/in_memory_cloud_database.hpp"

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace oriel::app::test {

namespace fs = std::filesystem;

namespace {

// hostnamed, counting how often the controller asks.
class CountingHostName final : public HostNameSource {
public:
    // The counter is shared with the world through shared_ptr, so hostNameReads stays readable
    // after the controller destroys this object.
    CountingHostName(QDBusConnection bus, std::shared_ptr<int> reads)
        : source_(std::move(bus))
        , reads_(std::move(reads)) {}
    QString hostName() const override {
        // Counted before delegating, so every request is counted whatever hostnamed answers.
        ++*reads_;
        return source_.hostName();
    }

private:
    HostnamedHostName source_;
    std::shared_ptr<int> reads_;
};

// Stands in for rtnetlink where the test cannot have a network of its own.
class TriggeredNetworkChanges final : public NetworkChangeSource {
public:
    void start() override {
        // Deferred by a zero timer, so the change is emitted on a later turn of the event loop,
        // after start has returned, rather than from inside start.
        QTimer::singleShot(0, this, [this] { Q_EMIT changed(); });
    }
};

// The stand-in sync engine: notes each call with what the world observes at that moment, and reports
// itself active once started.
class RecordingCloudSync final : public CloudSync {
public:
    RecordingCloudSync(std::shared_ptr<SyncJournal> journal, std::function<std::string()> observe,
                       StatusCallback report)
        : journal_(std::move(journal))
        , observe_(std::move(observe))
        , report_(std::move(report)) {}

    boost::asio::awaitable<void> start() override {
        note("start");
        // Reports active synchronously from within start, with no error attached.
        report_(transport::CloudKitSyncStatus::active, std::nullopt);
        co_return;
    }
    boost::asio::awaitable<void> stop() override {
        note("stop");
        co_return;
    }
    boost::asio::awaitable<void> networkDidChange() override {
        note("networkDidChange");
        co_return;
    }
    boost::asio::awaitable<void> accountDidChange() override {
        note("accountDidChange");
        co_return;
    }

private:
    // With an observer that returns "idle", starting notes "start idle"; without an observer the
    // entry is just "start".
    void note(const std::string& call) { journal_->add(observe_ ? call + " " + observe_() : call); }

    std::shared_ptr<SyncJournal> journal_;
    std::function<std::string()> observe_;
    StatusCallback report_;
};

// A cloud database whose sign-in gives an address, as the route does with an API token.
class SignInDatabase final : public transport::InMemoryCloudDatabase {
public:
    boost::asio::awaitable<std::optional<std::string>> signIn() override {
        // Sign-in always succeeds with this fixed address, so a test can look for it among the
        // addresses the controller opened.
        co_return std::string("https://idmsa.apple.com/sign-in?oriel-test");
    }
};

std::string defaultScenario() {
    using namespace hub::testing;
    // awaitResponse 7 holds the prompt turn open until permission request 7 is answered, so a test
    // can observe the pending request before end_turn arrives.
    return R"({"on": {"session/list": [{"respond": {"sessions": []}}], "session/new": )" +
           newSessionAnswer("n1") + R"(, "session/close": [{"respond": {}}], "session/prompt": [)" +
           answerChunk("n1", "Bonjour") + ", " + permissionRequest(7, "n1", "Run ls") +
           R"(, {"awaitResponse": 7}, {"respond": {"stopReason": "end_turn"}}]}})";
}

} // namespace

void blockFolder(const fs::path& folder) {
    // remove_all comes first, because a file cannot be written where a directory stands; the file
    // then makes every path below it uncreatable.
    fs::remove_all(folder);
    testsupport::writeFile(folder, "not a folder");
}

ControllerWorld::ControllerWorld()
    : configHome_("XDG_CONFIG_HOME", (agent_.home() / ".config").string()) {
    agent_.installAgent();
    // Both mocks run on the private bus; hostnamed is given the fixed pretty name that host-name
    // checks compare against.
    bus_.startMock("logind", logind::service);
    bus_.startMock(QStringLiteral(ORIEL_FIXTURES_DIR "/dbusmock/hostnamed.py"), hostnamed::service,
                   {{"PrettyHostname", QString::fromUtf8(prettyHostName)}});
    // Avahi looks there too: it finds no daemon, so nothing is advertised.
    systemBus_.emplace("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().toStdString());
    // Chosen before writeConfig, because the default settings written just below carry this port.
    port_ = testsupport::freePort();
    scenario(defaultScenario());
    writeConfig(defaultConfig());
    // Each run of the script appends one line to $HOME/launched, so launches can be counted by
    // lines; owner_all makes the script executable.
    testsupport::writeFile(executable(), "#!/bin/sh\necho launched >> \"$HOME/launched\"\n");
    fs::permissions(executable(), fs::perms::owner_all);
    fs::create_directories(systemApplications());
    fs::create_directories(home() / "Projects" / "app");
    // Made once per world and reused by every controller, so cloud records survive
    // destroyController and makeController.
    cloudDatabase_ = std::make_shared<SignInDatabase>();
    // Started before any server: a process started later would hold a copy of the listening socket, and
    // a restarted server could not listen again.
    companion_ = std::make_unique<transport::test::CompanionClient>();
}

ControllerWorld::~ControllerWorld() {
    // The client is destroyed first, so its connections close before the controller is stopped.
    companion_.reset();
    if (controller_) {
        // A start under way goes on after a stop: stop until nothing runs and nothing starts any more.
        const QDeadlineTimer deadline(60000);
        // quiet requires 500 ms with nothing busy before the loop ends, and it restarts each time
        // something is still running; deadline caps the whole wait at 60 s.
        QDeadlineTimer quiet(500);
        while (!deadline.hasExpired()) {
            const bool busy =
                controller_->isRunning() || controller_->isStarting() || !runningAgents().empty();
            if (busy) {
                controller_->stop();
                quiet = QDeadlineTimer(500);
            } else if (quiet.hasExpired()) {
                break;
            }
            // Processing events lets the stop and the agents' exits make progress; the 5 ms sleep
            // keeps the loop from spinning.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        controller_.reset();
        runFor(std::chrono::milliseconds(100));
    }
    // The runtime outlives the controller and goes last; sendPostedEvents then delivers events
    // still queued for the objects that remain.
    runtime_.reset();
    QCoreApplication::sendPostedEvents();
}

void ControllerWorld::scenario(std::string_view json) {
    // Parsed here, so invalid JSON throws at the call rather than reaching the agent.
    agent_.writeScenario(boost::json::parse(json));
}

transport::BridgeConfig ControllerWorld::defaultConfig() const {
    // port_ must already be set, which the constructor guarantees by picking the port before
    // writing the default settings.
    return {.token = token,
            .port = port_,
            .workspacesRoot = (home() / "Projects").string(),
            .defaultPermissionLevel = protocol::PermissionPolicyLevel::askEveryTime};
}

void ControllerWorld::writeConfig(const transport::BridgeConfig& config) {
    const boost::json::object json{
        {"token", config.token},
        {"port", config.port},
        {"workspacesRoot", config.workspacesRoot},
        {"defaultPermissionLevel", protocol::rawValue(config.defaultPermissionLevel)},
    };
    testsupport::writeFile(transport::BridgeConfig::configFileURL(), boost::json::serialize(json));
}

fs::path ControllerWorld::executable() const {
    return home() / "install" / "bin" / "oriel-bridge";
}

BridgeController& ControllerWorld::makeController() {
    // Any earlier controller is destroyed before the new one is built, so two never run at once;
    // the runtime is kept and shared by both.
    controller_.reset();
    if (!runtime_) {
        runtime_ = std::make_unique<ServicesRuntime>();
    }
    BridgeControllerDependencies services;
    services.hostName = std::make_unique<CountingHostName>(bus_.connection(), hostNameReads_);
    // With the flag set, the inhibitor connects to a socket path in the home where nothing
    // listens, so logind can never be reached.
    services.keepAwake = std::make_unique<LogindIdleInhibitor>(
        keepAwakeWithoutBus_ ? QDBusConnection::connectToBus(
                                   QString::fromStdString("unix:path=" + (home() / "no-system-bus").string()),
                                   QStringLiteral("oriel-test-no-system-bus"))
                             : bus_.connection());
    services.loginItem = std::make_unique<AutostartLoginItem>(executable().string(), configHome());
    services.userDefaults = std::make_unique<SettingsUserDefaults>();
    services.installer = std::make_unique<ApplicationsFolderInstaller>(
        executable(), ApplicationsFolderInstaller::Roots{systemApplications(), home() / "Applications"});
    services.launcher = std::make_unique<DetachedApplicationLauncher>(
        bus_.connectAnother("oriel-test-instance"), QStringLiteral("larkmoor.OrielBridge"));
    // Real netlink monitoring is used only when hasOwnNetwork reports it; otherwise a single
    // change is triggered just after start.
    if (hasOwnNetwork()) {
        services.networkChanges = std::make_unique<NetlinkChangeMonitor>();
    } else {
        services.networkChanges = std::make_unique<TriggeredNetworkChanges>();
    }
    services.wake = std::make_unique<LogindWakeMonitor>(bus_.connection());
    services.clipboard = std::make_unique<QtClipboard>();
    services.urlOpener = std::make_unique<RecordingUrlOpener>(opened_);
    auto clock = std::make_unique<ManualScheduler>();
    // The raw pointer backs clock(); it is valid only while the controller that owns the scheduler
    // lives.
    clock_ = clock.get();
    services.scheduler = std::move(clock);
    services.cloudTransport =
        std::make_shared<transport::CompanionCloudKitTransport>(runtime_->executor(), cloudDatabase_);
    if (recordSync_) {
        // The factory captures the shared journal and the observer, so every sync engine this
        // controller creates writes to the journal the world reads.
        services.makeCloudSync = [journal = syncJournal_, observe = observe_](
                                     std::shared_ptr<hub::SessionHub>, CloudSync::StatusCallback report) {
            return std::make_shared<RecordingCloudSync>(journal, observe, std::move(report));
        };
    } else {
        services.makeCloudSync = cloudKitSyncFactory(runtime_->executor(), services.cloudTransport);
    }
    // Quits are counted instead of ending the test process.
    services.quitApplication = [quits = quits_] { ++*quits; };
    controller_ = std::make_unique<BridgeController>(*runtime_, std::move(services));
    return *controller_;
}

std::vector<long> ControllerWorld::runningAgents() const {
    std::vector<long> running;
    for (const auto& launch : agent_.launches()) {
        // Each launch the fake agent recorded carries its pid; only the pids whose process still
        // exists are returned.
        const long pid = static_cast<long>(launch.at("pid").as_int64());
        if (agent::testing::processExists(pid)) {
            running.push_back(pid);
        }
    }
    return running;
}

bool ControllerWorld::accepts(std::uint16_t port) {
    // A single connect to the loopback; SOCK_CLOEXEC keeps the descriptor out of any child
    // launched meanwhile.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused or failed connect is reported as nothing accepting on that port.
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

std::vector<QString> ControllerWorld::inhibitors() {
    return bus_.logindInhibitors();
}

transport::test::CompanionClient& ControllerWorld::companion() {
    return *companion_;
}

std::string ControllerWorld::connectCompanion(const std::string& name, const std::string& presentedToken) {
    // The token is sent as a bearer Authorization header, so passing a different token exercises
    // refusal; only the outcome's event name is returned.
    return companion().connect(name, port_, {{"Authorization", "Bearer " + presentedToken}}).event;
}

PortHolder::PortHolder(std::uint16_t port)
    : socket_(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Turning IPV6_V6ONLY off makes the socket take IPv4 connections too, so the port is held on
    // every address.
    int off = 0;
    ::setsockopt(socket_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(port);
    // Throws when the port cannot be bound, for example when something already holds it, or when
    // listening fails; the backlog is 4.
    if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, 4) != 0) {
        throw std::runtime_error("cannot hold port " + std::to_string(port));
    }
}

PortHolder::~PortHolder() {
    ::close(socket_);
}

} // namespace oriel::app::test
