#pragma once

#include "protocol/messages/server_message.hpp"

#include <string>
#include <vector>

namespace oriel::hub::testing {

// A short text for a message, enough for a test to say what it expects: "appended assistant A",
// "delta B", "status awaitingApproval", "resolved <request> cancelled"...
std::string describe(const protocol::ServerMessage& message);
std::vector<std::string> describe(const std::vector<protocol::ServerMessage>& messages);

// "<kind> <text>" for each entry of a timeline.
std::vector<std::string> describeTimeline(const std::vector<protocol::TimelineEntry>& timeline);

} // namespace oriel::hub::testing
