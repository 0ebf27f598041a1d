/*
 * Decides for each policy level whether the bridge answers a permission request by itself, and
 * writes the timeline note for those approvals.
 */
#include "hub/auto_approval.hpp"

#include "platform/unicode_text.hpp"

#include <algorithm>

namespace oriel::hub {

using protocol::PermissionPolicyLevel;

namespace {

bool isOneOf(const std::string& kind, std::initializer_list<std::string_view> kinds) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

} // namespace

bool shouldAutoApprove(const protocol::PermissionRequest& request, PermissionPolicyLevel level) {
    switch (level) {
    case PermissionPolicyLevel::askEveryTime:
        return false;
    case PermissionPolicyLevel::autoApproveEdits:
        // Only these four kinds are approved, compared lower-cased; any other kind, including an
        // empty one, waits for the user.
        return isOneOf(platform::lowercased(request.toolKind), {"read", "edit", "write", "search"});
    case PermissionPolicyLevel::autoApproveSafe: {
        if (platform::lowercased(request.toolKind) == "delete") {
            return false;
        }
        // The three fields are searched as one lower-cased text, so a risky pattern in any of them
        // blocks approval.
        const auto text =
            platform::lowercased(request.summary + " " + request.title + " " + request.rawInputJSON);
        return std::none_of(
            riskyCommandPatterns.begin(), riskyCommandPatterns.end(),
            [&text](std::string_view pattern) { return text.find(pattern) != std::string::npos; });
    }
    case PermissionPolicyLevel::allowAll:
        return true;
    }
    // Reached only by a value outside the enumerators, which is treated like asking every time.
    return false;
}

std::string autoApprovalNoteText(const std::string& levelShortTitle, const std::string& title) {
    return "Auto-approuvé (" + levelShortTitle + ") : " + title;
}

} // namespace oriel::hub
