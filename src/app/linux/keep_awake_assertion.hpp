#pragma once

#include <cstdint>
#include <optional>

namespace oriel::app {

// Keeps the machine from idle sleep while held.
class KeepAwakeAssertion {
public:
    virtual ~KeepAwakeAssertion() = default;

    // Takes a new assertion; its identity (never 0), or nothing when the system refused.
    virtual std::optional<std::uint32_t> create() = 0;

    // Releases the assertion of that identity; an unknown identity is ignored.
    virtual void release(std::uint32_t identity) = 0;
};

} // namespace oriel::app
