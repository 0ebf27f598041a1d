#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace oriel::app {

// Keeps the machine from idle sleep while held.
class KeepAwakeAssertion {
public:
    // The identity of the new assertion (never 0), or nothing when the system refused it.
    using Created = std::function<void(std::optional<std::uint32_t>)>;

    virtual ~KeepAwakeAssertion() = default;

    // Asks for a new assertion without waiting for the system: `done` runs later, on the calling
    // thread, unless this object is gone by then (an assertion granted meanwhile is then released).
    virtual void create(Created done) = 0;

    // Releases the assertion of that identity; an unknown identity is ignored.
    virtual void release(std::uint32_t identity) = 0;
};

} // namespace oriel::app
