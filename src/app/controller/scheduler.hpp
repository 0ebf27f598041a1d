#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace oriel::app {

// Runs actions on the main thread once a delay has passed on a clock that keeps counting while the
// machine sleeps. Used on the main thread only.
class Scheduler {
public:
    using TimerId = std::uint64_t;

    virtual ~Scheduler() = default;

    // Calls `action` on the main thread `delay` from now, unless it is cancelled first or the scheduler
    // is gone. Each call has its own identity.
    virtual TimerId schedule(std::chrono::milliseconds delay, std::function<void()> action) = 0;

    // The action of `timer` will not run; nothing when it has run already or is unknown.
    virtual void cancel(TimerId timer) = 0;
};

} // namespace oriel::app
