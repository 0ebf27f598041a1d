/*
 * Reads and writes the id of a JSON-RPC message, accepting only the integer and string forms that
 * RPCId can hold.
 */
#include "agent/acp/acp_types.hpp"

namespace oriel::agent {

std::optional<RPCId> rpcId(const boost::json::object& message) {
    const auto* id = message.if_contains("id");
    if (id == nullptr) {
        return std::nullopt;
    }
    if (const auto* integer = id->if_int64()) {
        return RPCId{*integer};
    }
    // Integers above INT64_MAX arrive as uint64 and are refused, like fractional, null or object
    // ids: 2^63 gives nothing while an unsigned 42 becomes 42.
    if (const auto* unsignedInteger = id->if_uint64(); unsignedInteger && *unsignedInteger <= INT64_MAX) {
        return RPCId{static_cast<std::int64_t>(*unsignedInteger)};
    }
    if (const auto* text = id->if_string()) {
        return RPCId{std::string{*text}};
    }
    return std::nullopt;
}

boost::json::value rpcIdJson(const RPCId& id) {
    if (const auto* integer = std::get_if<std::int64_t>(&id)) {
        return boost::json::value(*integer);
    }
    return boost::json::value(std::get<std::string>(id));
}

} // namespace oriel::agent
