#pragma once

#include "protocol/messages/server_message.hpp"

#include <optional>
#include <string>
#include <vector>

// The answers to the agent's pending permission requests, over the hub's state.
namespace oriel::hub {

struct HubState;

// The request pending in the session under that id, when the option is one it offered.
const protocol::PermissionRequest* answerablePermission(const HubState& state, const std::string& sessionId,
                                                        const std::string& requestId,
                                                        const std::string& optionId);

// "Permission « <title> » → <option> (<note>)".
std::string permissionNoteText(const protocol::PermissionRequest* request, const std::string& optionId,
                               const std::optional<std::string>& note);

// Records an answer that the agent took: the request leaves the pending list, a note goes into the
// timeline and a running turn goes on (or keeps awaiting approval while other requests pend). A turn
// that has ended is never set running again. Returns the messages to broadcast.
std::vector<protocol::ServerMessage> recordPermissionAnswer(HubState& state, const std::string& requestId,
                                                            const std::string& sessionId,
                                                            const std::string& optionId,
                                                            const std::optional<std::string>& note);

// "Auto (<level short title>)", the note of an answer the level gave.
std::string autoResolutionNote(protocol::PermissionPolicyLevel level);

} // namespace oriel::hub
