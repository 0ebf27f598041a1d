/*
 * Turns one agent event into changes to HubState plus an EventOutcome that lists the messages to
 * broadcast, an automatic approval, or a request id to answer as cancelled. foldEvent first
 * handles the agent's exit across all sessions. It then parks or refuses events of sessions the
 * hub does not hold, and drops late output of turns that have ended. Otherwise it dispatches the
 * event's variant to a SessionFolder built for that one call. SessionFolder keeps per-session
 * "active entry" maps in HubState, so that consecutive chunks of the same kind grow one timeline
 * entry. Events parked while sessions are created are later taken out per session, or all dropped
 * together.
 */
#include "hub/event_folding.hpp"

#include "agent/desktop/desktop_transcript_parser.hpp"
#include "hub/hub_state.hpp"
#include "hub/timeline_entries.hpp"

#include <algorithm>

namespace oriel::hub {
namespace {

using agent::ACPEvent;
using protocol::ServerMessage;
using protocol::SessionRunStatus;
using protocol::SessionState;
using protocol::TimelineKind;

// Folds one event of a session that the hub holds.
class SessionFolder {
public:
    // Computed once per event. When it is true, the handlers below skip their broadcasts and
    // updatedAt changes, except the options, mode and permission handlers, which broadcast anyway.
    SessionFolder(HubState& state, SessionState& session, EventOutcome& outcome)
        : state_(state)
        , session_(session)
        , outcome_(outcome)
        // While the agent attaches a conversation loaded from its transcript, what it sends of the history
        // is folded quietly too.
        , replaying_(state.replayingSessions.contains(session.id) ||
                     state.attachingSessions.contains(session.id)) {}

    void operator()(const ACPEvent::UserMessageChunk& chunk) {
        // A chunk that holds no user request after extraction is ignored entirely: it neither
        // closes the other active entries nor opens an empty entry.
        auto text = agent::DesktopTranscriptParser::extractUserRequest(chunk.text);
        if (text.empty()) {
            return;
        }
        // A user chunk ends any answer or thought in progress, so the next assistant or thought
        // chunk opens a fresh entry below the user's text.
        state_.activeMessageEntryId.erase(session_.id);
        state_.activeThoughtEntryId.erase(session_.id);
        // Passing false keeps user text from moving updatedAt, unlike answer and thought chunks.
        extendOrOpen(state_.activeUserEntryId, TimelineKind::user, std::move(text), false);
    }

    void operator()(const ACPEvent::MessageChunk& chunk) {
        // An answer closes the user and thought entries but extends its own open entry, so a
        // stream of chunks builds a single assistant entry.
        state_.activeUserEntryId.erase(session_.id);
        state_.activeThoughtEntryId.erase(session_.id);
        extendOrOpen(state_.activeMessageEntryId, TimelineKind::assistant, chunk.text, true);
    }

    void operator()(const ACPEvent::ThoughtChunk& chunk) {
        // An answer that goes on after a thought extends the answer that was open before it.
        state_.activeUserEntryId.erase(session_.id);
        extendOrOpen(state_.activeThoughtEntryId, TimelineKind::thought, chunk.text, true);
    }

    void operator()(const ACPEvent::ToolUpdate& update) {
        state_.closeActiveEntries(session_.id);
        auto& timeline = session_.timeline;
        // Searched from the newest entry backwards; only the first entry found with this
        // toolCallId is merged into.
        const auto found = std::find_if(timeline.rbegin(), timeline.rend(), [&update](const auto& entry) {
            return entry.toolCallId == update.toolCallId;
        });
        if (found != timeline.rend()) {
            auto& entry = *found;
            entry.toolStatus = update.status;
            // Status is always taken, but title and previews only when the update carries them, so
            // a bare status update keeps what earlier updates supplied. Example: an update with a
            // new status and an empty title changes only toolStatus.
            if (!update.title.empty()) {
                entry.toolTitle = update.title;
            }
            if (update.argsPreview && !update.argsPreview->empty()) {
                entry.toolArgsPreview = update.argsPreview;
            }
            if (update.outputPreview && !update.outputPreview->empty()) {
                entry.toolOutputPreview = update.outputPreview;
            }
            if (!replaying_) {
                session_.updatedAt = platform::now();
                // The whole merged entry is sent rather than a delta, so subscribers replace their
                // copy of it.
                broadcast(ServerMessage::TimelineUpdated{session_.id, entry});
            }
            return;
        }
        // No entry holds this toolCallId yet, so a new toolCall entry is appended with every field
        // the update carries, empty or not.
        auto entry = makeTimelineEntry(TimelineKind::toolCall, update.title);
        entry.toolCallId = update.toolCallId;
        entry.toolName = update.name;
        entry.toolKind = update.kind;
        entry.toolTitle = update.title;
        entry.toolStatus = update.status;
        entry.toolArgsPreview = update.argsPreview;
        entry.toolOutputPreview = update.outputPreview;
        timeline.push_back(entry);
        if (!replaying_) {
            session_.updatedAt = platform::now();
            broadcast(ServerMessage::TimelineAppended{session_.id, std::move(entry)});
        }
    }

    void operator()(const ACPEvent::PlanUpdate& update) {
        auto& timeline = session_.timeline;
        // A session keeps one plan entry: the newest plan entry is rewritten with the latest
        // summary, and a plan entry is appended only when none exists. Plan changes never move
        // updatedAt.
        const auto found = std::find_if(timeline.rbegin(), timeline.rend(),
                                        [](const auto& entry) { return entry.kind == TimelineKind::plan; });
        if (found != timeline.rend()) {
            found->text = update.summary;
            if (!replaying_) {
                broadcast(ServerMessage::TimelineUpdated{session_.id, *found});
            }
            return;
        }
        timeline.push_back(makeTimelineEntry(TimelineKind::plan, update.summary));
        if (!replaying_) {
            broadcast(ServerMessage::TimelineAppended{session_.id, timeline.back()});
        }
    }

    void operator()(const ACPEvent::UsageUpdate& update) {
        session_.usage = update.usage;
        if (!replaying_) {
            broadcast(ServerMessage::UsageUpdated{session_.id, update.usage});
        }
    }

    void operator()(const ACPEvent::TitleUpdate& update) {
        session_.title = update.title;
        if (!replaying_) {
            broadcast(ServerMessage::TitleChanged{session_.id, update.title});
        }
    }

    void operator()(const ACPEvent::CommandsUpdate& update) {
        session_.availableCommands = update.commands;
        if (!replaying_) {
            broadcast(ServerMessage::CommandsUpdated{session_.id, update.commands});
        }
    }

    // Broadcast even during a replay or an attach, unlike the handlers above.
    void operator()(const ACPEvent::ConfigOptionsUpdate& update) {
        session_.configOptions = update.configOptions;
        broadcast(ServerMessage::ConfigUpdated{session_.id, session_.configOptions});
    }

    void operator()(const ACPEvent::ModeUpdate& update) {
        auto& options = session_.configOptions;
        const auto mode = std::find_if(options.begin(), options.end(),
                                       [](const auto& option) { return option.id == "mode"; });
        // The mode lives inside the "mode" option. When the session has no such option, the event
        // changes nothing and nothing is broadcast.
        if (mode == options.end()) {
            return;
        }
        mode->currentValue = update.modeId;
        broadcast(ServerMessage::ConfigUpdated{session_.id, options});
    }

    void operator()(const ACPEvent::PermissionRequested& requested) {
        // Copied so that the session's title can be attached before the request is stored or sent.
        auto request = requested.request;
        request.sessionTitle = session_.title;
        // An auto-approved request is neither stored as pending nor broadcast, and the session's
        // status is left as it was. The hub answers it through outcome_.autoApproval.
        if (shouldAutoApprove(request, session_.permissionLevel)) {
            outcome_.autoApproval =
                AutoApproval{request.id, request.approvingOptionId(), session_.id, request.title,
                             protocol::shortTitle(session_.permissionLevel)};
            return;
        }
        // Otherwise the request waits in pendingPermissions and the session becomes
        // awaitingApproval. The request message goes out before the status change.
        session_.pendingPermissions.push_back(request);
        session_.status = SessionRunStatus::awaitingApproval;
        session_.updatedAt = platform::now();
        broadcast(ServerMessage::PermissionRequested{std::move(request)});
        broadcast(
            ServerMessage::StatusChanged{session_.id, SessionRunStatus::awaitingApproval, std::nullopt});
    }

    void operator()(const ACPEvent::ProcessExited&) {} // not a session's event

private:
    // Appends to the entry that `active` names for the session, or opens a new entry of `kind`.
    void extendOrOpen(std::unordered_map<std::string, std::string>& active, TimelineKind kind,
                      std::string text, bool touchesUpdatedAt) {
        // An entry is extended only while the map names an entry still present in the timeline. If
        // the recorded id is no longer found, a new entry is opened and the map is pointed at it.
        const auto activeId = active.find(session_.id);
        if (activeId != active.end()) {
            if (auto* entry = findTimelineEntry(session_.timeline, activeId->second)) {
                entry->text += text;
                if (!replaying_) {
                    if (touchesUpdatedAt) {
                        session_.updatedAt = platform::now();
                    }
                    // Only the appended text is broadcast, as a delta on the existing entry's id.
                    broadcast(ServerMessage::TimelineDelta{session_.id, entry->id, std::move(text)});
                }
                return;
            }
        }
        auto entry = makeTimelineEntry(kind, std::move(text));
        // Recording the id makes the next chunk of the same kind extend this entry.
        active[session_.id] = entry.id;
        session_.timeline.push_back(entry);
        if (!replaying_) {
            if (touchesUpdatedAt) {
                session_.updatedAt = platform::now();
            }
            broadcast(ServerMessage::TimelineAppended{session_.id, std::move(entry)});
        }
    }

    // Messages are only collected, in order, into the outcome; nothing is sent from here.
    void broadcast(ServerMessage message) { outcome_.broadcasts.push_back(std::move(message)); }

    HubState& state_;
    SessionState& session_;
    EventOutcome& outcome_;
    bool replaying_;
};

// The id of a permission request, for the other events nothing.
std::optional<std::string> requestId(const ACPEvent& event) {
    if (const auto* requested = std::get_if<ACPEvent::PermissionRequested>(&event.value)) {
        return requested->request.id;
    }
    return std::nullopt;
}

// Events that make timeline entries: a turn's output, or the agent's replay of a session's history.
bool buildsTimeline(const ACPEvent& event) {
    return std::holds_alternative<ACPEvent::UserMessageChunk>(event.value) ||
           std::holds_alternative<ACPEvent::MessageChunk>(event.value) ||
           std::holds_alternative<ACPEvent::ThoughtChunk>(event.value) ||
           std::holds_alternative<ACPEvent::ToolUpdate>(event.value) ||
           std::holds_alternative<ACPEvent::PlanUpdate>(event.value);
}

// What the prompt of a turn brings to its session: timeline entries and permission requests. The rest
// (usage, title, commands, options, mode) tells the session's state, whichever prompt brought it.
bool isTurnOutput(const ACPEvent& event) {
    return buildsTimeline(event) || std::holds_alternative<ACPEvent::PermissionRequested>(event.value);
}

// Applies to every session in sessionOrder that is not idle; idle sessions keep their state.
// Example: status 1 leaves lastError "agy acp arrêté (code 1)" on each busy session.
void foldAgentExit(HubState& state, std::int32_t status, EventOutcome& outcome) {
    const auto message = agentExitMessage(status);
    for (const auto& id : state.sessionOrder) {
        auto* session = state.session(id);
        if (!session || session->status == SessionRunStatus::idle) {
            continue;
        }
        // The agent that asked is gone: its requests can no longer be answered.
        for (const auto& request : session->pendingPermissions) {
            // Each pending request is announced as resolved with "cancelled" before the list is
            // cleared.
            outcome.broadcasts.push_back(ServerMessage::PermissionResolved{request.id, id, "cancelled"});
        }
        session->pendingPermissions.clear();
        // Its turn is over, whatever route carried it: a desktop prompt still choosing its route drops it.
        state.abandonTurn(id);
        session->status = SessionRunStatus::error;
        session->lastError = message;
        outcome.broadcasts.push_back(ServerMessage::StatusChanged{id, SessionRunStatus::error, message});
    }
}

} // namespace

std::string agentExitMessage(std::int32_t status) {
    return "agy acp arrêté (code " + std::to_string(status) + ")";
}

EventOutcome foldEvent(HubState& state, const ACPEvent& event) {
    EventOutcome outcome;
    // The exit concerns the whole agent rather than one session, so it is handled before any
    // session lookup.
    if (const auto* exited = std::get_if<ACPEvent::ProcessExited>(&event.value)) {
        foldAgentExit(state, exited->status, outcome);
        return outcome;
    }
    const auto* sessionId = event.sessionId();
    auto* session = sessionId ? state.session(*sessionId) : nullptr;
    if (!session) {
        // While a creation is under way, the event may belong to the session being made, so it is
        // parked instead of refused. The queue holds at most maxEventsAwaitingCreation events.
        // Once it is full, the oldest event goes, and if that event was a permission request, its
        // id is refused. Example: with 1024 parked, a new event evicts the first one.
        if (state.creationsUnderWay > 0) {
            if (state.eventsAwaitingCreation.size() == maxEventsAwaitingCreation) {
                outcome.refusedRequestId = requestId(state.eventsAwaitingCreation.front());
                state.eventsAwaitingCreation.pop_front();
            }
            state.eventsAwaitingCreation.push_back(event);
        } else {
            // With no creation under way, nothing will claim the event. A permission request among
            // such events is refused so that the agent stops waiting.
            outcome.refusedRequestId = requestId(event);
        }
        return outcome;
    }
    // During an attach, chunks, tool calls and plans are dropped altogether. Other events still
    // fold, quietly, through SessionFolder.
    if (state.attachingSessions.contains(*sessionId) && buildsTimeline(event)) {
        return outcome;
    }
    // What the agent still sends of a prompt whose turn has ended is not the session's any more; a request
    // of it is answered as cancelled. A replay of the history is the history, whatever the agent answers.
    if (event.turn && isTurnOutput(event) && !state.replayingSessions.contains(*sessionId) &&
        state.hasTurnEnded(*sessionId, *event.turn)) {
        outcome.refusedRequestId = requestId(event);
        return outcome;
    }
    // The folder references state, session and outcome for this one event and keeps nothing across
    // calls.
    std::visit(SessionFolder{state, *session, outcome}, event.value);
    // Only the broadcasts are discarded; an auto-approval or a refused request id still reaches
    // the caller.
    if (state.creatingSessions.contains(*sessionId)) {
        outcome.broadcasts.clear(); // the session goes out whole once made
    }
    return outcome;
}

// Splits the parked events in one pass, keeping their order in both parts. Events without a
// session id stay parked.
std::vector<ACPEvent> takeEventsAwaitingCreation(HubState& state, const std::string& id) {
    std::vector<ACPEvent> taken;
    std::deque<ACPEvent> others;
    for (auto& event : state.eventsAwaitingCreation) {
        const auto* sessionId = event.sessionId();
        if (sessionId && *sessionId == id) {
            taken.push_back(std::move(event));
        } else {
            others.push_back(std::move(event));
        }
    }
    state.eventsAwaitingCreation = std::move(others);
    return taken;
}

std::vector<std::string> dropEventsAwaitingCreation(HubState& state) {
    std::vector<std::string> requestIds;
    // Only permission requests yield an id; the other parked events are discarded without trace.
    for (const auto& event : state.eventsAwaitingCreation) {
        if (auto id = requestId(event)) {
            requestIds.push_back(std::move(*id));
        }
    }
    state.eventsAwaitingCreation.clear();
    return requestIds;
}

} // namespace oriel::hub
