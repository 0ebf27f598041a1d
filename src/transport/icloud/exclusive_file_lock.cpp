/*
 * Takes the lock in the constructor alone: it makes the lock file's folder and the file, then
 * tries a non-blocking exclusive `flock`, and leaves `state()` and `failure()` to report the
 * outcome.
 */
#include "transport/icloud/exclusive_file_lock.hpp"

#include "platform/atomic_file.hpp"
#include "platform/file_error.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace oriel::transport {

ExclusiveFileLock::ExclusiveFileLock(const std::string& path) {
    try {
        const auto slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            platform::createDirectories(path.substr(0, slash), 0700);
        }
    } catch (const platform::FileError& error) {
        failure_ = error.what();
        return;
    }
    fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd_.get() < 0) {
        failure_ = "cannot open " + path + ": " + std::strerror(errno);
        return;
    }
    int result = 0;
    // Retried only when a signal interrupts the call; with LOCK_NB a lock held elsewhere fails at
    // once instead of waiting.
    do {
        result = ::flock(fd_.get(), LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0) {
        state_ = State::held;
        return;
    }
    // Only EWOULDBLOCK means another descriptor holds the lock; any other error leaves the state
    // failed.
    state_ = errno == EWOULDBLOCK ? State::heldElsewhere : State::failed;
    failure_ = "cannot lock " + path + ": " + std::strerror(errno);
    fd_.reset();
}

} // namespace oriel::transport
