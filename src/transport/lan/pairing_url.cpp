#include "platform/percent_encoding.hpp"
#include "platform/unicode_text.hpp"
#include "protocol/companion_constants.hpp"
#include "transport/lan/network_helper.hpp"

namespace oriel::transport {
namespace {

// Every byte outside the unreserved set is escaped, so that "&", "=", "+", "#" and the like in a name
// or a token can never change how the query reads.
void appendQueryItem(std::string& url, std::string_view name, std::string_view value) {
    url += name;
    url += '=';
    url += platform::percentEncoded(value);
}

} // namespace

std::string NetworkHelper::pairingURL(std::string_view hostName, const std::optional<std::string>& lanAddress,
                                      std::uint16_t port, std::string_view token) {
    const bool hasLan = lanAddress && !lanAddress->empty();
    if (!platform::isValidUtf8(hostName) || !platform::isValidUtf8(token) ||
        (hasLan && !platform::isValidUtf8(*lanAddress))) {
        return {};
    }
    std::string url(protocol::CompanionConstants::urlScheme);
    url += "://pair?";
    appendQueryItem(url, "name", hostName);
    url += '&';
    appendQueryItem(url, "port", std::to_string(port));
    url += '&';
    appendQueryItem(url, "token", token);
    if (hasLan) {
        url += '&';
        appendQueryItem(url, "lan", *lanAddress);
    }
    return url;
}

} // namespace oriel::transport
