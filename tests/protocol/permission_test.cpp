/*
 * Tests how permission options are classified and chosen. It covers whether an option allows and
 * whether it is an always option, which option id a request uses to approve or to refuse, and the
 * titles, mode ids and raw names of each PermissionPolicyLevel. The cases pin down that the kind
 * is consulted before the option id, that letter case is ignored, and that the display name never
 * counts.
 */
#include "protocol/model/permission_policy_level.hpp"
#include "protocol/model/permission_request.hpp"

#include <gtest/gtest.h>

namespace oriel::protocol {
namespace {

// Only the id and options are filled in, which is all the choice tests below vary.
PermissionRequest requestWith(std::vector<PermissionOption> options) {
    PermissionRequest request;
    request.id = "R";
    request.options = std::move(options);
    return request;
}

TEST(PermissionOption, MatchesKindThenIdIgnoringCaseAndName) {
    struct Case {
        PermissionOption option;
        bool allow;
        bool always;
    };
    // The cases expect matches inside longer words and without regard to case. "disallow" still
    // counts as allowing, and an id of "ALLOW" with an empty kind allows. A name such as "Allow
    // always" is ignored, while the id "ALWAYS-ok" makes the option an always one when its kind
    // "ÉTÉ" says nothing.
    const Case cases[] = {
        {{"allow", "Allow", "allow_once"}, true, false},
        {{"x", "Always", "allow_always"}, true, true},
        {{"ALLOW", "", ""}, true, false},
        {{"x", "", "disallow"}, true, false},
        {{"x", "Allow", "reject_once"}, false, false},
        {{"opt", "Allow always", "permission"}, false, false},
        {{"ALWAYS-ok", "", "ÉTÉ"}, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.option.isAllowOption(), c.allow) << c.option.optionId << "/" << c.option.kind;
        EXPECT_EQ(c.option.isAlwaysOption(), c.always) << c.option.optionId << "/" << c.option.kind;
    }
}

TEST(PermissionRequest, ApprovingOption) {
    const PermissionOption reject{"no", "Reject", "reject_once"};
    const PermissionOption always{"yes-always", "Always", "allow_always"};
    const PermissionOption once{"yes", "Once", "allow_once"};
    struct Case {
        std::vector<PermissionOption> options;
        const char* expected;
    };
    // A once-allowing option wins over an always-allowing one wherever it stands in the list. An
    // always option is used when it is the only allowing one. The literal "allow" is returned when
    // no option allows, including an option named Allow whose kind and id say nothing.
    const Case cases[] = {
        {{}, "allow"},
        {{reject}, "allow"},
        {{reject, always, once}, "yes"},
        {{always}, "yes-always"},
        {{always, {"proceed", "Allow", "allow_once"}}, "proceed"},
        {{{"x", "Allow", "other"}}, "allow"},
        {{once, always, reject}, "yes"},
        // The option id counts when the kind says nothing.
        {{{"ALLOW-it", "Go", "other"}, {"stop", "Stop", "other"}}, "ALLOW-it"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(requestWith(c.options).approvingOptionId(), c.expected);
    }
}

TEST(PermissionRequest, RefusingOption) {
    struct Case {
        const char* name;
        std::vector<PermissionOption> options;
        const char* expected;
    };
    // The expected refusal is the first option, in list order, that does not allow, or the literal
    // "reject" when there are no options or every one allows. "stop" is chosen only because its id
    // does not allow, while "ALLOW-it" does.
    const Case cases[] = {
        {"once before always",
         {{"a1", "Allow", "allow_once"}, {"a2", "Always", "allow_always"}, {"r1", "Reject", "reject_once"}},
         "r1"},
        {"only allowing", {{"a2", "Always", "allow_always"}, {"a1", "Allow", "allow_once"}}, "reject"},
        {"always then refusal", {{"keep", "Always", "allow_always"}, {"no", "No", "reject_once"}}, "no"},
        {"no options", {}, "reject"},
        {"only refusals", {{"no", "No", "reject_once"}, {"never", "Never", "reject_always"}}, "no"},
        // The option id counts when the kind says nothing.
        {"by option id", {{"ALLOW-it", "Go", "other"}, {"stop", "Stop", "other"}}, "stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(requestWith(c.options).refusingOptionId(), c.expected);
    }
}

// autoApproveSafe and allowAll share the ACP mode id "auto". fromRawValue needs the exact case of
// the name and gives a false result for "AskEveryTime", while rawValue returns the name unchanged.
TEST(PermissionPolicyLevel, TitlesModeIdsAndRawValues) {
    EXPECT_EQ(shortTitle(PermissionPolicyLevel::askEveryTime), "Demander");
    EXPECT_EQ(shortTitle(PermissionPolicyLevel::autoApproveEdits), "Auto fichiers");
    EXPECT_EQ(shortTitle(PermissionPolicyLevel::autoApproveSafe), "Auto s\xC3\xBBr");
    EXPECT_EQ(shortTitle(PermissionPolicyLevel::allowAll), "Tout autoriser");
    EXPECT_EQ(acpModeId(PermissionPolicyLevel::askEveryTime), "default");
    EXPECT_EQ(acpModeId(PermissionPolicyLevel::autoApproveEdits), "accept-edits");
    EXPECT_EQ(acpModeId(PermissionPolicyLevel::autoApproveSafe), "auto");
    EXPECT_EQ(acpModeId(PermissionPolicyLevel::allowAll), "auto");
    EXPECT_EQ(fromRawValue<PermissionPolicyLevel>("autoApproveSafe"), PermissionPolicyLevel::autoApproveSafe);
    EXPECT_FALSE(fromRawValue<PermissionPolicyLevel>("AskEveryTime"));
    EXPECT_EQ(rawValue(PermissionPolicyLevel::allowAll), "allowAll");
}

} // namespace
} // namespace oriel::protocol
