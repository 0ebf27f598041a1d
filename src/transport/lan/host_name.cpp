/*
 * Finds the computer's display name: the PRETTY_HOSTNAME line of /etc/machine-info when it yields
 * a non-empty, valid UTF-8 value, else the network host name from gethostname, made valid UTF-8.
 */
#include "transport/lan/host_name.hpp"

#include "platform/read_file.hpp"
#include "platform/unicode_text.hpp"
#include "transport/lan/network_helper.hpp"

#include <climits>
#include <unistd.h>

namespace oriel::transport {
namespace {

// Single quotes are taken literally; inside double quotes a backslash keeps the next character, so
// "a\"b" gives a"b, and a trailing lone backslash stays.
std::string unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        std::string text;
        value = value.substr(1, value.size() - 2);
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                ++i;
            }
            text += value[i];
        }
        return text;
    }
    return std::string(value);
}

} // namespace

std::optional<std::string> prettyHostName(std::string_view machineInfo) {
    constexpr std::string_view key = "PRETTY_HOSTNAME=";
    std::optional<std::string> name;
    while (!machineInfo.empty()) {
        // With no newline left, find gives npos and the minimum clamps it, so a last line without
        // a newline is still read.
        const auto end = std::min(machineInfo.find('\n'), machineInfo.size());
        auto line = machineInfo.substr(0, end);
        machineInfo.remove_prefix(std::min(end + 1, machineInfo.size()));
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.starts_with(key)) {
            name = unquoted(line.substr(key.size())); // a later assignment wins, as in a shell
        }
    }
    // A quoted empty value, as in PRETTY_HOSTNAME="", also gives nothing.
    if (!name || name->empty()) {
        return std::nullopt;
    }
    return name;
}

std::string NetworkHelper::localHostName() {
    const std::string machineInfo = platform::readRegularFile("/etc/machine-info").value_or("");
    if (auto pretty = prettyHostName(machineInfo); pretty && platform::isValidUtf8(*pretty)) {
        return *pretty;
    }
    char host[HOST_NAME_MAX + 1] = {};
    // One byte is held back so the buffer stays zero-terminated even when the name is cut; a
    // failure gives the empty text.
    if (::gethostname(host, sizeof host - 1) != 0) {
        return {};
    }
    return platform::makeValidUtf8(host);
}

} // namespace oriel::transport
