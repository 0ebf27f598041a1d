/*
 * Helpers that put the test process into a network namespace of its own and change its links by
 * running the ip command. enterOwnNetwork has to come first: it sets the flag that hasOwnNetwork
 * reads, and ip and addLink act on whichever namespace the process is in when they run.
 */
#include "own_network.hpp"

#include <cerrno>
#include <fcntl.h>
#include <initializer_list>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace oriel::app::test {
namespace {

// Set only by enterOwnNetwork, and true only when unshare succeeded and loopback came up.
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
    // Looks up ip on PATH; it returns an error number instead of setting errno, and nonzero means
    // no child was started.
    const int spawned = ::posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    pid_t waited = -1;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    // A child killed by a signal counts as failure, as does any nonzero exit.
    return waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool addLink() {
    // If the dummy driver is missing, a bridge is tried as a second kind of link.
    return ip({"link", "add", "oriel0", "type", "dummy"}) || ip({"link", "add", "oriel0", "type", "bridge"});
}

bool enterOwnNetwork() {
    // Kept to come back: a namespace whose loopback stays down would fail every loopback test.
    const int original = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (original < 0) {
        return false;
    }
    // Fails without the privilege to unshare, leaving the flag false and the process where it was.
    if (::unshare(CLONE_NEWNET) == 0) {
        ownNetwork = ip({"link", "set", "lo", "up"});
        if (!ownNetwork) {
            ::setns(original, CLONE_NEWNET);
        }
    }
    ::close(original);
    return ownNetwork;
}

bool hasOwnNetwork() {
    return ownNetwork;
}

} // namespace oriel::app::test
