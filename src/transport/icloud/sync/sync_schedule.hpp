#pragma once

#include "protocol/messages/server_message.hpp"
#include "protocol/model/session_state.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace oriel::transport {

// The sync engine's delays. The defaults are the product's; tests shorten them.
struct SyncEngineTimings {
    using Duration = std::chrono::steady_clock::duration;

    // The waits before the first, second, ... retry of a failed activation, and of a failed snapshot
    // upload; the last one repeats. Never empty.
    std::vector<Duration> retryDelays{std::chrono::seconds(5), std::chrono::seconds(10),
                                      std::chrono::seconds(20), std::chrono::seconds(40)};
    // Command polls while a session runs or awaits approval, or while a command came lately.
    Duration busyPollInterval = std::chrono::milliseconds(2500);
    Duration quietPollInterval = std::chrono::seconds(10);
    // How long after the last fetch that brought commands the polls stay busy.
    Duration recentCommandWindow = std::chrono::seconds(120);
    // Turn-finished notices of one session are at least this far apart.
    Duration turnNoticeSpacing = std::chrono::seconds(3);
};

// The wait before retry number `attempt` (1 for the first); past the list, its last entry.
SyncEngineTimings::Duration retryDelay(const SyncEngineTimings& timings, std::size_t attempt);

// How long the snapshot publish waits after this hub message (a later message restarts the wait with
// its own delay); nothing for a message that changes nothing the snapshot carries.
std::optional<std::chrono::milliseconds> publishDelay(const protocol::ServerMessage& message);

// The wait before the next command poll: busy while one of the published sessions runs or awaits
// approval, or within the recent-command window of the last fetch that brought commands (nothing: no
// command came yet).
SyncEngineTimings::Duration
commandPollInterval(const SyncEngineTimings& timings, const std::vector<protocol::SessionState>& sessions,
                    std::optional<std::chrono::steady_clock::time_point> lastCommandAt,
                    std::chrono::steady_clock::time_point now);

} // namespace oriel::transport
