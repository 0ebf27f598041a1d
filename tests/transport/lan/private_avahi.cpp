/*
 * Starts a throwaway avahi-daemon with its own D-Bus daemon for tests, and reads back what
 * avahi-browse resolves. The constructor writes the bus config, the Avahi config and a start
 * script into a fresh /tmp folder, with @FOLDER@, @BUS@ and @SOCKET@ filled in. It then spawns
 * unshare to run the script in new network, mount and PID namespaces, and waits up to 30 s for the
 * script's "ready <pid>" line on a pipe. browse later uses that pid with nsenter. systemBusAddress
 * fixes one socket path per test process, so PrivateAvahi and PrivateBus use the same path, and
 * each removes it when it ends. PrivateBus runs only dbus-daemon, outside any namespace.
 */
#include "private_avahi.hpp"

#include "lan_test_support.hpp"
#include "support/temporary_home.hpp"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawnp, so the children inherit this process's environment, including the
// DBUS_SYSTEM_BUS_ADDRESS that systemBusAddress sets.
extern char** environ;

namespace oriel::transport::test {
namespace {

namespace fs = std::filesystem;

// @BUS@ becomes systemBusAddress(), so the daemon listens on the per-process socket. The default
// policy lets any user own any name and send to and receive from anyone, so the Avahi daemon and
// the tests can use the bus without further rules.
constexpr const char* busConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>@BUS@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// Binds the daemon to the namespace's av0 link, over IPv4 only, with wide-area lookup and the
// reflector off. It also publishes no host-info or workstation records of its own.
constexpr const char* avahiConfig = R"([server]
host-name=oriel-test
use-ipv4=yes
use-ipv6=no
allow-interfaces=av0
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
publish-aaaa-on-ipv4=no
[reflector]
enable-reflector=no
)";

// Runs as the first process of the new namespaces. /run is a fresh tmpfs there, so the daemon's pid
// file and socket never meet those of a daemon of the machine. The address is from the range kept for
// documentation, on a link that exists only inside the namespace.
constexpr const char* startScript = R"(set -e
mount -t tmpfs tmpfs /run
mkdir -p /run/avahi-daemon
ip link set lo up
ip link add av0 type veth peer name av1
ip link set av0 multicast on
ip link set av0 up
ip link set av1 up
ip addr add 192.0.2.10/24 dev av0
export DBUS_SYSTEM_BUS_ADDRESS=@BUS@
dbus-daemon --config-file=@FOLDER@/bus.conf --nofork --nopidfile 2>@FOLDER@/dbus.log &
i=0; until [ -S @SOCKET@ ]; do i=$((i+1)); [ $i -lt 400 ] || exit 1; sleep 0.05; done
avahi-daemon -f @FOLDER@/avahi.conf --no-drop-root --no-chroot --no-rlimits --no-proc-title 2>@FOLDER@/avahi.log &
i=0
until dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetState 2>/dev/null | grep -q 'int32 2'; do
  i=$((i+1)); [ $i -lt 400 ] || exit 1; sleep 0.05
done
read pid rest < /proc/self/stat
echo "ready $pid"
wait
)";

// mkdtemp overwrites the six X's in place, which is why the pattern is a writable std::string
// passed by data(). The folder it creates is readable only by its owner.
std::string makeFolder(const char* prefix) {
    std::string pattern = std::string(prefix) + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    return pattern;
}

// Loops on waitpid only while it is interrupted by a signal, so the child is reaped and leaves no
// zombie. Setting pid to -1 makes a second call do nothing.
void stopAndReap(pid_t& pid) {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }
}

// The process id keeps test programs running at the same time on separate buses; within one
// process, every call gives the same path.
std::string busSocketPath() {
    return "/tmp/oriel-lan-bus-" + std::to_string(::getpid());
}

std::string replacing(std::string text, std::string_view placeholder, const std::string& value) {
    // Searching resumes after the inserted value, so a value that contains the placeholder is not
    // scanned again; for example, replacing "a@X@b@X@" with "1" for "@X@" gives "a1b1".
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

std::string withFolder(const std::string& text, const std::string& folder) {
    // Calling systemBusAddress here also exports DBUS_SYSTEM_BUS_ADDRESS before any daemon is
    // spawned.
    return replacing(replacing(replacing(text, "@FOLDER@", folder), "@BUS@", systemBusAddress()), "@SOCKET@",
                     busSocketPath());
}

// Avahi's escapes: "\DDD" for a byte in decimal, "\c" for the character c.
std::string unescaped(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end is kept as an ordinary character. Three digits after a
        // backslash form one byte, so "\032" gives a space; any other escaped character stands for
        // itself, so "\." gives ".".
        if (text[i] != '\\' || i + 1 >= text.size()) {
            result += text[i];
        } else if (i + 3 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 2])) &&
                   std::isdigit(static_cast<unsigned char>(text[i + 3]))) {
            result += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 3))));
            i += 3;
        } else {
            result += text[++i];
        }
    }
    return result;
}

std::vector<std::string> split(std::string_view line, char separator) {
    // Empty parts are kept: "a;;b" gives {"a", "", "b"}, and a trailing newline gives a last empty
    // line, which parseBrowseOutput then skips.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = line.find(separator, start);
        parts.emplace_back(
            line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// The TXT field: items in double quotes separated by spaces, with backslash escapes inside.
std::vector<std::string> txtItems(std::string_view field) {
    std::vector<std::string> items;
    std::size_t i = 0;
    while (i < field.size()) {
        if (field[i] != '"') {
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        // A backslash skips the character after it, so an escaped quote does not end the item; the
        // spaces between items fall into the skip branch above.
        while (end < field.size() && field[end] != '"') {
            end += field[end] == '\\' ? 2 : 1;
        }
        items.push_back(unescaped(field.substr(i + 1, end - i - 1)));
        i = end + 1;
    }
    return items;
}

// Parses the resolved ("=") lines of `avahi-browse -rpt` output, names and TXT items unescaped.
std::vector<BrowsedService> parseBrowseOutput(const std::string& output) {
    std::vector<BrowsedService> services;
    for (const auto& line : split(output, '\n')) {
        // =;interface;protocol;name;type;domain;host;address;port;txt
        const auto fields = split(line, ';');
        // This skips the "+" lines, which list a service before it is resolved, and the blank last
        // line. Type and domain are kept as printed, and a port that is not a number becomes 0
        // through atoi.
        if (fields.size() < 10 || fields[0] != "=") {
            continue;
        }
        services.push_back({.name = unescaped(fields[3]),
                            .type = fields[4],
                            .domain = fields[5],
                            .port = std::atoi(fields[8].c_str()),
                            .txt = txtItems(fields[9])});
    }
    return services;
}

} // namespace

std::string systemBusAddress() {
    // A function-local static is initialised once, so setenv runs only on the first call, and any
    // value already in the environment is overwritten.
    static const std::string address = [] {
        const std::string value = "unix:path=" + busSocketPath();
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", value.c_str(), 1);
        return value;
    }();
    return address;
}

std::optional<std::string> PrivateAvahi::unavailableReason() {
    if (::geteuid() != 0) {
        return "making a network namespace needs root";
    }
    // Runs the cheap checks first; the last check actually creates the namespaces with a command
    // that does nothing, because root alone may not be enough.
    for (const char* tool :
         {"unshare", "nsenter", "ip", "dbus-daemon", "dbus-send", "avahi-daemon", "avahi-browse"}) {
        if (!hasCommand(tool)) {
            return std::string(tool) + " is not installed";
        }
    }
    if (runCommand({"unshare", "--net", "--mount", "--pid", "--fork", "true"}).exitStatus != 0) {
        return "this machine refuses new network namespaces";
    }
    return std::nullopt;
}

PrivateAvahi::PrivateAvahi() {
    folder_ = makeFolder("/tmp/oriel-avahi-");
    // The files must exist before the spawn, because the script reads bus.conf and avahi.conf and
    // is itself start.sh.
    testsupport::writeFile(folder_ + "/bus.conf", withFolder(busConfig, folder_));
    testsupport::writeFile(folder_ + "/avahi.conf", avahiConfig);
    testsupport::writeFile(folder_ + "/start.sh", withFolder(startScript, folder_));

    int fds[2];
    // Both pipe ends close on exec; the dup2 action gives the child a copy of the write end as its
    // standard output without that flag, so only fd 1 carries it.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    const std::string errors = folder_ + "/start.log";
    // The script's errors go to start.log, which the failure message below includes.
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string script = folder_ + "/start.sh";
    // --kill-child ends the namespace's first process with unshare, and with it every process inside.
    std::vector<const char*> argv{"unshare",      "--net", "--mount",      "--pid", "--fork",
                                  "--kill-child", "sh",    script.c_str(), nullptr};
    // posix_spawnp returns an error number instead of setting errno.
    const int spawned =
        ::posix_spawnp(&unshare_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent has already closed its write end, so the read end reports end-of-file once the
    // script and every process that holds the pipe have exited. unshare_ is set to -1 so that
    // end() kills nothing but still removes the folder.
    if (spawned != 0) {
        ::close(fds[0]);
        unshare_ = -1;
        end();
        throw std::runtime_error("cannot start unshare");
    }

    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // A poll that times out after 100 ms only re-checks the 30 s deadline. A read of 0 means the
    // script exited, for example through set -e or after its 400 tries of 0.05 s, which ends the
    // wait early.
    while (output.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{fds[0], POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) {
            continue;
        }
        char buffer[256];
        const ssize_t count = ::read(fds[0], buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fds[0]);
    // The error text joins the script's and the daemon's logs, either of which may be empty.
    if (!output.starts_with("ready ")) {
        const std::string why = testsupport::readFile(errors) + testsupport::readFile(folder_ + "/avahi.log");
        end();
        throw std::runtime_error("the private avahi-daemon did not start: " + why);
    }
    // "ready " is six characters; atoi stops at the newline after the number.
    namespaceMember_ = std::atoi(output.c_str() + 6);
}

PrivateAvahi::~PrivateAvahi() {
    end();
}

void PrivateAvahi::end() {
    // unshare ignores SIGTERM while it waits for its child.
    stopAndReap(unshare_);
    // Errors are ignored, so a folder or socket that is already gone does not throw from the
    // destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    fs::remove(busSocketPath(), ignored);
}

std::vector<BrowsedService> PrivateAvahi::browse(const std::string& type) const {
    // The exit status is ignored, so whatever resolved lines avahi-browse printed before ending
    // are parsed, and none gives an empty list. Only the network namespace is joined.
    const auto result =
        runCommand({"nsenter", "--target", std::to_string(namespaceMember_), "--net", "--", "avahi-browse",
                    "--resolve", "--parsable", "--terminate", "--no-db-lookup", type});
    return parseBrowseOutput(result.output);
}

PrivateBus::PrivateBus()
    : folder_(makeFolder("/tmp/oriel-bus-")) {
    testsupport::writeFile(folder_ + "/bus.conf", withFolder(busConfig, folder_));
    const std::string config = "--config-file=" + folder_ + "/bus.conf";
    std::vector<const char*> argv{"dbus-daemon", config.c_str(), "--nofork", "--nopidfile", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned =
        ::posix_spawnp(&daemon_, argv[0], &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        daemon_ = -1;
    }
    // A failed spawn, or a socket file that never appears within eventually's wait, ends the
    // daemon and removes the folder before throwing, because the destructor does not run for a
    // constructor that throws.
    if (daemon_ < 0 || !eventually([] { return fs::exists(busSocketPath()); })) {
        stopAndReap(daemon_);
        fs::remove_all(folder_);
        throw std::runtime_error("dbus-daemon did not start");
    }
}

PrivateBus::~PrivateBus() {
    // Also removes the bus socket, because the path is shared with every later PrivateBus or
    // PrivateAvahi of the process.
    stopAndReap(daemon_);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    fs::remove(busSocketPath(), ignored);
}

} // namespace oriel::transport::test
