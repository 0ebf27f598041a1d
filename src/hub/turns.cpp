/*
 * Moves a session through one turn on the shared HubState: recordPrompt opens it and raises its
 * generation; finishTurn, cancelTurn and cancelWatchdogFired close it. Each function edits the
 * session, its turn record and the per-session active entry ids, then returns the server messages
 * for the caller to broadcast in order rather than sending them. A carried turn that is cancelled
 * stays in the cancelling status and reports its generation, so that the caller can later call
 * cancelWatchdogFired with that number; the watchdog acts only if nothing has closed the turn in
 * between.
 */
#include "hub/turns.hpp"

#include "hub/hub_state.hpp"
#include "hub/timeline_entries.hpp"
#include "platform/unicode_text.hpp"

namespace oriel::hub {

using protocol::ServerMessage;
using protocol::SessionRunStatus;

namespace {

// How many characters of its first prompt a fresh session takes as its title.
constexpr std::size_t promptTitleLength = 48;

// Announces the session's pending requests as cancelled and drops them; returns their ids.
std::vector<std::string> dropPendingRequests(protocol::SessionState& session,
                                             std::vector<ServerMessage>& messages) {
    // One PermissionResolved "cancelled" message per pending request, in the order the requests
    // were held; the ids come back in that same order.
    std::vector<std::string> ids;
    for (const auto& request : session.pendingPermissions) {
        messages.push_back(ServerMessage::PermissionResolved{request.id, session.id, "cancelled"});
        ids.push_back(request.id);
    }
    session.pendingPermissions.clear();
    return ids;
}

} // namespace

std::string errorNoteText(std::string_view message) {
    return "Erreur : " + std::string(message);
}

std::optional<std::string> titleFromPrompt(const protocol::SessionState& session, const std::string& text) {
    // Only a session still carrying the default title "Nouvelle conversation" is renamed, and only
    // by a non-empty prompt; an image-only prompt leaves the title as it is.
    if (session.title != "Nouvelle conversation" || text.empty()) {
        return std::nullopt;
    }
    // The title is platform::graphemePrefix of the prompt at promptTitleLength (48), so a
    // 100-character prompt yields its first 48.
    return platform::graphemePrefix(text, promptTitleLength);
}

std::vector<ServerMessage> recordPrompt(HubState& state, const std::string& sessionId,
                                        const std::string& text, bool hasImage) {
    std::vector<ServerMessage> messages;
    auto* session = state.session(sessionId);
    // An unknown session gets no messages, and neither its state nor the turn map is touched.
    if (!session) {
        return messages;
    }
    // An image with no text is recorded as "[Image jointe]", while the title check below still
    // sees the original empty text.
    auto entry = makeTimelineEntry(protocol::TimelineKind::user,
                                   text.empty() && hasImage ? std::string("[Image jointe]") : text);
    entry.hasImageAttachment = hasImage;
    // A copy goes into the timeline; the original is moved into the TimelineAppended message
    // further down.
    session->timeline.push_back(entry);
    session->status = SessionRunStatus::running;
    session->lastError.reset();
    session->updatedAt = platform::now();
    // The title message is queued first, so clients see TitleChanged, then TimelineAppended, then
    // StatusChanged.
    if (auto title = titleFromPrompt(*session, text)) {
        session->title = *title;
        messages.push_back(ServerMessage::TitleChanged{sessionId, std::move(*title)});
    }
    // The answer's first chunks open new entries; what the agent streams from now on is this turn's, not
    // a replay of the history.
    state.activeMessageEntryId.erase(sessionId);
    state.activeThoughtEntryId.erase(sessionId);
    state.attachingSessions.erase(sessionId);
    // operator[] creates the turn record on a session's first prompt.
    auto& turn = state.turns[sessionId];
    // The current generation was abandoned by a cancel, so its record is ended before the number
    // moves on and nothing of it leaks into the new turn.
    if (turn.abandonedThrough == turn.generation) {
        // A cancelled turn is over once the next prompt comes: what its prompt still brings is not the
        // next turn's.
        turn.end();
    }
    // Each prompt raises the generation by one, e.g. from 3 to 4; cancelTurn records this number
    // for its watchdog.
    ++turn.generation;
    messages.push_back(ServerMessage::TimelineAppended{sessionId, std::move(entry)});
    messages.push_back(ServerMessage::StatusChanged{sessionId, SessionRunStatus::running, std::nullopt});
    return messages;
}

TurnEnd finishTurn(HubState& state, const std::string& sessionId, const std::string& stopReason,
                   const std::optional<std::string>& errorMessage) {
    // find rather than operator[], so ending a turn never creates a record; this and the entry-id
    // clearing happen even when the session is gone.
    if (const auto turn = state.turns.find(sessionId); turn != state.turns.end()) {
        turn->second.end();
    }
    state.activeMessageEntryId.erase(sessionId);
    state.activeThoughtEntryId.erase(sessionId);
    TurnEnd end;
    auto* session = state.session(sessionId);
    if (!session) {
        return end;
    }
    // The dropped ids are returned alongside the messages, so that the caller still learns which
    // requests the agent may be waiting on.
    end.droppedRequestIds = dropPendingRequests(*session, end.messages);
    session->updatedAt = platform::now();
    // Both conditions are needed: a stop reason of "error" with no message takes the idle path
    // below, clears lastError and sets sendsArtifacts.
    if (errorMessage && stopReason == "error") {
        session->status = SessionRunStatus::error;
        session->lastError = *errorMessage;
        auto note = makeSystemNote(errorNoteText(*errorMessage));
        session->timeline.push_back(note);
        end.messages.push_back(ServerMessage::TimelineAppended{sessionId, std::move(note)});
        end.messages.push_back(
            ServerMessage::StatusChanged{sessionId, SessionRunStatus::error, *errorMessage});
        // The error path returns before sendsArtifacts is set, so a failed turn sends no
        // artifacts.
        return end;
    }
    // "cancelled" adds the interruption note and otherwise ends like a normal stop; any other
    // reason goes straight to idle.
    if (stopReason == "cancelled") {
        auto note = makeSystemNote(std::string(interruptionNoteText));
        session->timeline.push_back(note);
        end.messages.push_back(ServerMessage::TimelineAppended{sessionId, std::move(note)});
    }
    session->status = SessionRunStatus::idle;
    session->lastError.reset();
    end.messages.push_back(ServerMessage::StatusChanged{sessionId, SessionRunStatus::idle, std::nullopt});
    end.sendsArtifacts = true;
    return end;
}

std::optional<TurnCancellation> cancelTurn(HubState& state, const std::string& sessionId,
                                           std::optional<std::int64_t> transcriptSize) {
    auto* session = state.session(sessionId);
    // An unknown session yields nullopt with no state changed.
    if (!session) {
        return std::nullopt;
    }
    TurnCancellation cancellation;
    auto& turn = state.turns[sessionId];
    // carried and generation are read before abandonTurn, so they describe the turn being
    // cancelled.
    cancellation.carried = turn.carried.has_value();
    cancellation.generation = turn.generation;
    state.abandonTurn(sessionId);
    // The agent's cancel answers its own pending requests.
    std::vector<ServerMessage> resolved;
    // The ids are ignored here; only the resolution messages are kept, to be appended after the
    // note.
    dropPendingRequests(*session, resolved);
    // A carried turn waits in cancelling for its task to end it or for the watchdog; an uncarried
    // one goes idle at once.
    session->status = cancellation.carried ? SessionRunStatus::cancelling : SessionRunStatus::idle;
    session->updatedAt = platform::now();
    // The size is stored only when given; nullopt keeps whatever value was recorded before.
    if (transcriptSize) {
        turn.cancelledUntilFileSize = *transcriptSize;
    }
    if (!cancellation.carried) {
        turn.end();
        auto note = makeSystemNote(std::string(interruptionNoteText));
        session->timeline.push_back(note);
        cancellation.messages.push_back(ServerMessage::TimelineAppended{sessionId, std::move(note)});
    }
    // Resulting order: the interruption note when uncarried, then the resolutions, then the
    // status.
    cancellation.messages.insert(cancellation.messages.end(), resolved.begin(), resolved.end());
    cancellation.messages.push_back(ServerMessage::StatusChanged{sessionId, session->status, std::nullopt});
    return cancellation;
}

std::vector<ServerMessage> cancelWatchdogFired(HubState& state, const std::string& sessionId,
                                               std::uint64_t generation) {
    std::vector<ServerMessage> messages;
    auto* session = state.session(sessionId);
    const auto turn = state.turns.find(sessionId);
    // Nothing happens if the session is gone, no longer cancelling (a new prompt set it running,
    // for example), has no turn record, or isOpen(generation) is false for the watched turn.
    if (!session || session->status != SessionRunStatus::cancelling || turn == state.turns.end() ||
        !turn->second.isOpen(generation)) {
        return messages;
    }
    turn->second.end();
    session->status = SessionRunStatus::idle;
    session->updatedAt = platform::now();
    auto note = makeSystemNote(std::string(interruptionNoteText));
    session->timeline.push_back(note);
    messages.push_back(ServerMessage::TimelineAppended{sessionId, std::move(note)});
    messages.push_back(ServerMessage::StatusChanged{sessionId, SessionRunStatus::idle, std::nullopt});
    return messages;
}

} // namespace oriel::hub
