/*
 * Timing rules for the sync engine, computed from SyncEngineTimings and the given state with no
 * side effects. retryDelay picks the wait by attempt number. publishDelay picks the publish wait
 * by the kind of hub message. commandPollInterval picks the poll interval from session activity
 * and the time of the last fetch that brought commands.
 */
#include "transport/icloud/sync/sync_schedule.hpp"

#include <algorithm>
#include <type_traits>

namespace oriel::transport {

using namespace std::chrono_literals;
using protocol::ServerMessage;

SyncEngineTimings::Duration retryDelay(const SyncEngineTimings& timings, std::size_t attempt) {
    const auto& delays = timings.retryDelays;
    // The attempt is clamped into 1..size before indexing. With the default four delays, attempt 0
    // or 1 gives 5 s, attempt 3 gives 20 s, and attempt 9 gives the last entry, 40 s.
    return delays.at(std::clamp<std::size_t>(attempt, 1, delays.size()) - 1);
}

std::optional<std::chrono::milliseconds> publishDelay(const ServerMessage& message) {
    return std::visit(
        [](const auto& kind) -> std::optional<std::chrono::milliseconds> {
            using Kind = std::decay_t<decltype(kind)>;
            // A Pong yields nothing, so it neither starts nor restarts the publish wait.
            if constexpr (std::is_same_v<Kind, ServerMessage::Pong>) {
                return std::nullopt;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::SessionUpserted>) {
                // A loaded session is what the companion is looking at.
                return kind.session.historyLoaded ? 150ms : 500ms;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::SessionRemoved> ||
                                 std::is_same_v<Kind, ServerMessage::StatusChanged>) {
                return 150ms;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::TimelineAppended> ||
                                 std::is_same_v<Kind, ServerMessage::TimelineUpdated>) {
                return 550ms;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::TimelineDelta>) {
                // Streamed answers: one upload once the stream pauses.
                return 1100ms;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::PermissionRequested> ||
                                 std::is_same_v<Kind, ServerMessage::ArtifactLoaded> ||
                                 std::is_same_v<Kind, ServerMessage::GitDiffLoaded> ||
                                 std::is_same_v<Kind, ServerMessage::GitActionCompleted>) {
                return 250ms;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::PermissionResolved>) {
                return 300ms;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::FileContent>) {
                return 200ms;
            } else {
                // Every alternative of message.kind not named above gets 800 ms.
                return 800ms;
            }
        },
        message.kind);
}

SyncEngineTimings::Duration
commandPollInterval(const SyncEngineTimings& timings, const std::vector<protocol::SessionState>& sessions,
                    std::optional<std::chrono::steady_clock::time_point> lastCommandAt,
                    std::chrono::steady_clock::time_point now) {
    const bool turnUnderWay = std::any_of(sessions.begin(), sessions.end(), [](const auto& session) {
        return protocol::isTurnUnderWay(session.status);
    });
    // Busy while any session has a turn under way. Otherwise, with the default 120 s window, a
    // fetch 90 s ago gives 2.5 s and one 130 s ago gives 10 s. An empty lastCommandAt leaves only
    // the session test.
    if (turnUnderWay || (lastCommandAt && now - *lastCommandAt < timings.recentCommandWindow)) {
        return timings.busyPollInterval;
    }
    return timings.quietPollInterval;
}

} // namespace oriel::transport
