#pragma once

#include "platform/timestamp.hpp"
#include "protocol/model/config_option.hpp"
#include "protocol/model/context_usage.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace oriel::agent {

// The outcome of a start of the agent.
struct ACPInitInfo {
    std::string engineVersion;
    std::string tier;
    bool operator==(const ACPInitInfo&) const = default;
};

// One session as the agent lists it.
struct ACPListedSession {
    std::string sessionId;
    std::string title;
    std::string cwd;
    platform::Timestamp updatedAt;
    bool operator==(const ACPListedSession&) const = default;
};

// The outcome of one prompt turn.
struct ACPPromptResult {
    std::string stopReason;
    std::optional<protocol::ContextUsage> usage;
    bool operator==(const ACPPromptResult&) const = default;
};

// A session that the agent created or loaded: its id, the account's tier name ("" when the agent gave
// none) and the session's configuration options.
struct ACPSessionResult {
    std::string sessionId;
    std::string tier;
    std::vector<protocol::ConfigOption> configOptions;
    bool operator==(const ACPSessionResult&) const = default;
};

// The id of a request that the agent sent, kept in the JSON type it came in so that the answer echoes it.
using RPCId = std::variant<std::int64_t, std::string>;

// The message's "id" as an integer, else as a string, else nothing.
std::optional<RPCId> rpcId(const boost::json::object& message);
boost::json::value rpcIdJson(const RPCId& id);

// A permission request of the agent that has not been answered yet.
struct PendingPermission {
    RPCId rpcId;
    std::string sessionId;
};

} // namespace oriel::agent
