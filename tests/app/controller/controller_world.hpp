#pragma once

#include "agent/acp/fake_agent.hpp"
#include "app/controller/bridge_controller.hpp"
#include "app/controller/services_runtime.hpp"
#include "manual_scheduler.hpp"
#include "private_bus.hpp"
#include "support/temporary_home.hpp"
#include "transport/lan/companion_client.hpp"

#include <QString>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace oriel::transport {
class InMemoryCloudDatabase;
}

namespace oriel::app::test {

// Waits, running the event loop, as long as anything in these tests may take on a loaded machine.
#define ORIEL_TRY_VERIFY(condition) QTRY_VERIFY_WITH_TIMEOUT(condition, 60000)
#define ORIEL_TRY_COMPARE(actual, expected) QTRY_COMPARE_WITH_TIMEOUT(actual, expected, 60000)

// Makes every file under `folder` impossible to create: a plain file stands where the folder should be.
void blockFolder(const std::filesystem::path& folder);

// The desktop's address opener, which cannot run here: it keeps what it was asked to open.
class RecordingUrlOpener final : public UrlOpener {
public:
    explicit RecordingUrlOpener(std::shared_ptr<std::vector<std::string>> opened)
        : opened_(std::move(opened)) {}
    bool open(const std::string& url) override {
        opened_->push_back(url);
        return true;
    }

private:
    std::shared_ptr<std::vector<std::string>> opened_;
};

// What the stand-in sync engines saw, in order: "start", "stop", "networkDidChange", "accountDidChange",
// each followed by what `observe` said at that moment.
class SyncJournal {
public:
    void add(std::string entry) {
        const std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        const std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

// A temporary home with the fake agent and the pairing settings, a private bus standing in for the
// system bus with logind and hostnamed on it, the services runtime, and a controller built on the real
// services with the test's clock. Everything it started ends with it, no agent left running.
class ControllerWorld {
public:
    static constexpr char token[] = "3f5d0c7a9b1e4f2a8c6d0e1f2a3b4c5d6e7f8091a2b3c4d5";
    static constexpr char prettyHostName[] = "Atelier de Test";

    ControllerWorld();
    ~ControllerWorld();
    ControllerWorld(const ControllerWorld&) = delete;
    ControllerWorld& operator=(const ControllerWorld&) = delete;

    const std::filesystem::path& home() const { return agent_.home(); }
    agent::testing::FakeAgentHome& agent() { return agent_; }
    PrivateBus& bus() { return bus_; }
    std::uint16_t port() const { return port_; }

    // The agent's scenario (fake_agy.py), as JSON text. By default: no listed sessions, "session/new"
    // answers "n1", and a prompt streams "Bonjour", asks permission 7 to run ls, and ends once answered.
    void scenario(std::string_view json);
    // Writes the pairing settings file as the bridge keeps it.
    void writeConfig(const transport::BridgeConfig& config);
    transport::BridgeConfig defaultConfig() const;
    // The folder that holds the running program: <home>/install/bin/oriel-bridge, a script that notes
    // its launch in <home>/launched.
    std::filesystem::path executable() const;
    std::filesystem::path systemApplications() const { return home() / "system-Applications"; }

    // From the next controller on, each start gets a stand-in sync engine that notes its calls in
    // `syncJournal()`, each with what `observe` says at that moment, and reports itself active. Else
    // each start gets the real engine over the in-memory cloud database.
    void useRecordingCloudSync(std::function<std::string()> observe = {}) {
        recordSync_ = true;
        observe_ = std::move(observe);
    }
    SyncJournal& syncJournal() { return *syncJournal_; }

    // From the next controller on, keep-awake asks logind on a bus that cannot be reached.
    void keepAwakeWithoutSystemBus() { keepAwakeWithoutBus_ = true; }

    // Builds the controller, which starts the bridge.
    BridgeController& makeController();
    BridgeController& controller() { return *controller_; }
    void destroyController() { controller_.reset(); }
    ManualScheduler& clock() { return *clock_; }
    transport::InMemoryCloudDatabase& cloudDatabase() { return *cloudDatabase_; }
    std::vector<std::string> openedAddresses() const { return *opened_; }
    int quitCount() const { return *quits_; }
    int hostNameReads() const { return *hostNameReads_; }

    // The agents launched so far that still run.
    std::vector<long> runningAgents() const;
    // Whether something accepts TCP connections on the loopback at the bridge's port.
    bool portAccepts() const { return accepts(port_); }
    static bool accepts(std::uint16_t port);
    // The idle locks that logind holds, as "what who why mode".
    std::vector<QString> inhibitors();

    transport::test::CompanionClient& companion();
    // Connects the companion client `name` with `presentedToken`; the event of the outcome ("open",
    // "refused").
    std::string connectCompanion(const std::string& name, const std::string& presentedToken = token);

private:
    agent::testing::FakeAgentHome agent_;
    testsupport::ScopedEnv configHome_;
    PrivateBus bus_;
    std::optional<testsupport::ScopedEnv> systemBus_;
    std::uint16_t port_ = 0;
    bool recordSync_ = false;
    bool keepAwakeWithoutBus_ = false;
    std::shared_ptr<SyncJournal> syncJournal_ = std::make_shared<SyncJournal>();
    std::function<std::string()> observe_;
    std::shared_ptr<std::vector<std::string>> opened_ = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<int> quits_ = std::make_shared<int>(0);
    std::shared_ptr<int> hostNameReads_ = std::make_shared<int>(0);
    std::shared_ptr<transport::InMemoryCloudDatabase> cloudDatabase_;
    std::unique_ptr<ServicesRuntime> runtime_;
    ManualScheduler* clock_ = nullptr;
    std::unique_ptr<BridgeController> controller_;
    std::unique_ptr<transport::test::CompanionClient> companion_;
};

// A listener on `port` of every address, as another program holding the port; closed when destroyed.
class PortHolder {
public:
    explicit PortHolder(std::uint16_t port);
    ~PortHolder();

private:
    int socket_ = -1;
};

} // namespace oriel::app::test
