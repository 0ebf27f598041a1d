/*
 * Picks the option ids the bridge uses to answer a permission request by itself, by looking for
 * words in each option's kind or id.
 */
#include "protocol/model/permission_request.hpp"

#include "platform/unicode_text.hpp"

#include <algorithm>

namespace oriel::protocol {

bool PermissionOption::matches(std::string_view lowerCaseWord) const {
    // Both strings are lower-cased on each call, but the word is searched as given, so it must
    // already be lower case. A kind of "Allow_Always" matches both "allow" and "always".
    return platform::lowercased(kind).find(lowerCaseWord) != std::string::npos ||
           platform::lowercased(optionId).find(lowerCaseWord) != std::string::npos;
}

std::string PermissionRequest::approvingOptionId() const {
    // The first pass skips lasting options: with "allow_always" listed before "allow_once",
    // "allow_once" is chosen.
    const auto once = std::find_if(options.begin(), options.end(), [](const PermissionOption& option) {
        return option.isAllowOption() && !option.isAlwaysOption();
    });
    if (once != options.end()) {
        return once->optionId;
    }
    const auto any = std::find_if(options.begin(), options.end(),
                                  [](const PermissionOption& option) { return option.isAllowOption(); });
    // An empty option list also ends here, with the literal "allow".
    return any != options.end() ? any->optionId : "allow";
}

std::string PermissionRequest::refusingOptionId() const {
    // Any option whose kind and id both lack "allow" counts as a refusal, whether its kind is
    // "reject_once" or anything else.
    const auto refusal = std::find_if(options.begin(), options.end(),
                                      [](const PermissionOption& option) { return !option.isAllowOption(); });
    return refusal != options.end() ? refusal->optionId : "reject";
}

} // namespace oriel::protocol
