#pragma once

#include "agent/acp/acp_event.hpp"
#include "protocol/model/host_status.hpp"
#include "protocol/model/session_state.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace oriel::hub {

// The course of one session's turns.
struct TurnRecord {
    // The number of the session's latest turn: the late end of an older turn must not end a newer one.
    std::uint64_t generation = 0;
    // Turns up to this number have ended: by the end its task reports (the agent's answer, a remote run's
    // end), by a cancel that no task carried, by the watchdog of a cancel, by the prompt that follows a
    // cancelled turn, or as the turns before one that ended. A turn ends once, and what its prompt still
    // brings is not taken. (A desktop turn that the transcript shows ended is left to the transcript.)
    std::uint64_t endedThrough = 0;
    // The turn that a task carries: a prompt to the agent, a remote-agent run, or a desktop prompt whose
    // route is being chosen. Dropping it lets the task run on: it still ends its turn when its wait ends.
    std::optional<std::uint64_t> carried;
    // Turns up to this number were cancelled or abandoned (by a cancel, the agent's exit, the hub's stop):
    // a failed post of one of them does not fall back to the agent.
    std::uint64_t abandonedThrough = 0;
    // For a desktop conversation, the transcript size at which a turn was cancelled.
    std::optional<std::int64_t> cancelledUntilFileSize;

    // Leaves the current turn to its own end: no task carries it any more for the hub, and a failed post
    // of it does not fall back to the agent.
    void abandon() {
        carried.reset();
        abandonedThrough = generation;
    }

    // Ends the current turn.
    void end() {
        carried.reset();
        endedThrough = generation;
    }

    // Whether the turn `turn` has ended: what its prompt still brings is not taken.
    bool hasEnded(std::uint64_t turn) const { return turn <= endedThrough; }

    // Whether the turn `turn` is the latest and has not ended: only such a turn is ended. An older one
    // that has not ended (a desktop prompt that fell back to the agent) still takes what its prompt
    // brings.
    bool isOpen(std::uint64_t turn) const { return turn == generation && !hasEnded(turn); }
};

// Everything the hub knows, as a plain value. Only the hub's strand touches the hub's copy; the folding
// functions take it by reference and return what to tell the subscribers.
struct HubState {
    protocol::HostStatus hostStatus;
    std::string workspacesRoot;
    std::unordered_map<std::string, protocol::SessionState> sessions;
    // Display order, newest first. May hold ids whose session is gone; readers skip them.
    std::vector<std::string> sessionOrder;
    // Per session, the entry that further chunks of the same kind extend.
    std::unordered_map<std::string, std::string> activeUserEntryId;
    std::unordered_map<std::string, std::string> activeMessageEntryId;
    std::unordered_map<std::string, std::string> activeThoughtEntryId;
    // Sessions whose history the agent is replaying during a load.
    std::unordered_set<std::string> replayingSessions;
    // Desktop conversations whose history came from the transcript and that the agent is loading too:
    // what it replays of their timeline meanwhile is already there and is not taken again.
    std::unordered_set<std::string> attachingSessions;
    // Per desktop conversation, the transcript size last taken in.
    std::unordered_map<std::string, std::int64_t> desktopTranscriptSizes;
    // Sessions the user closed; never listed again.
    std::unordered_set<std::string> hiddenSessionIds;
    // Per session, the course of its turns.
    std::unordered_map<std::string, TurnRecord> turns;
    // Sessions the agent has made whose creation is not finished (the companion's options are being
    // applied): what the agent sends of them is folded quietly, and they go out whole once made.
    std::unordered_set<std::string> creatingSessions;
    // How many creations wait for the agent's answer or apply options.
    std::size_t creationsUnderWay = 0;
    // While creations are under way, events of sessions the hub does not hold yet: the agent speaks of a
    // new session (its slash commands) before its answer to the creation has reached the hub.
    std::deque<agent::ACPEvent> eventsAwaitingCreation;
    // Cloud session id to the remote agent's conversation id.
    std::unordered_map<std::string, std::string> cloudConversationIds;

    protocol::SessionState* session(const std::string& id) {
        const auto found = sessions.find(id);
        return found == sessions.end() ? nullptr : &found->second;
    }
    const protocol::SessionState* session(const std::string& id) const {
        const auto found = sessions.find(id);
        return found == sessions.end() ? nullptr : &found->second;
    }

    // Whether a task carries the session's turn.
    bool isCarried(const std::string& id) const;
    // Whether the session's turn `turn` is its latest and has not ended.
    bool isTurnOpen(const std::string& id, std::uint64_t turn) const;
    // Whether the session's turn `turn` has ended.
    bool hasTurnEnded(const std::string& id, std::uint64_t turn) const;
    // Abandons the session's current turn, if it has had one.
    void abandonTurn(const std::string& id);

    // Ends the session's open entries: the next chunk of any kind starts a new one.
    void closeActiveEntries(const std::string& id);

    // Drops the session and everything held for it, as when it is closed.
    void forgetSession(const std::string& id);

    // The sessions of `sessionOrder` that the hub holds, in that order.
    std::vector<const protocol::SessionState*> orderedSessions() const;
};

} // namespace oriel::hub
