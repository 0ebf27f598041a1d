#pragma once

#include "platform/unique_fd.hpp"

#include <string>

namespace oriel::transport {

// An exclusive lock on a file of the support folder, taken at once or not at all and held for the life
// of the object. It is `flock`'s: it goes with the last descriptor, so a process that ends however it
// ends lets it go, and two opens of the file conflict even within one process.
class ExclusiveFileLock {
public:
    enum class State { held, heldElsewhere, failed };

    // Creates the file (0600) and its folder (0700) when missing, then tries the lock without waiting.
    explicit ExclusiveFileLock(const std::string& path);

    State state() const { return state_; }
    // Why the lock could not be taken; empty when it is held.
    const std::string& failure() const { return failure_; }

private:
    platform::UniqueFd fd_;
    State state_ = State::failed;
    std::string failure_;
};

} // namespace oriel::transport
