#include "protocol/model/permission_policy_level.hpp"

namespace oriel::protocol {

std::string shortTitle(PermissionPolicyLevel level) {
    // The French text is both the key of a string-table lookup and its default; the bridge ships no
    // other language, so the default is the text.
    switch (level) {
    case PermissionPolicyLevel::askEveryTime:
        return "Demander";
    case PermissionPolicyLevel::autoApproveEdits:
        return "Auto fichiers";
    case PermissionPolicyLevel::autoApproveSafe:
        return "Auto sûr";
    case PermissionPolicyLevel::allowAll:
        return "Tout autoriser";
    }
    return "Demander";
}

std::string_view acpModeId(PermissionPolicyLevel level) {
    switch (level) {
    case PermissionPolicyLevel::askEveryTime:
        return "default";
    case PermissionPolicyLevel::autoApproveEdits:
        return "accept-edits";
    case PermissionPolicyLevel::autoApproveSafe:
    case PermissionPolicyLevel::allowAll:
        return "auto";
    }
    return "default";
}

} // namespace oriel::protocol
