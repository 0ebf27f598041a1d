#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace oriel::transport::test {

// One resolved service as `avahi-browse --parsable --resolve` lists it.
struct BrowsedService {
    std::string name;
    std::string type;
    std::string domain;
    int port = 0;
    std::vector<std::string> txt; // "key=value" items, in any order
};

// The address of the system bus for this test program: libdbus reads DBUS_SYSTEM_BUS_ADDRESS once per
// process, so every private bus of the program listens on this one path, one bus at a time. Sets the
// variable on the first call.
std::string systemBusAddress();

// An avahi-daemon on a private D-Bus bus (at systemBusAddress()) inside a network, mount and PID namespace of
// its own, limited to a veth interface of that namespace (IPv4 only), so that no multicast packet leaves it.
// The bus's socket is a file, which this process reaches from outside the namespace. Everything in the
// namespace ends with the object.
class PrivateAvahi {
public:
    // Why no such daemon can be started on this machine, or nothing when it can.
    static std::optional<std::string> unavailableReason();

    // Starts the namespace, the bus and the daemon, and returns once the daemon runs; throws
    // std::runtime_error when they do not come up.
    PrivateAvahi();
    ~PrivateAvahi();
    PrivateAvahi(const PrivateAvahi&) = delete;
    PrivateAvahi& operator=(const PrivateAvahi&) = delete;

    // The services of `type` that avahi-browse, run inside the namespace, resolves.
    std::vector<BrowsedService> browse(const std::string& type) const;

private:
    void end();

    std::string folder_;
    pid_t unshare_ = -1;
    pid_t namespaceMember_ = -1; // a process in the namespace, for nsenter
};

// A D-Bus bus of the test's own (at systemBusAddress()), with no Avahi daemon on it; ends with the object.
class PrivateBus {
public:
    // Throws std::runtime_error when dbus-daemon does not come up.
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

private:
    std::string folder_;
    pid_t daemon_ = -1;
};

} // namespace oriel::transport::test
