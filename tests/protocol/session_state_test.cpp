/*
 * Checks how SessionState::make derives the workspace name: a trailing slash is ignored, the root
 * or an empty folder gives a fixed default name, an explicit name wins, and a relative path gives
 * its last part.
 */
#include "protocol/model/session_state.hpp"

#include <gtest/gtest.h>

namespace oriel::protocol {
namespace {

TEST(SessionState, DerivesTheWorkspaceName) {
    struct Case {
        const char* cwd;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        {"/Users/me/code/app", "", "app"},
        {"/Users/me/code/app/", "", "app"},
        {"/", "", "Antigravity"},
        {"", "", "Antigravity"},
        {"/", "Mine", "Mine"},
        {"relative/dir", "", "dir"},
        {"single", "", "single"},
    };
    for (const auto& c : cases) {
        SessionState fields;
        fields.cwd = c.cwd;
        fields.workspaceName = c.name;
        // Streaming c.cwd labels any failing case with the folder it started from.
        EXPECT_EQ(SessionState::make(fields).workspaceName, c.expected) << c.cwd;
    }
}

} // namespace
} // namespace oriel::protocol
