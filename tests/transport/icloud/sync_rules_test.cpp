/*
 * Checks the sync engine's timing rules against default SyncEngineTimings: how often commands are
 * polled, how long a retry waits after each failed attempt, and how long each kind of server
 * message waits before it is published. Each test is table-driven, so a new case is one more row.
 */
#include "transport/icloud/sync/sync_schedule.hpp"

#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

using namespace std::chrono_literals;
using protocol::ServerMessage;
using protocol::SessionRunStatus;

TEST(SyncScheduleTest, PollsAreBusyWhileATurnRunsOrACommandCameLately) {
    const SyncEngineTimings timings;
    const auto now = std::chrono::steady_clock::now();
    // Builds a default-constructed session next to one with the given status, so a single busy
    // session among others is enough to make polling busy.
    const auto sessions = [](SessionRunStatus status) {
        protocol::SessionState idle;
        protocol::SessionState session;
        session.status = status;
        return std::vector{idle, session};
    };
    struct Case {
        const char* name;
        std::vector<protocol::SessionState> sessions;
        std::optional<std::chrono::steady_clock::time_point> lastCommandAt;
        SyncEngineTimings::Duration interval;
    };
    // Running and awaiting approval poll at the busy 2500ms, while cancelling polls at the quiet
    // 10s. A command seen 119 s ago still counts as recent, but one seen exactly 120 s ago does
    // not, so the boundary is exclusive.
    const Case cases[] = {
        {"running", sessions(SessionRunStatus::running), std::nullopt, 2500ms},
        {"awaiting approval", sessions(SessionRunStatus::awaitingApproval), std::nullopt, 2500ms},
        {"cancelling", sessions(SessionRunStatus::cancelling), std::nullopt, 10s},
        {"no command yet", {}, std::nullopt, 10s},
        {"command 119 s ago", {}, now - 119s, 2500ms},
        {"command 120 s ago", {}, now - 120s, 10s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commandPollInterval(timings, c.sessions, c.lastCommandAt, now), c.interval);
    }
}

TEST(SyncScheduleTest, RetriesWaitLongerUpToTheLastDelay) {
    const SyncEngineTimings timings;
    // Attempts are counted from 1: the delay doubles from 5s to 40s and then stays at 40s for
    // every later attempt.
    const std::vector<SyncEngineTimings::Duration> waits{5s, 10s, 20s, 40s, 40s, 40s};
    for (std::size_t attempt = 1; attempt <= waits.size(); ++attempt) {
        EXPECT_EQ(retryDelay(timings, attempt), waits[attempt - 1]) << attempt;
    }
}

TEST(SyncScheduleTest, EachMessageKindHasItsPublishDelay) {
    protocol::SessionState loaded;
    loaded.historyLoaded = true;
    // A nullopt delay means the message kind is not published at all. SessionUpserted waits 150ms
    // once history is loaded and 500ms otherwise.
    const std::pair<ServerMessage, std::optional<std::chrono::milliseconds>> cases[] = {
        {ServerMessage::Pong{}, std::nullopt},
        {ServerMessage::Error{"x"}, 800ms},
        {ServerMessage::TimelineDelta{"s", "e", "x"}, 1100ms},
        {ServerMessage::StatusChanged{"s", SessionRunStatus::idle, std::nullopt}, 150ms},
        {ServerMessage::SessionUpserted{loaded}, 150ms},
        {ServerMessage::SessionUpserted{protocol::SessionState{}}, 500ms},
        {ServerMessage::PermissionRequested{}, 250ms},
        {ServerMessage::PermissionResolved{"r", "s", "o"}, 300ms},
        {ServerMessage::FileContent{}, 200ms},
        {ServerMessage::TimelineAppended{}, 550ms},
    };
    for (const auto& [message, delay] : cases) {
        EXPECT_EQ(publishDelay(message), delay) << message.kindName();
    }
}

} // namespace
} // namespace oriel::transport
