#pragma once

#include "protocol/model/permission_policy_level.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace oriel::protocol {

// Facts about the computer, at the head of every snapshot.
struct HostStatus {
    std::string hostName;
    std::string engineVersion;
    std::string tier;
    std::optional<std::string> lanHost;
    std::optional<std::string> tailscaleHost;
    std::uint16_t port = 0;
    std::string workspacesRoot;
    bool agyInstalled = false;
    PermissionPolicyLevel defaultPermissionLevel = PermissionPolicyLevel::askEveryTime;

    bool operator==(const HostStatus&) const = default;
};

} // namespace oriel::protocol
