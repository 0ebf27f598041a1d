#pragma once

#include "platform/hash_combine.hpp"

#include <string>

namespace oriel::protocol {

// A command the agent offers in a session. Identity: `name`.
struct SlashCommand {
    std::string name;
    std::string description;

    bool operator==(const SlashCommand&) const = default;
};

} // namespace oriel::protocol

template <>
struct std::hash<oriel::protocol::SlashCommand> {
    std::size_t operator()(const oriel::protocol::SlashCommand& v) const noexcept {
        return oriel::platform::hashAll(v.name, v.description);
    }
};
