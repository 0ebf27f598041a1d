#pragma once

#include "agent/acp/acp_types.hpp"
#include "agent/desktop/desktop_transcript_parser.hpp"
#include "protocol/messages/server_message.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace oriel::hub {

struct HubState;

// How many of the newest sessions a refresh looks at to preload desktop conversations.
inline constexpr std::size_t preloadWindow = 10;

// Takes the agent's list into the state: hidden ids are skipped, held sessions keep everything but a
// placeholder title and an older date, new ones come in as unloaded desktop conversations at the end;
// then the order is sorted newest first.
void mergeListedSessions(HubState& state, const std::vector<agent::ACPListedSession>& listed);

// Sorts the display order by the sessions' dates, newest first, keeping the order of equal dates; ids
// without a session sort last.
void sortSessionOrder(HubState& state);

// The unloaded desktop conversations among the first `preloadWindow` ids of the order.
std::vector<std::string> preloadCandidates(const HubState& state);

// How a transcript's date joins the session's.
enum class TranscriptDate {
    later,      // the later of the two (a preload never makes a session older)
    transcript, // the transcript's, as it is
};

// Puts a transcript into a held session: its entries, date, usage and running state, and the size
// taken in. `status` is the session's new status.
void applyTranscript(HubState& state, const std::string& id,
                     const agent::DesktopTranscriptParser::ParsedTranscript& transcript, std::int64_t size,
                     TranscriptDate date, protocol::SessionRunStatus status);

// The status a watched transcript shows: running only when it says so and has grown past the size at
// which a turn of the conversation was cancelled; the cancel mark goes once it no longer holds.
protocol::SessionRunStatus desktopStatus(HubState& state,
                                         const agent::DesktopTranscriptParser::ParsedTranscript& transcript,
                                         const std::string& id, std::int64_t size);

// Takes in a watched transcript that changed size, and returns what to broadcast: the session, its
// usage, and the status it went through (a new reply shows as running, then as what the file says now).
std::vector<protocol::ServerMessage>
takeInWatchedTranscript(HubState& state, const std::string& id,
                        const agent::DesktopTranscriptParser::ParsedTranscript& transcript, std::int64_t size,
                        std::int64_t previousSize);

inline protocol::SessionRunStatus runningState(bool isRunning) {
    return isRunning ? protocol::SessionRunStatus::running : protocol::SessionRunStatus::idle;
}

} // namespace oriel::hub
