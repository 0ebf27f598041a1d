#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace oriel::transport {

// An absolute https address split for a request.
struct HttpsUrl {
    std::string host; // a name, an IPv4 address, or an IPv6 address without brackets
    std::uint16_t port = 443;
    std::string target; // path and query, "/" at least

    // The Host header's value.
    std::string hostHeader() const;
};

// Reads "https://host[:port][/path][?query]". Anything else (another scheme, user information, a
// fragment, spaces or control characters, an empty host, a bad port) gives nothing.
std::optional<HttpsUrl> parseHttpsUrl(std::string_view text);

// The value of the first `name=value` pair of a query (the part after "?"), decoded.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name);

} // namespace oriel::transport
