#pragma once

#include "protocol/model/enum_names.hpp"

#include <string>
#include <string_view>

namespace oriel::protocol {

// How much the bridge answers the agent's permission requests by itself.
enum class PermissionPolicyLevel { askEveryTime, autoApproveEdits, autoApproveSafe, allowAll };

template <>
struct EnumNames<PermissionPolicyLevel> {
    static constexpr std::array<std::string_view, 4> names{"askEveryTime", "autoApproveEdits",
                                                           "autoApproveSafe", "allowAll"};
};

// The level's short title for timeline notes ("Demander", "Auto fichiers", "Auto sûr", "Tout autoriser").
std::string shortTitle(PermissionPolicyLevel level);

// The agent mode id that the level puts a session in; two levels share "auto".
std::string_view acpModeId(PermissionPolicyLevel level);

} // namespace oriel::protocol
