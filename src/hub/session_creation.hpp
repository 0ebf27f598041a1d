#pragma once

#include "protocol/model/config_option.hpp"
#include "protocol/model/permission_policy_level.hpp"
#include "protocol/model/session_state.hpp"

#include <optional>
#include <string>
#include <vector>

// New sessions the companion asks for: agent sessions in a folder of the computer, and cloud sessions.
namespace oriel::hub {

// The level a new session starts at for the mode the companion chose; the default level for any other.
protocol::PermissionPolicyLevel permissionLevelForMode(const std::optional<std::string>& modeId,
                                                       protocol::PermissionPolicyLevel defaultLevel);

// A session the agent created in `cwd` (already expanded).
protocol::SessionState makeCreatedSession(std::string id, std::string cwd,
                                          std::vector<protocol::ConfigOption> configOptions,
                                          protocol::PermissionPolicyLevel level);

// A cloud session: "cloud-" and a new lower-case UUID, titled after its trimmed folder or project.
protocol::SessionState makeCloudSession(const std::string& cwd, protocol::PermissionPolicyLevel level);

} // namespace oriel::hub
