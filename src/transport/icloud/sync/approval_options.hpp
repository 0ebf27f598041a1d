#pragma once

#include "protocol/model/permission_option.hpp"

#include <string>
#include <vector>

namespace oriel::transport {

// The answers that an approval record offers the companion: the option that approves the request and
// the one that refuses it.
struct ApprovalOptionIds {
    std::string allow;
    std::string deny;

    bool operator==(const ApprovalOptionIds&) const = default;
};

// Allow: the first allowing option that is not an "always" one, else the first allowing one, else
// "allow". Deny: the first option that does not allow, else "reject".
ApprovalOptionIds approvalOptionIds(const std::vector<protocol::PermissionOption>& options);

} // namespace oriel::transport
