#pragma once

#include "protocol/model/host_status.hpp"
#include "protocol/model/session_state.hpp"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace oriel::hub {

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
    // Per session, the number of the turn that a task (a prompt to the agent, a remote-agent run)
    // carries. Dropping the entry lets the task run on: it still ends its turn when its wait ends.
    std::unordered_map<std::string, std::uint64_t> runningPromptTasks;
    // Per session, the number of its latest turn: the late end of an older turn (after a cancel and a
    // new prompt) must not end the newer one.
    std::unordered_map<std::string, std::uint64_t> turnGenerations;
    // Per desktop conversation, the transcript size last taken in.
    std::unordered_map<std::string, std::int64_t> desktopTranscriptSizes;
    // Sessions the user closed; never listed again.
    std::unordered_set<std::string> hiddenSessionIds;
    // Per desktop conversation, the transcript size at which a turn was cancelled.
    std::unordered_map<std::string, std::int64_t> cancelledUntilFileSize;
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

    // Ends the session's open entries: the next chunk of any kind starts a new one.
    void closeActiveEntries(const std::string& id);

    // The sessions of `sessionOrder` that the hub holds, in that order.
    std::vector<const protocol::SessionState*> orderedSessions() const;
};

} // namespace oriel::hub
