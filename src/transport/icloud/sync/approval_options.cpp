/*
 * Picks the allow and deny ids an approval record offers, through separate first-match scans over
 * the options in list order, keeping "allow" and "reject" when no option matches.
 */
#include "transport/icloud/sync/approval_options.hpp"

#include <algorithm>

namespace oriel::transport {

ApprovalOptionIds approvalOptionIds(const std::vector<protocol::PermissionOption>& options) {
    ApprovalOptionIds ids{"allow", "reject"};
    const auto once = std::find_if(options.begin(), options.end(), [](const auto& option) {
        return option.isAllowOption() && !option.isAlwaysOption();
    });
    const auto anyAllow = std::find_if(options.begin(), options.end(),
                                       [](const auto& option) { return option.isAllowOption(); });
    // With an always-allow option "a" listed before an allow option "b", allow becomes "b"; with
    // only "a", it becomes "a".
    if (once != options.end()) {
        ids.allow = once->optionId;
    } else if (anyAllow != options.end()) {
        ids.allow = anyAllow->optionId;
    }
    const auto refusal = std::find_if(options.begin(), options.end(),
                                      [](const auto& option) { return !option.isAllowOption(); });
    if (refusal != options.end()) {
        ids.deny = refusal->optionId;
    }
    return ids;
}

} // namespace oriel::transport
