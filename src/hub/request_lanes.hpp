#pragma once

#include "protocol/messages/client_message.hpp"

#include <compare>
#include <string>
#include <vector>

#include <boost/uuid/uuid.hpp>

// The order in which the hub lets companion requests take effect.
namespace oriel::hub {

// One line of work that takes effect in the order it reaches the hub.
struct RequestLane {
    enum class Kind {
        client,  // every request of one subscriber
        session, // the requests that change one session
        git,     // the bridge's git commands: sessions in different folders may share one working tree
        posts,   // the prompts posted into one desktop conversation, which the IDE takes in that order
    };
    Kind kind = Kind::client;
    std::string name;

    auto operator<=>(const RequestLane&) const = default;
};

// The lanes a request waits in: its sender's (but a ping's, answered at once), its session's when it
// changes a session, and the one of every git command.
std::vector<RequestLane> requestLanes(const protocol::ClientMessage& message,
                                      const boost::uuids::uuid& clientId);

// Whether the request's only effect is its reply to the sender: a sender that is gone needs no work.
bool onlyReplies(const protocol::ClientMessage& message);

} // namespace oriel::hub
