/*
 * runCommand starts a program found through PATH with standard input and error on /dev/null. It
 * collects its standard output until end of file or a one-minute limit, kills it on timeout and
 * reaps it. The exit code is reported, or -1 when the program did not exit normally. hasCommand
 * looks for an executable of that name in each PATH folder, falling back to /usr/bin:/bin.
 */
#include "lan_test_support.hpp"

#include "platform/paths.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace oriel::transport::test {

CommandResult runCommand(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The pointers refer into argv's strings, which outlive the spawn call.
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }

    CommandResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{fds[0], POLLIN, 0};
        // A deadline already passed, or a poll that times out, kills the child. The loop then ends
        // and waitpid below reaps it.
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) == 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t count = ::read(fds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // End of file arrives once the child and anything it started have closed the pipe.
        if (count <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fds[0]);
    int status = 0;
    // Retries only when interrupted by a signal.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, including the kill above, reports -1.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool hasCommand(const std::string& name) {
    const char* path = std::getenv("PATH");
    for (const auto& folder : platform::searchPathEntries(path != nullptr ? path : "/usr/bin:/bin")) {
        if (platform::isExecutableFile(folder + "/" + name)) {
            return true;
        }
    }
    return false;
}

} // namespace oriel::transport::test
