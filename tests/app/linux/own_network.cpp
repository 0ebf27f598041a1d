#include "own_network.hpp"

#include <fcntl.h>
#include <initializer_list>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace oriel::app::test {
namespace {

bool ownNetwork = false;

} // namespace

bool ip(std::initializer_list<const char*> arguments) {
    std::vector<char*> argv{const_cast<char*>("ip")};
    for (const char* argument : arguments) {
        argv.push_back(const_cast<char*>(argument));
    }
    argv.push_back(nullptr);
    // Its complaints (a kind of link the kernel lacks, an address already gone) are answers, not noise.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool addLink() {
    return ip({"link", "add", "oriel0", "type", "dummy"}) || ip({"link", "add", "oriel0", "type", "bridge"});
}

bool enterOwnNetwork() {
    ownNetwork = ::unshare(CLONE_NEWNET) == 0 && ip({"link", "set", "lo", "up"});
    return ownNetwork;
}

bool hasOwnNetwork() {
    return ownNetwork;
}

} // namespace oriel::app::test
