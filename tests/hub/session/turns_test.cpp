/*
 * Tests the hub's turn bookkeeping on a HubState built with the fixture helpers. recordPrompt
 * opens a turn, finishTurn ends it by stop reason, and cancelTurn with cancelWatchdogFired stops
 * it either at once or after a wait. Each call yields messages, and describe() turns them into
 * short texts that are compared with expected lists. The tests also check the session fields and
 * the session's entry in state.turns. A turn that its task carries waits in cancelling until
 * finishTurn, a watchdog for its generation, or the next prompt ends it.
 */
#include "hub/turns.hpp"
#include "hub_state_fixture.hpp"
#include "message_text.hpp"

#include <gtest/gtest.h>

namespace oriel::hub::testing {
namespace {

using protocol::SessionRunStatus;
using Texts = std::vector<std::string>;

// Each case starts from a session in error, with an old lastError and an open message entry.
// recordPrompt must clear both, set the status to running and start generation 1. Only the default
// title "Nouvelle conversation", matched exactly, is replaced, and only by non-empty text, so the
// second case keeps its title because of the trailing space.
TEST(PromptTest, RecordsTheEntryTheStatusAndAFreshTitle) {
    struct Case {
        std::string title;
        std::string text;
        bool image;
        Texts messages;
        std::string newTitle;
    };
    // The text is 71 characters long. As the new title it is cut to its first 48, while the user
    // entry keeps it whole.
    const std::string sixty = "Renomme le chargeur de configuration et lance tous les tests maintenant";
    // An image with no text is shown as "[Image jointe]" and leaves the title alone. The two flags
    // are well under 48 bytes, so they become the title whole.
    const Case cases[] = {
        {"Nouvelle conversation",
         sixty,
         false,
         {"title " + sixty.substr(0, 48), "appended user " + sixty, "status running"},
         sixty.substr(0, 48)},
        {"Nouvelle conversation ",
         "Salut",
         false,
         {"appended user Salut", "status running"},
         "Nouvelle conversation "},
        {"Nouvelle conversation",
         "",
         true,
         {"appended user [Image jointe]", "status running"},
         "Nouvelle conversation"},
        {"Titre", "", false, {"appended user ", "status running"}, "Titre"},
        {"Nouvelle conversation",
         "🇫🇷🇫🇷",
         false,
         {"title 🇫🇷🇫🇷", "appended user 🇫🇷🇫🇷", "status running"},
         "🇫🇷🇫🇷"},
    };
    for (const auto& c : cases) {
        HubState state;
        auto& session = addSession(state, makeSession("s", SessionRunStatus::error));
        session.title = c.title;
        session.lastError = "old";
        state.activeMessageEntryId["s"] = "open";
        EXPECT_EQ(describe(recordPrompt(state, "s", c.text, c.image)), c.messages) << c.text;
        const auto& after = state.sessions.at("s");
        EXPECT_EQ(after.title, c.newTitle);
        EXPECT_EQ(after.status, SessionRunStatus::running);
        EXPECT_FALSE(after.lastError);
        EXPECT_EQ(after.timeline.back().hasImageAttachment, c.image);
        EXPECT_FALSE(state.activeMessageEntryId.contains("s"));
        EXPECT_EQ(state.turns.at("s").generation, 1u);
    }
}

// A session awaiting approval with one pending request, r1, is ended with each stop reason. Every
// case first resolves r1 as cancelled. "cancelled" adds the "Tour interrompu." notice. "error"
// with a message adds it as a notice, sets status error, keeps it as lastError and sends no
// artifacts. "error" without a message ends like "end_turn".
TEST(TurnEndTest, EndsByStopReasonAndAnnouncesRequestsThatCanNoLongerBeAnswered) {
    struct Case {
        std::string reason;
        std::optional<std::string> error;
        Texts messages;
        SessionRunStatus status;
        bool artifacts;
    };
    const Case cases[] = {
        {"end_turn", std::nullopt, {"resolved r1 cancelled", "status idle"}, SessionRunStatus::idle, true},
        {"cancelled",
         std::nullopt,
         {"resolved r1 cancelled", "appended system Tour interrompu.", "status idle"},
         SessionRunStatus::idle,
         true},
        {"error",
         "boom",
         {"resolved r1 cancelled", "appended system Erreur : boom", "status error boom"},
         SessionRunStatus::error,
         false},
        {"error", std::nullopt, {"resolved r1 cancelled", "status idle"}, SessionRunStatus::idle, true},
    };
    for (const auto& c : cases) {
        HubState state;
        auto& session = addSession(state, makeSession("s", SessionRunStatus::awaitingApproval));
        session.pendingPermissions = {permissionRequest("r1", "Run")};
        state.turns["s"].carried = 0;
        const auto end = finishTurn(state, "s", c.reason, c.error);
        EXPECT_EQ(describe(end.messages), c.messages) << c.reason;
        EXPECT_EQ(end.sendsArtifacts, c.artifacts);
        EXPECT_EQ(state.sessions.at("s").status, c.status);
        // lastError is expected to hold the error only in the one case that sends no artifacts.
        EXPECT_EQ(state.sessions.at("s").lastError, c.artifacts ? std::nullopt : c.error);
        EXPECT_TRUE(state.sessions.at("s").pendingPermissions.empty());
        EXPECT_FALSE(state.isCarried("s"));
    }
    // With no session of that id, finishTurn yields no messages, yet the id is still not left
    // carried.
    HubState empty;
    empty.turns["gone"].carried = 0;
    EXPECT_TRUE(finishTurn(empty, "gone", "end_turn", std::nullopt).messages.empty());
    EXPECT_FALSE(empty.isCarried("gone"));
}

// Session c's turn has generation 1 and carried 1, so its cancel only resolves the two requests
// and moves to cancelling. The desktopHistory session d is not carried, so its cancel ends the
// turn at once and stores 4096 as cancelledUntilFileSize.
TEST(CancelTest, ACarriedTurnWaitsInCancellingAnUncarriedOneStopsAtOnce) {
    HubState state;
    auto& carried = addSession(state, makeSession("c"));
    carried.pendingPermissions = {permissionRequest("r1", "A", "execute", "c"),
                                  permissionRequest("r2", "B", "execute", "c")};
    auto& turn = state.turns["c"]; // the turn of a prompt, which its task carries
    turn.generation = 1;
    turn.carried = 1;
    addSession(state, makeSession("d", SessionRunStatus::running, protocol::SessionSource::desktopHistory));

    const auto first = cancelTurn(state, "c", std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->carried);
    EXPECT_EQ(describe(first->messages),
              (Texts{"resolved r1 cancelled", "resolved r2 cancelled", "status cancelling"}));

    const auto second = cancelTurn(state, "d", 4096);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->carried);
    EXPECT_EQ(describe(second->messages), (Texts{"appended system Tour interrompu.", "status idle"}));
    EXPECT_EQ(state.turns.at("d").cancelledUntilFileSize, 4096);
    EXPECT_FALSE(cancelTurn(state, "nope", std::nullopt));

    // The watchdog for the returned generation settles c once. A second firing finds nothing to
    // do, and so does one after a new prompt has set the status to running.
    EXPECT_EQ(describe(cancelWatchdogFired(state, "c", first->generation)),
              (Texts{"appended system Tour interrompu.", "status idle"}));
    EXPECT_TRUE(cancelWatchdogFired(state, "c", first->generation).empty());
    state.sessions.at("c").status = SessionRunStatus::running; // a new prompt came first
    EXPECT_TRUE(cancelWatchdogFired(state, "c", first->generation).empty());
}

TEST(CancelTest, AWatchdogSettlesOnlyTheTurnItWasStartedFor) {
    HubState state;
    addSession(state, makeSession("c", SessionRunStatus::idle));
    std::vector<std::uint64_t> cancelled;
    // Two turns cancelled in a row, the first one's task ending at once.
    for (int turn = 0; turn < 2; ++turn) {
        recordPrompt(state, "c", "Question", false);
        // Marking the new generation as carried makes cancelTurn wait in cancelling rather than
        // end the turn.
        state.turns["c"].carried = state.turns.at("c").generation;
        const auto cancellation = cancelTurn(state, "c", std::nullopt);
        ASSERT_TRUE(cancellation && cancellation->carried);
        cancelled.push_back(cancellation->generation);
        if (turn == 0) {
            finishTurn(state, "c", "cancelled", std::nullopt);
        }
    }
    // The first turn was already ended by finishTurn, so its late watchdog must leave the second
    // turn cancelling.
    EXPECT_TRUE(cancelWatchdogFired(state, "c", cancelled[0]).empty());
    EXPECT_EQ(state.sessions.at("c").status, SessionRunStatus::cancelling);
    EXPECT_EQ(describe(cancelWatchdogFired(state, "c", cancelled[1])),
              (Texts{"appended system Tour interrompu.", "status idle"}));
}

// A prompt that follows a cancel ends the cancelled turn, whose late end or output it must not take; a
// turn that is not cancelled goes on (a desktop prompt that fell back to the agent).
TEST(CancelTest, TheNextPromptEndsACancelledTurn) {
    HubState state;
    addSession(state, makeSession("c", SessionRunStatus::idle));
    recordPrompt(state, "c", "Un", false);
    recordPrompt(state, "c", "Deux", false);
    // Prompt Deux does not count turn 1 as ended, because that turn was never cancelled.
    EXPECT_FALSE(state.hasTurnEnded("c", 1));
    state.turns["c"].carried = 2;
    ASSERT_TRUE(cancelTurn(state, "c", std::nullopt)->carried);
    EXPECT_FALSE(state.hasTurnEnded("c", 2)); // cancelling: the agent may still end it
    recordPrompt(state, "c", "Trois", false);
    EXPECT_TRUE(state.hasTurnEnded("c", 2));
    EXPECT_TRUE(state.isTurnOpen("c", 3));
}

} // namespace
} // namespace oriel::hub::testing
