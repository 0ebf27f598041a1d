#pragma once

#include "protocol/model/permission_policy_level.hpp"
#include "protocol/model/permission_request.hpp"

#include <array>
#include <string>
#include <string_view>

namespace oriel::hub {

// Substrings that make a request risky under the safe level, matched in the lower-cased text of the
// request's summary, title and raw input.
inline constexpr std::array<std::string_view, 18> riskyCommandPatterns{
    "rm -rf",           "rm -fr",      "rm -r ",           "sudo ",        "mkfs",       "dd if=",
    "git push --force", "git push -f", "git reset --hard", "git clean -f", "drop table", "drop database",
    "truncate table",   "chmod 777",   "shutdown",         "reboot",       "killall",    "diskutil erase"};

// Whether the level lets the bridge answer the request by itself.
bool shouldAutoApprove(const protocol::PermissionRequest& request, protocol::PermissionPolicyLevel level);

// An approval the hub makes without the companion: the agent gets the option, the timeline a note.
struct AutoApproval {
    std::string requestId;
    std::string optionId;
    std::string sessionId;
    std::string title;
    std::string levelShortTitle;

    bool operator==(const AutoApproval&) const = default;
};

// "Auto-approuvé (<level>) : <title>"
std::string autoApprovalNoteText(const std::string& levelShortTitle, const std::string& title);

} // namespace oriel::hub
