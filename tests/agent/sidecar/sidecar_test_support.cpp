/*
 * Helpers for the sidecar tests: a temporary home under /tmp whose bin folder leads PATH, a
 * spawned child whose standard error is read line by line through a pipe, environment building,
 * mode checks and installation of the fake agentapi. ChildProcess owns the child's pid and the
 * pipe's read end, keeps bytes read past a line feed in pending_ for the next call, and kills and
 * reaps the child on destruction.
 */
#include "sidecar_test_support.hpp"

#include "platform/environment.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace oriel::agent::test {
namespace fs = std::filesystem;

TempHome::TempHome(std::size_t extra)
    : root_("/tmp/o")
    , home_(extra == 0 ? root_.path().string() : root_.path().string() + "/" + std::string(extra - 1, 'h'))
    , bin_(root_.path().string() + "/bin")
    , homeVariable_("HOME", home_)
    , pathVariable_("PATH", bin_ + ":/usr/bin:/bin") {
    fs::create_directories(home_);
    fs::create_directories(bin_);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment) {
    int fds[2];
    // O_CLOEXEC keeps the original pipe ends out of the child; only the dup2'd copy on fd 2
    // survives exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& entry : environment) {
        env.push_back(const_cast<char*>(entry.c_str()));
    }
    env.push_back(nullptr);

    // args[0] is used as a path without a PATH search, and the child gets exactly the given
    // environment.
    const int status = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (status != 0) {
        ::close(fds[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    errorPipe_ = fds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // Retries on EINTR so the killed child is always reaped.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (errorPipe_ >= 0) {
        ::close(errorPipe_);
    }
}

std::optional<std::string> ChildProcess::readErrorLine() {
    for (;;) {
        if (const auto end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        pollfd ready{errorPipe_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 60000);
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        // On timeout or a poll error, pending_ is kept for a later call.
        if (polled <= 0) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t count = ::read(errorPipe_, buffer, sizeof buffer);
        if (count <= 0) {
            // At end of file an unterminated tail is returned once; the next call gives nullopt.
            return pending_.empty() ? std::nullopt : std::optional<std::string>(std::exchange(pending_, {}));
        }
        pending_.append(buffer, static_cast<std::size_t>(count));
    }
}

std::vector<std::string> environmentWith(const std::string& name, const std::optional<std::string>& value) {
    auto environment = platform::currentEnvironment();
    if (value) {
        environment[name] = *value;
    } else {
        environment.erase(name);
    }
    return platform::environmentEntries(environment);
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    // A path that cannot be stat'ed gives mode 0; stat follows symlinks, unlike exists.
    if (::stat(path.c_str(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

void installFakeAgentapi(const std::string& folder) {
    const std::string target = folder + "/agentapi";
    fs::create_directories(folder);
    fs::copy_file(ORIEL_FIXTURES_DIR "/sidecar/fake_agentapi.py", target,
                  fs::copy_options::overwrite_existing);
    fs::permissions(target, fs::perms(0755));
}

} // namespace oriel::agent::test
