#pragma once

#include "platform/hash_combine.hpp"

#include <string>
#include <string_view>

namespace oriel::protocol {

// One answer the agent offers to a permission request. Identity: `optionId`.
struct PermissionOption {
    std::string optionId;
    std::string name;
    std::string kind;

    // Whether the lower-cased kind, else the lower-cased option id, contains `lowerCaseWord`.
    // The name is never looked at.
    bool matches(std::string_view lowerCaseWord) const;
    bool isAllowOption() const { return matches("allow"); }
    bool isAlwaysOption() const { return matches("always"); }

    bool operator==(const PermissionOption&) const = default;
};

} // namespace oriel::protocol

template <>
struct std::hash<oriel::protocol::PermissionOption> {
    std::size_t operator()(const oriel::protocol::PermissionOption& v) const noexcept {
        return oriel::platform::hashAll(v.optionId, v.name, v.kind);
    }
};
