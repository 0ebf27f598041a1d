/*
 * Splits an https address into host, port and request target, builds the Host header back from
 * those parts, and reads one parameter from a query string. parseHttpsUrl rejects any address it
 * cannot take whole rather than repairing it, so a partial result never reaches a request.
 */
#include "transport/icloud/webservices/https_url.hpp"

#include "platform/percent_encoding.hpp"

#include <algorithm>
#include <charconv>

namespace oriel::transport {

std::string HttpsUrl::hostHeader() const {
    // An IPv6 address is bracketed. Built by appending: GCC 12 warns wrongly on "x" + text.
    std::string value;
    // A host can only contain a colon when it is an IPv6 literal, since the unbracketed form stops
    // the host at the first colon. So host "::1" on port 8443 gives "[::1]:8443", and "a.org" on
    // port 443 gives "a.org".
    if (host.find(':') == std::string::npos) {
        value = host;
    } else {
        value.append(1, '[').append(host).append(1, ']');
    }
    if (port != 443) {
        value.append(1, ':').append(std::to_string(port));
    }
    return value;
}

std::optional<HttpsUrl> parseHttpsUrl(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    if (text.size() < scheme.size() ||
        !std::equal(scheme.begin(), scheme.end(), text.begin(),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); })) {
        return std::nullopt;
    }
    // Checked on the whole text before splitting: any byte up to space, DEL, or a '#' rejects the
    // address.
    if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; }) ||
        text.find('#') != std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(scheme.size());
    // The authority ends at the first '/' or '?'. For example, "a.org?x=1" gives authority "a.org"
    // and rest "?x=1"; with neither present, rest is empty.
    const auto authorityEnd = std::min(text.find('/'), text.find('?'));
    const std::string_view authority = text.substr(0, authorityEnd);
    std::string_view rest =
        authorityEnd == std::string_view::npos ? std::string_view{} : text.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos) {
        return std::nullopt;
    }
    HttpsUrl url;
    std::string_view portText;
    // In the bracketed form, the host is what lies between the brackets, and only ":port" may
    // follow the closing bracket.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        url.host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            portText = after.substr(1);
        }
    } else {
        const auto colon = authority.find(':');
        url.host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
        }
    }
    if (url.host.empty()) {
        return std::nullopt;
    }
    // "host:" yields an empty port text, which from_chars rejects. The whole text must be
    // consumed, so "443x" fails, and so do 0 and anything above 65535.
    if (!portText.empty() || authority.ends_with(':')) {
        unsigned port = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        if (error != std::errc{} || end != portText.data() + portText.size() || port == 0 || port > 65535) {
            return std::nullopt;
        }
        url.port = static_cast<std::uint16_t>(port);
    }
    // An empty rest or a bare query gets a leading "/", so "?x=1" becomes "/?x=1".
    if (rest.empty() || rest.front() == '?') {
        url.target.assign(1, '/');
    }
    url.target.append(rest);
    return url;
}

// Pairs are split on '&' and names are compared undecoded; the first match wins. A pair with no
// '=' gives an empty value, which is still passed through percentDecoded.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        const auto equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            return platform::percentDecoded(equals == std::string_view::npos ? std::string_view{}
                                                                             : pair.substr(equals + 1));
        }
        if (end == std::string_view::npos) {
            break;
        }
        query.remove_prefix(end + 1);
    }
    return std::nullopt;
}

} // namespace oriel::transport
