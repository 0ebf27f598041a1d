/*
 * Exercises the permission decision functions on plain HubState values: the text of the note
 * recorded for an answer, which answers are accepted, and how answering changes a session's status
 * and pending list.
 */
#include "hub/permission_decisions.hpp"
#include "hub_state_fixture.hpp"
#include "message_text.hpp"

#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

using protocol::SessionRunStatus;
using Texts = std::vector<std::string>;

TEST(PermissionNoteTest, NamesTheRequestTheOptionAndANote) {
    const auto request = permissionRequest("r", "Run tests");
    struct Case {
        const protocol::PermissionRequest* request;
        std::string option;
        std::optional<std::string> note;
        std::string text;
    };
    // A padded note is kept as written inside the parentheses, while a whitespace-only note is
    // dropped. An unknown option id appears raw instead of as an option name. Without a request,
    // the generic title "outil" is used and the option id is shown raw.
    const Case cases[] = {
        {&request, "allow", std::nullopt, "Permission « Run tests » → Allow"},
        {&request, "allow", " ok ", "Permission « Run tests » → Allow ( ok )"},
        {&request, "allow", " \n ", "Permission « Run tests » → Allow"},
        {&request, "maybe", std::nullopt, "Permission « Run tests » → maybe"},
        {nullptr, "allow", "Auto (Tout autoriser)", "Permission « outil » → allow (Auto (Tout autoriser))"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(permissionNoteText(c.request, c.option, c.note), c.text);
    }
}

TEST(PermissionAnswerTest, OnlyAPendingRequestWithAnOfferedOptionIsAnswerable) {
    HubState state;
    // Only session "s" holds the pending request r1, offering "allow" and "deny" through
    // permissionRequest.
    addSession(state, makeSession("s")).pendingPermissions = {permissionRequest("r1", "Run")};
    addSession(state, makeSession("t"));
    EXPECT_TRUE(answerablePermission(state, "s", "r1", "deny"));
    // The request exists, but "always" is not among its offered options.
    EXPECT_FALSE(answerablePermission(state, "s", "r1", "always"));
    EXPECT_FALSE(answerablePermission(state, "s", "r2", "allow"));
    // The session exists but holds no pending request.
    EXPECT_FALSE(answerablePermission(state, "t", "r1", "allow"));
    // The session does not exist.
    EXPECT_FALSE(answerablePermission(state, "u", "r1", "allow"));
}

TEST(PermissionAnswerTest, ARunningTurnGoesOnAnEndedOneStaysEnded) {
    struct Case {
        SessionRunStatus status;
        int pending;
        Texts messages;
        SessionRunStatus after;
    };
    // With one pending request an awaiting session goes back to running. With two it keeps
    // awaiting, because another request is still open. Idle and error sessions keep their status
    // and get no status message.
    const Case cases[] = {
        {SessionRunStatus::awaitingApproval,
         1,
         {"resolved r1 allow", "appended system Permission « Run 1 » → Allow", "status running"},
         SessionRunStatus::running},
        {SessionRunStatus::awaitingApproval,
         2,
         {"resolved r1 allow", "appended system Permission « Run 1 » → Allow", "status awaitingApproval"},
         SessionRunStatus::awaitingApproval},
        {SessionRunStatus::idle,
         1,
         {"resolved r1 allow", "appended system Permission « Run 1 » → Allow"},
         SessionRunStatus::idle},
        {SessionRunStatus::error,
         1,
         {"resolved r1 allow", "appended system Permission « Run 1 » → Allow"},
         SessionRunStatus::error},
    };
    for (const auto& c : cases) {
        HubState state;
        auto& session = addSession(state, makeSession("s", c.status));
        for (int index = 1; index <= c.pending; ++index) {
            session.pendingPermissions.push_back(
                permissionRequest("r" + std::to_string(index), "Run " + std::to_string(index)));
        }
        EXPECT_EQ(describe(recordPermissionAnswer(state, "r1", "s", "allow", std::nullopt)), c.messages);
        EXPECT_EQ(state.sessions.at("s").status, c.after);
        // In every case exactly one request, r1, leaves the pending list.
        EXPECT_EQ(state.sessions.at("s").pendingPermissions.size(), static_cast<std::size_t>(c.pending - 1));
    }
}

} // namespace
} // namespace oriel::hub::testing
