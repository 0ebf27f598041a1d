/*
 * Drives shouldAutoApprove through a table across the four permission levels and checks the note
 * for an automatic approval. Each ApprovalCase builds a request with permissionRequest, sets its
 * summary and raw input, and names its own test. The rows show that ask approves nothing and that
 * edits approves an edit or search kind matched whole in any case but refuses execute and delete.
 * Safe refuses deletions and searches summary, title and raw input, lower-cased, for risky
 * commands; allow all approves a deletion.
 */
#include "hub/auto_approval.hpp"
#include "hub_state_fixture.hpp"

#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

using protocol::PermissionPolicyLevel;

struct ApprovalCase {
    std::string name;
    PermissionPolicyLevel level;
    std::string toolKind;
    std::string summary;
    std::string title;
    std::string rawInput;
    bool approved;
};

class AutoApprovalTest : public ::testing::TestWithParam<ApprovalCase> {};

TEST_P(AutoApprovalTest, TheLevelDecides) {
    const auto& row = GetParam();
    auto request = permissionRequest("r", row.title, row.toolKind);
    request.summary = row.summary;
    request.rawInputJSON = row.rawInput;
    EXPECT_EQ(shouldAutoApprove(request, row.level), row.approved);
}

// Short aliases keep the table rows on one line each.
constexpr auto ask = PermissionPolicyLevel::askEveryTime;
constexpr auto edits = PermissionPolicyLevel::autoApproveEdits;
constexpr auto safe = PermissionPolicyLevel::autoApproveSafe;
constexpr auto all = PermissionPolicyLevel::allowAll;

// gtest requires case names to be unique and made of letters, digits or underscores. The rows show
// that summary and title are joined with a space before searching, so "rm -r" with "build"
// matches, while "rm -rx" does not.
INSTANTIATE_TEST_SUITE_P(
    Levels, AutoApprovalTest,
    ::testing::Values(
        ApprovalCase{"AskNeverApprovesAReadOrAnEdit", ask, "read", "", "Read", "", false},
        ApprovalCase{"AskNeverApprovesAnything", ask, "edit", "ls", "Edit", "{}", false},
        ApprovalCase{"EditsApproveAnEditInAnyCase", edits, "EdIt", "rm -rf /", "Edit", "", true},
        ApprovalCase{"EditsApproveReadWriteSearch", edits, "search", "", "Search", "", true},
        ApprovalCase{"EditsNeedTheWholeKind", edits, "edit_file", "", "Edit", "", false},
        ApprovalCase{"EditsRefuseExecute", edits, "execute", "ls", "Run", "", false},
        ApprovalCase{"EditsRefuseDelete", edits, "delete", "", "Delete", "", false},
        ApprovalCase{"SafeRefusesADeletionWhateverItsText", safe, "DELETE", "notes.txt", "Delete", "{}",
                     false},
        ApprovalCase{"SafeApprovesAPlainCommand", safe, "execute", "ls -la", "Run ls",
                     "{\"command\":\"ls -la\"}", true},
        ApprovalCase{"SafeRefusesSudoInTheRawInput", safe, "execute", "", "Run", "{\"command\":\"sudo apt\"}",
                     false},
        ApprovalCase{"SafeLowerCasesBeforeSearching", safe, "execute", "RM -RF build", "Run", "", false},
        ApprovalCase{"SafeFindsAPatternInsideLongerOptions", safe, "execute", "",
                     "git push --force-with-lease", "", false},
        ApprovalCase{"TheJoiningSpaceCompletesAPattern", safe, "execute", "rm -r", "build", "", false},
        ApprovalCase{"APatternPrefixFollowedByAnotherLetterIsNotOne", safe, "execute", "rm -rx", "build", "",
                     true},
        ApprovalCase{"TheToolNameIsNotSearched", safe, "other", "", "Run", "", true},
        ApprovalCase{"AllApprovesADeletion", all, "delete", "rm -rf /", "Delete", "", true}),
    [](const auto& info) { return info.param.name; });

TEST(AutoApprovalNoteTest, NamesTheLevelAndTheRequest) {
    // The level's label goes in parentheses, and the request title follows the colon.
    EXPECT_EQ(autoApprovalNoteText("Auto sûr", "Run tests"), "Auto-approuvé (Auto sûr) : Run tests");
}

} // namespace
} // namespace oriel::hub::testing
