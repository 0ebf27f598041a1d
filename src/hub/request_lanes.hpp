#pragma once

#include "protocol/messages/client_message.hpp"

#include <compare>
#include <optional>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

// The order in which the hub lets companion requests take effect.
namespace oriel::hub {

// One line of work that takes effect in the order it reaches the hub.
struct RequestLane {
    enum class Kind {
        // Lanes of their own: the work waits there first.
        client, // every request of one subscriber
        posts,  // the prompts posted into one desktop conversation, which the IDE takes in that order
        // Lanes that work enters once it is first in its own.
        session,     // the requests that change one session
        treeLookups, // the git requests while they find their working tree, in the order they came
        tree,        // the git commands of one working tree, named by its top folder
    };
    Kind kind = Kind::client;
    std::string name;

    auto operator<=>(const RequestLane&) const = default;
};

// Where a request waits before it takes effect.
struct RequestLanes {
    // Its sender's lane; none for a ping, answered at once.
    std::optional<RequestLane> sender;
    // Entered once the request is first in its sender's lane: the session it changes.
    std::vector<RequestLane> others;
    // A git request, which also enters the lane of the working tree that holds this session's folder.
    std::optional<std::string> gitSessionId;
};

RequestLanes requestLanes(const protocol::ClientMessage& message, const boost::uuids::uuid& clientId);

// The sender's lane, in which a reply made outside the hub keeps its place among the hub's.
RequestLane clientLane(const boost::uuids::uuid& clientId);

// Whether the request's only effect is its reply to the sender: a sender that is gone needs no work.
bool onlyReplies(const protocol::ClientMessage& message);

} // namespace oriel::hub
