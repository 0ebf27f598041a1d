#pragma once

#include "platform/timestamp.hpp"
#include "protocol/model/permission_option.hpp"

#include <string>
#include <vector>

namespace oriel::protocol {

// A question of the agent that waits for, or has received, an answer. Identity: `id`, the bridge's own.
struct PermissionRequest {
    std::string id;
    std::string sessionId;
    std::string sessionTitle;
    std::string toolCallId;
    std::string toolName;
    std::string toolKind;
    std::string title;
    std::string summary;
    std::string rawInputJSON;
    std::vector<PermissionOption> options;
    platform::Timestamp createdAt;

    // The option with which the bridge approves the request by itself: the first that allows without
    // being lasting, else the first that allows, else "allow".
    std::string approvingOptionId() const;
    // The option with which the bridge refuses the request: the first that does not allow, else
    // "reject".
    std::string refusingOptionId() const;

    bool operator==(const PermissionRequest&) const = default;
};

} // namespace oriel::protocol
