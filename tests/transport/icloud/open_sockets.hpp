#pragma once

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <vector>

namespace oriel::transport::test {

struct ConnectedSocket {
    int descriptor = -1;
    std::uint16_t localPort = 0;
    std::uint16_t peerPort = 0;

    // Whether a program that this process starts would not inherit it.
    bool closeOnExec() const {
        const int flags = ::fcntl(descriptor, F_GETFD);
        return flags >= 0 && (flags & FD_CLOEXEC) != 0;
    }
};

namespace detail {

inline std::optional<std::uint16_t> portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return std::nullopt;
}

} // namespace detail

// The connected TCP sockets that this process holds open now.
inline std::vector<ConnectedSocket> connectedSockets() {
    std::vector<ConnectedSocket> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        int descriptor = -1;
        try {
            descriptor = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        struct stat info {};
        if (::fstat(descriptor, &info) != 0 || !S_ISSOCK(info.st_mode)) {
            continue;
        }
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            ::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
            continue;
        }
        const auto localPort = detail::portOf(local);
        const auto peerPort = detail::portOf(peer);
        if (localPort && peerPort) {
            found.push_back({descriptor, *localPort, *peerPort});
        }
    }
    return found;
}

} // namespace oriel::transport::test
