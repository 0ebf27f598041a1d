#include "platform/child_process.hpp"
#include "support/io_threads.hpp"
#include "support/process_state.hpp"
#include "support/temporary_home.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

namespace oriel::platform {
namespace {

namespace asio = boost::asio;

// Runs an io_context on a thread of its own for the life of the fixture.
class ChildProcessTest : public ::testing::Test {
protected:
    ChildProcessTest()
        : work_(asio::make_work_guard(context_))
        , thread_([this] { context_.run(); }) {}
    ~ChildProcessTest() override {
        work_.reset();
        context_.stop();
        thread_.join();
    }

    template <class T>
    T await(asio::awaitable<T> task) {
        auto future = asio::co_spawn(strand_, std::move(task), asio::use_future);
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "timed out";
            throw std::runtime_error("timed out");
        }
        return future.get();
    }

    std::shared_ptr<ChildProcess> launch(ChildProcessSpec spec) {
        return std::make_shared<ChildProcess>(strand_, spec);
    }

    ChildOutput run(ChildProcessSpec spec) { return await(collectOutput(launch(std::move(spec)))); }

    static ChildProcessSpec shell(std::string script) {
        ChildProcessSpec spec;
        spec.executable = "/bin/sh";
        spec.arguments = {"-c", std::move(script)};
        return spec;
    }

    // Launches a script that starts a second process, each of them adding its pid to the file named by
    // $PIDS once it is ready; returns the child with the two pids.
    std::pair<std::shared_ptr<ChildProcess>, std::vector<long>> launchTree(const std::string& script,
                                                                           std::chrono::seconds grace) {
        const auto pids = folder_.path() / std::to_string(trees_++);
        auto spec = shell(script);
        spec.environment = currentEnvironment();
        (*spec.environment)["PIDS"] = pids.string();
        spec.terminationGrace = grace;
        auto child = launch(spec);
        std::vector<long> found;
        EXPECT_TRUE(testsupport::eventually([&] {
            return (found = testsupport::readPids(pids)).size() == 2;
        })) << script;
        return {child, found};
    }

    static bool noneRuns(const std::vector<long>& pids) {
        return testsupport::eventually(
            [&] { return std::none_of(pids.begin(), pids.end(), testsupport::processRuns); });
    }

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::any_io_executor strand_ = asio::make_strand(context_);
    std::thread thread_;
    testsupport::TemporaryHome folder_{std::filesystem::temp_directory_path() / "oriel-child-"};
    int trees_ = 0;
};

TEST_F(ChildProcessTest, ReportsExitCodeOrSignalNumber) {
    struct Case {
        const char* script;
        int status;
    };
    const Case cases[] = {
        {"exit 0", 0}, {"exit 3", 3}, {"kill -KILL $$", SIGKILL}, {"kill -TERM $$", SIGTERM}};
    for (const auto& c : cases) {
        EXPECT_EQ(run(shell(c.script)).status, c.status) << c.script;
    }
}

TEST_F(ChildProcessTest, InheritsNoDescriptorBeyondStandardStreams) {
    // A descriptor left open without close-on-exec, as a careless library would.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    auto spec = shell("ls /proc/$$/fd");
    spec.standardError = ChildStream::pipe;
    const auto output = run(spec);
    ::close(leaked);
    EXPECT_EQ(output.standardOutput, "0\n1\n2\n");
    EXPECT_EQ(output.status, 0);
}

// Makes close_range fail with ENOSYS, as on a kernel older than 5.9, for the calling thread and the
// children it forks from then on. False where no filter can be installed.
bool refuseCloseRange() {
#if defined(__x86_64__)
    constexpr std::uint32_t architecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t architecture = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, architecture, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

TEST_F(ChildProcessTest, InheritsNoDescriptorWhereCloseRangeIsMissing) {
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    bool refused = false;
    std::string output;
    // A thread of its own keeps the filter away from the rest of the tests; the child must end before
    // the thread that launched it does.
    std::thread([&] {
        refused = refuseCloseRange();
        if (refused) {
            output = run(shell("ls /proc/$$/fd")).standardOutput;
        }
    }).join();
    ::close(leaked);
    if (!refused) {
        GTEST_SKIP() << "no seccomp filter on this machine";
    }
    EXPECT_EQ(output, "0\n1\n2\n");
}

TEST_F(ChildProcessTest, GivesExactlyTheEnvironmentAskedFor) {
    auto spec = shell("echo \"$ORIEL_A|${HOME-unset}|$PWD\"");
    spec.environment = Environment{{"ORIEL_A", "one two"}, {"PATH", "/usr/bin:/bin"}};
    spec.workingDirectory = "/tmp";
    EXPECT_EQ(run(spec).standardOutput, "one two|unset|/tmp\n");

    ::setenv("ORIEL_INHERITED", "yes", 1);
    EXPECT_EQ(run(shell("echo $ORIEL_INHERITED")).standardOutput, "yes\n");
    ::unsetenv("ORIEL_INHERITED");
}

TEST_F(ChildProcessTest, ReadsOutputToTheEndAndSeparatesStreams) {
    auto spec = shell("head -c 1000000 /dev/zero; echo oops >&2; exit 4");
    spec.standardError = ChildStream::pipe;
    const auto output = run(spec);
    EXPECT_EQ(output.standardOutput, std::string(1000000, '\0'));
    EXPECT_EQ(output.standardError, "oops\n");
    EXPECT_EQ(output.status, 4);
}

TEST_F(ChildProcessTest, ExitIsNotHeldUpByAGrandchildThatKeepsTheOutputOpen) {
    const auto output = run(shell("sleep 120 & echo $!"));
    const pid_t grandchild = std::stoi(output.standardOutput);
    EXPECT_EQ(output.status, 0);
    // Still sleeping with the pipe open, yet the run is over.
    EXPECT_EQ(::kill(grandchild, 0), 0);
    ::kill(grandchild, SIGKILL);
}

TEST_F(ChildProcessTest, StandardInputIsNullUnlessAPipeIsAskedFor) {
    EXPECT_EQ(run(shell("cat; echo end")).standardOutput, "end\n");

    auto spec = shell("read line; echo \"got $line\"");
    spec.standardInput = ChildStream::pipe;
    auto child = launch(spec);
    EXPECT_TRUE(await(child->writeStandardInput("hello\n")));
    EXPECT_EQ(await(collectOutput(child)).standardOutput, "got hello\n");
}

TEST_F(ChildProcessTest, WritingMoreThanThePipeHoldsNeverHoldsUpTheThread) {
    const std::string bytes(1 << 20, 'x');
    auto spec = shell("wc -c");
    spec.standardInput = ChildStream::pipe;
    auto reader = launch(spec);
    EXPECT_TRUE(await(reader->writeStandardInput(bytes)));
    reader->closeStandardInput();
    EXPECT_EQ(await(collectOutput(reader)).standardOutput, "1048576\n");

    // A child that reads nothing: the write waits while the thread goes on, until the input is closed.
    spec = shell("exec sleep 120");
    spec.standardInput = ChildStream::pipe;
    auto idle = launch(spec);
    auto write = asio::co_spawn(strand_, idle->writeStandardInput(bytes), asio::use_future);
    EXPECT_EQ(await([]() -> asio::awaitable<int> { co_return 1; }()), 1);
    EXPECT_EQ(write.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    asio::post(strand_, [idle] { idle->closeStandardInput(); });
    ASSERT_EQ(write.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(write.get());
    idle->kill();
}

TEST_F(ChildProcessTest, WritingToAClosedInputFailsWithoutSignal) {
    auto spec = shell("exec 0<&-; exit 0");
    spec.standardInput = ChildStream::pipe;
    auto child = launch(spec);
    EXPECT_EQ(await(child->waitForExit()), 0);
    EXPECT_FALSE(await(child->writeStandardInput("ignored\n"))); // SIGPIPE would have ended this test
    EXPECT_FALSE(child->isRunning());
}

TEST_F(ChildProcessTest, RefusedLaunchThrowsTheSystemError) {
    ChildProcessSpec spec;
    spec.executable = "/nonexistent/agy";
    try {
        launch(spec);
        FAIL() << "launched";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
}

TEST_F(ChildProcessTest, TerminateEndsTheChildAndDestructionReapsIt) {
    auto child = launch(shell("exec sleep 120"));
    EXPECT_TRUE(child->isRunning());
    child->terminate();
    EXPECT_EQ(await(child->waitForExit()), SIGTERM);

    auto orphan = launch(shell("exec sleep 120"));
    const pid_t pid = orphan->pid();
    orphan.reset(); // killed and reaped: no zombie left behind
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// What the child started ends with it: asked first, killed once the grace has passed, also when the
// child itself is gone by then.
TEST_F(ChildProcessTest, EndingTheChildEndsWhatItStarted) {
    struct Case {
        const char* script;
        int status;
    };
    const Case cases[] = {
        // What it started ends when asked.
        {"echo $$ >>$PIDS; sleep 120 & echo $! >>$PIDS; wait", SIGTERM},
        // What it started outlives it.
        {"echo $$ >>$PIDS; sh -c 'trap \"\" TERM; echo $$ >>$PIDS; exec sleep 120' & wait", SIGTERM},
        // Both stay.
        {"trap '' TERM; echo $$ >>$PIDS; sleep 120 & echo $! >>$PIDS; wait", SIGKILL},
    };
    for (const auto& [script, status] : cases) {
        auto [child, pids] = launchTree(script, std::chrono::seconds(1));
        asio::post(strand_, [child] { terminateWithin(child, std::chrono::seconds(1)); });
        EXPECT_EQ(await(child->waitForExit()), status) << script;
        EXPECT_TRUE(noneRuns(pids)) << script;
    }
}

TEST_F(ChildProcessTest, EndingTheChildrenOfAContextWaitsForTheirGroups) {
    auto [polite, politePids] =
        launchTree("echo $$ >>$PIDS; sleep 120 & echo $! >>$PIDS; wait", std::chrono::seconds(1));
    auto [stubborn, stubbornPids] = launchTree(
        "trap '' TERM; echo $$ >>$PIDS; sleep 120 & echo $! >>$PIDS; wait", std::chrono::seconds(1));
    auto done = launch(shell("exit 0"));
    EXPECT_EQ(await(done->waitForExit()), 0);

    EXPECT_TRUE(endChildProcesses(context_, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    EXPECT_TRUE(noneRuns(politePids));
    EXPECT_TRUE(noneRuns(stubbornPids));
    EXPECT_EQ(await(polite->waitForExit()), SIGTERM);
    EXPECT_EQ(await(stubborn->waitForExit()), SIGKILL);

    // From then on a child is ended as soon as it is launched.
    auto late = launch(shell("exec sleep 120"));
    EXPECT_EQ(await(late->waitForExit()), SIGTERM);
}

TEST_F(ChildProcessTest, KeepsEachStreamWithinItsBound) {
    // Past its bound a stream is read and dropped, and the child runs to its end...
    auto spec = shell("head -c 100000 /dev/zero; echo done >&2; exit 3");
    spec.standardError = ChildStream::pipe;
    auto output = await(collectOutput(launch(spec), {.standardOutput = {1000, false}, .standardError = {}}));
    EXPECT_EQ(output.standardOutput, std::string(1000, '\0'));
    EXPECT_TRUE(output.standardOutputCut);
    EXPECT_EQ(output.standardError, "done\n");
    EXPECT_FALSE(output.standardErrorCut);
    EXPECT_EQ(output.status, 3);

    // ...or the child is ended, with what it started.
    auto [child, pids] = launchTree("echo $$ >>$PIDS; yes & echo $! >>$PIDS; wait", std::chrono::seconds(1));
    output = await(collectOutput(child, {.standardOutput = {1001, true}, .standardError = {}}));
    EXPECT_EQ(output.standardOutput.size(), 1001u);
    EXPECT_EQ(output.standardOutput.substr(0, 4), "y\ny\n");
    EXPECT_TRUE(output.standardOutputCut);
    EXPECT_EQ(output.status, SIGTERM);
    EXPECT_TRUE(noneRuns(pids));

    // A stream that ends at its bound is whole.
    output = await(
        collectOutput(launch(shell("printf 1234")), {.standardOutput = {4, true}, .standardError = {}}));
    EXPECT_EQ(output.standardOutput, "1234");
    EXPECT_FALSE(output.standardOutputCut);
    EXPECT_EQ(output.status, 0);
}

} // namespace
} // namespace oriel::platform
