#pragma once

#include "agent/acp/acp_event.hpp"

#include <optional>

#include <boost/json/object.hpp>

namespace oriel::agent {

// The event that the params of one "session/update" notification make; none for a kind the bridge
// does not know or an update without usable content.
std::optional<ACPEvent> eventForSessionUpdate(const boost::json::object& params);

// A tool call or its update, every missing member taking its default.
ACPEvent::ToolUpdate toolUpdateFrom(std::string sessionId, const boost::json::object& update);

} // namespace oriel::agent
