#pragma once

#include "protocol/model/host_status.hpp"
#include "protocol/model/session_state.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>

namespace oriel::hub {

// The handle of the task that carries a session's turn. Cancelling it stops the task's own waits (a
// sleep), never the agent request or the process that the task waits on. Each turn has its own
// generation, so that the late end of an older turn can be told from the current one.
struct TurnTask {
    std::uint64_t generation = 0;
    std::shared_ptr<boost::asio::cancellation_signal> cancellation;

    void cancel() const {
        if (cancellation) {
            cancellation->emit(boost::asio::cancellation_type::all);
        }
    }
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
    std::unordered_map<std::string, TurnTask> runningPromptTasks;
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

    // The sessions of `sessionOrder` that the hub holds, in that order.
    std::vector<const protocol::SessionState*> orderedSessions() const;
};

} // namespace oriel::hub
