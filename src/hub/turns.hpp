#pragma once

#include "protocol/messages/server_message.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The course of a turn over the hub's state: the prompt that opens it, its end, its cancellation.
namespace oriel::hub {

struct HubState;

inline constexpr std::string_view interruptionNoteText = "Tour interrompu.";
std::string errorNoteText(std::string_view message);

// The title a fresh session takes from its first prompt; nothing when it keeps its own.
std::optional<std::string> titleFromPrompt(const protocol::SessionState& session, const std::string& text);

// Records an accepted prompt: the user entry, the running status, the title of a fresh session, a
// new turn number; a cancelled turn before it has ended. Returns the messages to broadcast, in order.
std::vector<protocol::ServerMessage> recordPrompt(HubState& state, const std::string& sessionId,
                                                  const std::string& text, bool hasImage);

// What ending a turn asks the hub to tell.
struct TurnEnd {
    std::vector<protocol::ServerMessage> messages;
    // A turn that ended well also sends the artifacts of every conversation.
    bool sendsArtifacts = false;
    // Requests that were still pending: the agent may still wait for their answer.
    std::vector<std::string> droppedRequestIds;
};

// Ends the session's turn with the agent's stop reason: idle (with a note when cancelled), or error
// with the message. Pending requests can no longer be answered and are announced as cancelled. The turn
// has ended: nothing more of its prompt is taken.
TurnEnd finishTurn(HubState& state, const std::string& sessionId, const std::string& stopReason,
                   const std::optional<std::string>& errorMessage);

// What cancelling a turn asks of the hub.
struct TurnCancellation {
    std::vector<protocol::ServerMessage> messages;
    // A task carried the turn: the session stays cancelling until the task ends it or the watchdog fires.
    bool carried = false;
    // The turn that was cancelled, for its watchdog.
    std::uint64_t generation = 0;
};

// Cancels the session's turn: its task (the caller cancels it), its pending requests, the status, and the
// transcript size at the cancel (desktop conversations). Nothing for a session the hub does not hold.
std::optional<TurnCancellation> cancelTurn(HubState& state, const std::string& sessionId,
                                           std::optional<std::int64_t> transcriptSize);

// The watchdog's end: a session still cancelling the turn `generation` goes idle, and the turn has ended.
// A newer turn that is being cancelled has a watchdog of its own.
std::vector<protocol::ServerMessage> cancelWatchdogFired(HubState& state, const std::string& sessionId,
                                                         std::uint64_t generation);

} // namespace oriel::hub
