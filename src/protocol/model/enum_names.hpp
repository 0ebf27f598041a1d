#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace oriel::protocol {

// Each plain enumeration of the protocol specialises this with the raw value of every case, in
// declaration order. The raw value of a case is its name.
template <class Enum>
struct EnumNames;

template <class Enum>
constexpr std::string_view rawValue(Enum value) {
    return EnumNames<Enum>::names[static_cast<std::size_t>(value)];
}

// The case whose raw value is exactly `text` (letter case counts), or nothing.
template <class Enum>
constexpr std::optional<Enum> fromRawValue(std::string_view text) {
    const auto& names = EnumNames<Enum>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == text) {
            return static_cast<Enum>(i);
        }
    }
    return std::nullopt;
}

} // namespace oriel::protocol
