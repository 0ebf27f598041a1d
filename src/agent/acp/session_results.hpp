#pragma once

#include "agent/acp/acp_types.hpp"
#include "platform/timestamp.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

// The agent's answers to the session operations, read member by member with their defaults, and the
// prompt content the bridge sends.
namespace oriel::agent {

// The result as a JSON object; an empty object when it is not one.
const boost::json::object& resultObject(const boost::json::value& result);

// One element of "session/list"'s "sessions"; none without a string "sessionId". `listedAt` stands in
// for a missing or unreadable date.
std::optional<ACPListedSession> parseListedSession(const boost::json::object& element,
                                                   platform::Timestamp listedAt);

// Every readable session of a "session/list" result, in the agent's order.
std::vector<ACPListedSession> parseSessionList(const boost::json::value& result,
                                               platform::Timestamp listedAt);

// The account tier name under "_meta" / "antigravity" / "tier" / "name"; "" when absent.
std::string sessionTier(const boost::json::object& result);

// The result of "session/prompt": its stop reason ("end_turn" by default) and usage.
ACPPromptResult parsePromptResult(const boost::json::value& result);

// The content blocks of a prompt: the text when not empty, then the image when given; one empty text
// block when neither.
boost::json::array promptContentBlocks(std::string_view text, const std::optional<std::string>& imageBase64,
                                       const std::optional<std::string>& imageMimeType);

} // namespace oriel::agent
