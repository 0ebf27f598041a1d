#include "transport/icloud/webservices/local_peer_owner.hpp"

#include "platform/read_file.hpp"
#include "platform/text_columns.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace oriel::transport {
namespace {

using boost::asio::ip::address_v6;
using boost::asio::ip::tcp;

// TIME_WAIT: what is left of a closed socket, which no longer has an owner (the table shows uid 0).
constexpr std::string_view timeWaitState = "06";

struct Endpoint {
    address_v6::bytes_type address{};
    std::uint16_t port = 0;

    bool operator==(const Endpoint&) const = default;
};

// Both families in one form: an IPv4 address as IPv4-mapped IPv6.
Endpoint canonical(const tcp::endpoint& endpoint) {
    const auto address = endpoint.address();
    const auto v6 = address.is_v4()
                        ? boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4())
                        : address.to_v6();
    return {v6.to_bytes(), endpoint.port()};
}

// "0100007F:1F90" (tcp) or 32 hexadecimal digits and a port (tcp6). The kernel prints each 32-bit word
// of the address as a number in this machine's byte order, so the word's bytes in memory are the
// address's bytes in network order.
std::optional<Endpoint> parseEndpoint(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || (colon != 8 && colon != 32)) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    const std::size_t words = colon / 8;
    for (std::size_t word = 0; word < words; ++word) {
        const auto value = platform::parseNumber<std::uint32_t>(text.substr(word * 8, 8), 16);
        if (!value) {
            return std::nullopt;
        }
        std::memcpy(bytes.data() + (16 - 4 * words) + 4 * word, &*value, 4);
    }
    if (words == 1) {
        bytes[10] = 0xff;
        bytes[11] = 0xff;
    }
    const auto port = platform::parseNumber<std::uint16_t>(text.substr(colon + 1), 16);
    if (!port) {
        return std::nullopt;
    }
    Endpoint endpoint;
    std::memcpy(endpoint.address.data(), bytes.data(), bytes.size());
    endpoint.port = *port;
    return endpoint;
}

} // namespace

std::optional<uid_t> peerOwnerInTable(std::string_view table, const tcp::endpoint& local,
                                      const tcp::endpoint& peer) {
    const Endpoint ours = canonical(local);
    const Endpoint theirs = canonical(peer);
    while (!table.empty()) {
        const auto newline = table.find('\n');
        const std::string_view line = table.substr(0, newline);
        table = newline == std::string_view::npos ? std::string_view{} : table.substr(newline + 1);
        // sl, local address, remote address, state, queues, timer, retransmits, uid, ...
        const auto columns = platform::fields(line);
        if (columns.size() < 8 || columns[3] == timeWaitState) {
            continue;
        }
        const auto own = parseEndpoint(columns[1]);
        const auto remote = parseEndpoint(columns[2]);
        if (!own || !remote || *own != theirs || *remote != ours) {
            continue;
        }
        return platform::parseNumber<uid_t>(columns[7]);
    }
    return std::nullopt;
}

std::optional<uid_t> localPeerOwner(const tcp::endpoint& local, const tcp::endpoint& peer) {
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        if (const auto table = platform::readRegularFile(path)) {
            if (const auto owner = peerOwnerInTable(*table, local, peer)) {
                return owner;
            }
        }
    }
    return std::nullopt;
}

} // namespace oriel::transport
