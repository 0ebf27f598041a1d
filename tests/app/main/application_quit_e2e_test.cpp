// Quitting the whole program while its agent works or a commit runs: the bridge stops as for a restart
// and waits for it, so that nothing of its process tree survives and git leaves no index lock.

#include "bridge_program.hpp"
#include "support/free_port.hpp"
#include "support/process_state.hpp"
#include "support/temporary_home.hpp"
#include "transport/lan/bridge_config.hpp"
#include "transport/lan/companion_client.hpp"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace oriel::app {
namespace {

namespace fs = std::filesystem;
using test::waitUntil;

// What runs when the application is asked to quit.
struct Case {
    const char* name;
    // What the agent does when it is asked to end (tests/fixtures/tree_agent.py).
    const char* onTerm;
    // A commit under way, held by a slow clean filter or pre-commit hook; none when empty.
    const char* slowGit;
};

// A temporary HOME with the stand-in agent as $HOME/.gemini/bin/agy, pairing settings on a free port
// and, for a commit, a repository whose one session the agent lists.
class QuitHome {
public:
    explicit QuitHome(const Case& c)
        : home_(fs::temp_directory_path() / "oriel-quit-")
        , config_(transport::BridgeConfig::loadOrCreate({.port = testsupport::freePort()}))
        , slowGit_(c.slowGit) {
        const fs::path fixtures(ORIEL_FIXTURES_DIR);
        fs::create_directories(home() / ".gemini" / "bin");
        fs::copy_file(fixtures / "tree_agent.py", home() / ".gemini" / "bin" / "agy");
        testsupport::writeFile(home() / ".config" / "larkmoor" / "OrielBridge.conf",
                               "[General]\noriel.welcomeShownV1=true\n");
        testsupport::writeFile(home() / ".gitconfig", "[user]\n\tname = Test\n\temail = test@example.com\n"
                                                      "[init]\n\tdefaultBranch = main\n");
        std::string sessions;
        if (*c.slowGit) {
            fs::create_directories(repository());
            testsupport::writeFile(repository() / "a.slow", "a\n");
            git({"init", "-q"});
            git({"add", "-A"});
            git({"commit", "-q", "-m", "first"});
            testsupport::writeFile(repository() / "a.slow", "b\n");
            if (std::string(c.slowGit) == "filter") {
                testsupport::writeFile(repository() / ".gitattributes", "*.slow filter=slow\n");
                git({"config", "filter.slow.clean", helper().string()});
            }
            fs::copy_file(fixtures / "slow_git_helper.sh", helper());
            sessions = R"({"sessionId": "s1", "cwd": ")" + repository().string() + R"(", "title": "repo"})";
        }
        testsupport::writeFile(home() / "tree-agent" / "config.json",
                               R"({"onTerm": ")" + std::string(c.onTerm) + R"(", "sessions": [)" + sessions +
                                   "]}");
    }

    const fs::path& home() const { return home_.path(); }
    fs::path repository() const { return home() / "repo"; }
    // Where git finds the slow helper: the clean filter's command, or the pre-commit hook.
    fs::path helper() const {
        return slowGit_ == "filter" ? home() / "slow-filter" : repository() / ".git" / "hooks" / "pre-commit";
    }
    const transport::BridgeConfig& config() const { return config_; }

    // The agent and its tool, once it is up.
    std::vector<long> agentPids() const { return testsupport::readPids(home() / "tree-agent" / "pids.txt"); }
    bool agentStopped() const { return fs::exists(home() / "tree-agent" / "stopped"); }
    // The slow helper, what it started and git, once the helper runs.
    std::vector<long> gitPids() const { return testsupport::readPids(helper().string() + ".pids"); }

private:
    void git(const std::vector<std::string>& arguments) const {
        QStringList list;
        for (const auto& argument : arguments) {
            list << QString::fromStdString(argument);
        }
        QProcess process;
        process.setWorkingDirectory(QString::fromStdString(repository().string()));
        process.start(QStringLiteral("/usr/bin/git"), list);
        ASSERT_TRUE(process.waitForFinished(test::patienceMs) && process.exitCode() == 0)
            << "git " << arguments.front() << ": " << process.readAllStandardError().toStdString();
    }

    testsupport::TemporaryHome home_;
    transport::BridgeConfig config_;
    std::string slowGit_;
};

// A phone that asks for a commit of everything in the session's folder.
void commitFromAPhone(transport::test::CompanionClient& phone, const transport::BridgeConfig& config) {
    int attempt = 0;
    std::string client;
    // The server listens once the agent has started.
    ASSERT_TRUE(waitUntil([&] {
        client = "phone" + std::to_string(++attempt);
        return phone.connect(client, config.port, {{"Authorization", "Bearer " + config.token}}).event ==
               "open";
    })) << "no phone could connect";
    phone.waitForMessages(client, 1); // the snapshot
    phone.sendText(client, R"({"gitCommit": {"sessionId": "s1", "message": "change", "push": false}})");
}

TEST(Quitting, EndsTheAgentAndGitWithAllTheyStartedAndLeavesNoLock) {
    const Case cases[] = {
        {"an agent that stops its tool half a second after it is asked to end", "stop", ""},
        {"an agent that does not end when asked", "ignore", ""},
        {"a commit whose clean filter is slow", "stop", "filter"},
        {"a commit whose pre-commit hook is slow", "stop", "hook"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QuitHome home(c);
        const auto program = test::launchBridge(home.home());
        std::vector<long> tree;
        ASSERT_TRUE(waitUntil([&] { return (tree = home.agentPids()).size() == 2; })) << "no agent started";
        transport::test::CompanionClient phone;
        if (*c.slowGit) {
            commitFromAPhone(phone, home.config());
            std::vector<long> git;
            ASSERT_TRUE(waitUntil([&] { return (git = home.gitPids()).size() == 3; }))
                << "git's helper did not run";
            tree.insert(tree.end(), git.begin(), git.end());
        }

        EXPECT_EQ(test::terminate(*program), 0);

        if (std::string(c.onTerm) == "stop") {
            EXPECT_TRUE(home.agentStopped()) << "the agent was killed before the end of its grace";
        }
        // Killed at the end of their grace, they may take a moment to go.
        EXPECT_TRUE(
            waitUntil([&] { return std::none_of(tree.begin(), tree.end(), testsupport::processRuns); },
                      std::chrono::seconds(10)))
            << "a process of the bridge's tree outlived it";
        if (*c.slowGit) {
            EXPECT_FALSE(fs::exists(home.repository() / ".git" / "index.lock"));
        }
    }
}

// An X server of the test's own, which it can end as the end of a desktop session does.
class DisplayServer {
public:
    DisplayServer() {
        server_.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        // The number comes once the server accepts connections.
        waitUntil([&] { return server_.canReadLine() || server_.state() == QProcess::NotRunning; });
        display_ = QStringLiteral(":") + QString::fromLatin1(server_.readLine()).trimmed();
    }
    ~DisplayServer() { end(); }

    const QString& display() const { return display_; }
    void end() {
        server_.terminate();
        server_.waitForFinished(test::patienceMs);
    }

private:
    QProcess server_;
    QString display_;
};

// The desktop session ends under the program: its display goes, and Qt ends the process itself. The
// agent still gets its grace, and nothing of its tree survives.
TEST(Quitting, TheEndOfTheDisplayStopsTheBridgeAsAQuitDoes) {
    QuitHome home({"an agent that stops its tool half a second after it is asked to end", "stop", ""});
    DisplayServer display;
    ASSERT_NE(display.display(), QStringLiteral(":")) << "the X server did not start";
    const auto program = test::launchBridge(home.home(), display.display());
    std::vector<long> tree;
    ASSERT_TRUE(waitUntil([&] { return (tree = home.agentPids()).size() == 2; })) << "no agent started";

    display.end();
    ASSERT_TRUE(program->waitForFinished(test::patienceMs));
    EXPECT_TRUE(home.agentStopped()) << "the agent was killed before the end of its grace";
    EXPECT_TRUE(waitUntil([&] { return std::none_of(tree.begin(), tree.end(), testsupport::processRuns); },
                          std::chrono::seconds(10)))
        << "a process of the bridge's tree outlived it";
}

// While the program quits, slowly (its agent does not end when asked), a copy launched meanwhile does
// not wait for it: the name on the session bus is let go as the quit begins.
TEST(Quitting, LetsANewCopyRunAtOnce) {
    QuitHome home({"an agent that does not end when asked", "ignore", ""});
    const auto program = test::launchBridge(home.home());
    std::vector<long> agent;
    ASSERT_TRUE(waitUntil([&] { return (agent = home.agentPids()).size() == 2; })) << "no agent started";
    QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
    ASSERT_NE(names, nullptr);
    const auto nameIsOwned = [&] {
        const QDBusReply<bool> owned = names->isServiceRegistered(QStringLiteral("larkmoor.OrielBridge"));
        return owned.isValid() && owned.value();
    };
    ASSERT_TRUE(waitUntil(nameIsOwned));

    ::kill(static_cast<pid_t>(program->processId()), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return !nameIsOwned(); }));
    // The agent's grace has not passed yet.
    EXPECT_TRUE(testsupport::processRuns(agent.front()));
    ASSERT_TRUE(program->waitForFinished(test::patienceMs));
    EXPECT_EQ(program->exitCode(), 0);
}

} // namespace
} // namespace oriel::app
