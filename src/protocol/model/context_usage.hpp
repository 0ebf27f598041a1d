#pragma once

#include <cstdint>

namespace oriel::protocol {

// The size of the context window of every usage the bridge makes itself: 2^20 tokens.
inline constexpr std::int64_t defaultContextSize = 1048576;

// How much of the agent's context window a session uses, in tokens.
struct ContextUsage {
    std::int64_t used = 0;
    std::int64_t size = 0;

    bool operator==(const ContextUsage&) const = default;
};

} // namespace oriel::protocol
