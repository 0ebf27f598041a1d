#pragma once

#include "platform/hash_combine.hpp"

#include <optional>
#include <string>
#include <vector>

namespace oriel::protocol {

// One value an agent configuration option can take. Identity: `value`.
struct ConfigChoice {
    std::string value;
    std::string name;
    std::optional<std::string> description;

    bool operator==(const ConfigChoice&) const = default;
};

// One configuration option of an agent session ("model", "thought_level", "mode"...). Identity: `id`.
struct ConfigOption {
    std::string id;
    std::string name;
    std::string category;
    std::string currentValue;
    std::vector<ConfigChoice> options;

    bool operator==(const ConfigOption&) const = default;
};

} // namespace oriel::protocol

template <>
struct std::hash<oriel::protocol::ConfigChoice> {
    std::size_t operator()(const oriel::protocol::ConfigChoice& v) const noexcept {
        return oriel::platform::hashAll(v.value, v.name, v.description);
    }
};

template <>
struct std::hash<oriel::protocol::ConfigOption> {
    std::size_t operator()(const oriel::protocol::ConfigOption& v) const noexcept {
        std::size_t seed = oriel::platform::hashAll(v.id, v.name, v.category, v.currentValue);
        for (const auto& choice : v.options) {
            oriel::platform::hashCombine(seed, choice);
        }
        return seed;
    }
};
