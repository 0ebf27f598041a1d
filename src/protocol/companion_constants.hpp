#pragma once

#include <cstdint>
#include <string_view>

namespace oriel::protocol::CompanionConstants {

// The mDNS service type of the local-network listener.
inline constexpr std::string_view serviceType = "_tidewell._tcp";
// The TCP port that new pairing settings get.
inline constexpr std::uint16_t defaultPort = 8787;
// The scheme of the pairing link; the desktop sidecar bears the same name.
inline constexpr std::string_view urlScheme = "tidewell";

} // namespace oriel::protocol::CompanionConstants
