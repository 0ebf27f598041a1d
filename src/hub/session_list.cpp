/*
 * Merges the agent's session list into the hub state and keeps the display order newest first. It
 * picks which desktop conversations to preload and puts parsed transcripts into held sessions. It
 * turns each watched transcript change into the messages to broadcast. These functions share the
 * sessions, the order, the turn records (whose cancel mark decides the status) and the transcript
 * sizes kept in `HubState`.
 */
#include "hub/session_list.hpp"

#include "hub/hub_state.hpp"
#include "hub/timeline_entries.hpp"

#include <algorithm>

namespace oriel::hub {

using protocol::ServerMessage;
using protocol::SessionRunStatus;
using protocol::SessionSource;
using protocol::SessionState;

namespace {

// A listed session comes in idle, unloaded and from desktop history, with no usage yet, and both
// its dates set to the listed date.
SessionState listedSession(const agent::ACPListedSession& listed, protocol::PermissionPolicyLevel level) {
    SessionState session;
    session.id = listed.sessionId;
    session.title = listed.title;
    session.cwd = listed.cwd;
    session.status = SessionRunStatus::idle;
    session.usage = {0, protocol::defaultContextSize};
    session.permissionLevel = level;
    session.source = SessionSource::desktopHistory;
    session.historyLoaded = false;
    session.createdAt = listed.updatedAt;
    session.updatedAt = listed.updatedAt;
    return SessionState::make(std::move(session));
}

// Replies are compared by this id: a changed id between two timelines means a new assistant reply.
std::optional<std::string> lastAssistantId(const std::vector<protocol::TimelineEntry>& timeline) {
    const auto* entry = lastAssistantEntry(timeline);
    return entry ? std::optional<std::string>(entry->id) : std::nullopt;
}

} // namespace

void mergeListedSessions(HubState& state, const std::vector<agent::ACPListedSession>& listed) {
    for (const auto& item : listed) {
        if (state.hiddenSessionIds.contains(item.sessionId)) {
            continue;
        }
        // A held session keeps its own title unless it is still one of the two placeholder titles,
        // and its date only moves forward.
        if (auto* held = state.session(item.sessionId)) {
            if (held->title == "Nouvelle conversation" || held->title == "Conversation") {
                held->title = item.title;
            }
            held->updatedAt = std::max(held->updatedAt, item.updatedAt);
            continue;
        }
        state.sessions.emplace(item.sessionId, listedSession(item, state.hostStatus.defaultPermissionLevel));
        // Appended at the end; the sort below puts it in place by date.
        state.sessionOrder.push_back(item.sessionId);
    }
    sortSessionOrder(state);
}

void sortSessionOrder(HubState& state) {
    auto dateOf = [&state](const std::string& id) {
        const auto* session = state.session(id);
        return session ? session->updatedAt : platform::distantPast();
    };
    // Strict `>` with a stable sort keeps equal dates in their earlier order. Missing sessions
    // take the distant past and sort last.
    std::stable_sort(state.sessionOrder.begin(), state.sessionOrder.end(),
                     [&dateOf](const std::string& a, const std::string& b) { return dateOf(a) > dateOf(b); });
}

std::vector<std::string> preloadCandidates(const HubState& state) {
    std::vector<std::string> candidates;
    // An order shorter than the window is scanned whole, e.g. 4 ids gives a window of 4.
    const auto window = std::min(preloadWindow, state.sessionOrder.size());
    for (std::size_t index = 0; index < window; ++index) {
        const auto& id = state.sessionOrder[index];
        const auto* session = state.session(id);
        if (session && session->source == SessionSource::desktopHistory && !session->historyLoaded) {
            candidates.push_back(id);
        }
    }
    return candidates;
}

void applyTranscript(HubState& state, const std::string& id,
                     const agent::DesktopTranscriptParser::ParsedTranscript& transcript, std::int64_t size,
                     TranscriptDate date, SessionRunStatus status) {
    auto* session = state.session(id);
    if (!session) {
        return;
    }
    // Recorded so that later passes of the watcher compare the file's size against what was taken
    // in.
    state.desktopTranscriptSizes[id] = size;
    session->timeline = transcript.entries;
    // `later` never makes the session older, while `transcript` may move its date back to the
    // file's.
    session->updatedAt = date == TranscriptDate::later ? std::max(session->updatedAt, transcript.modifiedAt)
                                                       : transcript.modifiedAt;
    if (transcript.latestUsage) {
        session->usage = *transcript.latestUsage;
    }
    session->status = status;
    session->historyLoaded = true;
}

SessionRunStatus desktopStatus(HubState& state,
                               const agent::DesktopTranscriptParser::ParsedTranscript& transcript,
                               const std::string& id, std::int64_t size) {
    const auto turn = state.turns.find(id);
    // Without a turn record or a cancel mark, the file's own running flag decides.
    if (turn == state.turns.end() || !turn->second.cancelledUntilFileSize) {
        return runningState(transcript.isRunning);
    }
    auto& mark = turn->second.cancelledUntilFileSize;
    // Cancelled at size 5000: a file still saying running at 5000 shows idle. Once it grows to
    // 5200, or stops saying running, the mark is dropped.
    if (transcript.isRunning && *mark >= size) {
        return SessionRunStatus::idle;
    }
    mark.reset();
    return runningState(transcript.isRunning);
}

std::vector<ServerMessage>
takeInWatchedTranscript(HubState& state, const std::string& id,
                        const agent::DesktopTranscriptParser::ParsedTranscript& transcript, std::int64_t size,
                        std::int64_t previousSize) {
    std::vector<ServerMessage> messages;
    auto* session = state.session(id);
    if (!session) {
        return messages;
    }
    const auto previousStatus = session->status;
    const auto previousReply = lastAssistantId(session->timeline);
    const auto newReply = lastAssistantId(transcript.entries);
    // No reply in the new timeline, or the same last reply as before, counts as no new reply.
    const bool replyAppeared = newReply && newReply != previousReply;

    // The previous status and reply are read above before `applyTranscript` replaces the timeline
    // and status; the status is worked out first because it may drop the cancel mark.
    const auto status = desktopStatus(state, transcript, id, size);
    applyTranscript(state, id, transcript, size, TranscriptDate::transcript, status);

    messages.push_back(ServerMessage::SessionUpserted{*session});
    if (transcript.latestUsage) {
        messages.push_back(ServerMessage::UsageUpdated{id, *transcript.latestUsage});
    }
    // On a first take-in (previous size 0), an existing reply is not shown as a new turn.
    if (previousSize > 0 && replyAppeared) {
        // A reply that began and ended between two passes still shows as a turn.
        if (previousStatus != SessionRunStatus::running) {
            messages.push_back(ServerMessage::StatusChanged{id, SessionRunStatus::running, std::nullopt});
        }
        messages.push_back(ServerMessage::StatusChanged{id, status, std::nullopt});
    } else if (status != previousStatus) {
        messages.push_back(ServerMessage::StatusChanged{id, status, std::nullopt});
    }
    return messages;
}

} // namespace oriel::hub
