#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace oriel::transport {

// The PRETTY_HOSTNAME of the text of /etc/machine-info (an environment-style file: NAME=value, the
// value possibly in single or double quotes, with backslash escapes inside double quotes); nothing
// when it is absent or empty.
std::optional<std::string> prettyHostName(std::string_view machineInfo);

} // namespace oriel::transport
