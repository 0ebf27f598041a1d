/*
 * Checks the plain functions that set up a new session: the starting permission level a mode
 * string selects, and the first state of a session created in a local folder or in the cloud.
 */
#include "hub/session_creation.hpp"

#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

using protocol::PermissionPolicyLevel;

TEST(SessionCreationTest, TheModeChoosesTheStartingLevel) {
    const auto fallback = PermissionPolicyLevel::allowAll;
    EXPECT_EQ(permissionLevelForMode("default", fallback), PermissionPolicyLevel::askEveryTime);
    EXPECT_EQ(permissionLevelForMode("accept-edits", fallback), PermissionPolicyLevel::autoApproveEdits);
    EXPECT_EQ(permissionLevelForMode("auto", fallback), PermissionPolicyLevel::autoApproveSafe);
    // The match is exact, so a different case falls back just like an absent mode.
    EXPECT_EQ(permissionLevelForMode("Auto", fallback), fallback);
    EXPECT_EQ(permissionLevelForMode(std::nullopt, fallback), fallback);
}

TEST(SessionCreationTest, ACreatedSessionStartsFreshAndNamedAfterItsFolder) {
    // The workspace name is the folder's last path component. The root has none, so it keeps "/"
    // as its name.
    const auto session = makeCreatedSession("s1", "/home/u/proj", {}, PermissionPolicyLevel::autoApproveSafe);
    EXPECT_EQ(session.title, "Nouvelle conversation");
    EXPECT_EQ(session.workspaceName, "proj");
    EXPECT_EQ(session.usage, (protocol::ContextUsage{0, 1048576}));
    EXPECT_EQ(session.source, protocol::SessionSource::companion);
    EXPECT_TRUE(session.historyLoaded);
    EXPECT_EQ(session.status, protocol::SessionRunStatus::idle);
    EXPECT_EQ(makeCreatedSession("s2", "/", {}, PermissionPolicyLevel::askEveryTime).workspaceName, "/");
}

TEST(SessionCreationTest, ACloudSessionIsNamedAfterItsTrimmedProject) {
    struct Case {
        std::string cwd;
        std::string storedCwd;
        std::string label;
    };
    // The cwd is trimmed of whitespace before it is stored. An empty result or "/" gets the
    // fallback label, yet "/" is still stored as the cwd.
    const Case cases[] = {
        {"", "", "Antigravity Cloud"},
        {" \n ", "", "Antigravity Cloud"},
        {"/", "/", "Antigravity Cloud"},
        {"  my-project \n", "my-project", "my-project"},
        {"/home/u/app", "/home/u/app", "/home/u/app"},
    };
    for (const auto& c : cases) {
        const auto session = makeCloudSession(c.cwd, PermissionPolicyLevel::autoApproveEdits);
        EXPECT_EQ(session.cwd, c.storedCwd);
        EXPECT_EQ(session.title, "Cloud · " + c.label);
        EXPECT_EQ(session.workspaceName, c.label);
        EXPECT_EQ(session.source, protocol::SessionSource::cloud);
        EXPECT_EQ(session.permissionLevel, PermissionPolicyLevel::autoApproveEdits);
        // Each id is "cloud-" followed by 36 more characters, none of them an upper-case A to F.
        ASSERT_EQ(session.id.size(), 42u);
        EXPECT_TRUE(session.id.starts_with("cloud-"));
        EXPECT_EQ(session.id.find_first_of("ABCDEF"), std::string::npos);
    }
    // Two calls with the same arguments give different ids, so the id is not derived from the
    // inputs.
    EXPECT_NE(makeCloudSession("", PermissionPolicyLevel::askEveryTime).id,
              makeCloudSession("", PermissionPolicyLevel::askEveryTime).id);
}

} // namespace
} // namespace oriel::hub::testing
