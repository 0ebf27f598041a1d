#include "sidecar_test_support.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace oriel::agent::test {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> environmentValue(const char* name) {
    if (const char* value = std::getenv(name)) {
        return std::string(value);
    }
    return std::nullopt;
}

void restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

} // namespace

TempHome::TempHome(std::size_t extra)
    : oldHome_(environmentValue("HOME"))
    , oldPath_(environmentValue("PATH")) {
    char pattern[] = "/tmp/oXXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
    home_ = extra == 0 ? root_ : root_ + "/" + std::string(extra - 1, 'h');
    bin_ = root_ + "/bin";
    fs::create_directories(home_);
    fs::create_directories(bin_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
}

TempHome::~TempHome() {
    restore("HOME", oldHome_);
    restore("PATH", oldPath_);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment) {
    int fds[2];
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
        if (polled <= 0) {
            return std::nullopt;
        }
        char buffer[4096];
        const ssize_t count = ::read(errorPipe_, buffer, sizeof buffer);
        if (count <= 0) {
            return pending_.empty() ? std::nullopt : std::optional<std::string>(std::exchange(pending_, {}));
        }
        pending_.append(buffer, static_cast<std::size_t>(count));
    }
}

std::vector<std::string> environmentWith(const std::string& name, const std::optional<std::string>& value) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (text.compare(0, name.size() + 1, name + "=") != 0) {
            result.push_back(text);
        }
    }
    if (value) {
        result.push_back(name + "=" + *value);
    }
    return result;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& contents) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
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
