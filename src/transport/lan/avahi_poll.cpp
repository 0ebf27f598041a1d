#include "transport/lan/avahi_poll.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/time.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace oriel::transport::detail {

using boost::asio::posix::stream_descriptor;

struct WatchState {
    AsioAvahiPoll* poll = nullptr; // valid until the watch is freed
    AvahiWatch* handle = nullptr;
    int fd = -1;
    std::shared_ptr<stream_descriptor> descriptor;
    AvahiWatchEvent wanted{};
    AvahiWatchEvent happened{};
    AvahiWatchCallback callback = nullptr;
    void* userdata = nullptr;
    bool freed = false;
    bool readPending = false;
    bool writePending = false;
};

struct TimeoutState {
    explicit TimeoutState(const AsioAvahiPoll::Strand& strand)
        : timer(strand) {}

    boost::asio::steady_timer timer;
    AvahiTimeout* handle = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void* userdata = nullptr;
    // Each schedule has its own number: a wait that is no longer current does nothing.
    std::uint64_t generation = 0;
    bool freed = false;
};

} // namespace oriel::transport::detail

// The opaque types that Avahi's interface leaves to the implementation. Pending waits hold the state,
// never these handles, so a watch or timeout freed from its own callback is never touched again.
struct AvahiWatch {
    std::shared_ptr<oriel::transport::detail::WatchState> state;
};

struct AvahiTimeout {
    std::shared_ptr<oriel::transport::detail::TimeoutState> state;
};

namespace oriel::transport {
namespace {

using boost::asio::posix::stream_descriptor;
using detail::TimeoutState;
using detail::WatchState;

AvahiWatchEvent operator|(AvahiWatchEvent a, AvahiWatchEvent b) {
    return static_cast<AvahiWatchEvent>(static_cast<int>(a) | static_cast<int>(b));
}

// What the descriptor is ready for now: a completed wait only says that it was.
AvahiWatchEvent readyEvents(int fd, AvahiWatchEvent wanted) {
    pollfd entry{fd, 0, 0};
    if ((wanted & AVAHI_WATCH_IN) != 0) {
        entry.events |= POLLIN;
    }
    if ((wanted & AVAHI_WATCH_OUT) != 0) {
        entry.events |= POLLOUT;
    }
    int result = 0;
    do {
        result = ::poll(&entry, 1, 0);
    } while (result < 0 && errno == EINTR);
    AvahiWatchEvent events{};
    if (result <= 0) {
        return events;
    }
    if ((entry.revents & POLLIN) != 0) {
        events = events | AVAHI_WATCH_IN;
    }
    if ((entry.revents & POLLOUT) != 0) {
        events = events | AVAHI_WATCH_OUT;
    }
    if ((entry.revents & (POLLERR | POLLNVAL)) != 0) {
        events = events | AVAHI_WATCH_ERR;
    }
    if ((entry.revents & POLLHUP) != 0) {
        events = events | AVAHI_WATCH_HUP;
    }
    return events;
}

void service(const std::shared_ptr<WatchState>& state);
void postService(const std::shared_ptr<WatchState>& state);

// Wakes the watch on the next readiness edge of each wanted direction that has no wait pending.
void queueWaits(const std::shared_ptr<WatchState>& state) {
    const auto wake = [state](bool WatchState::*pending) {
        return [state, pending](const boost::system::error_code& error) {
            (*state).*pending = false;
            if (error != boost::asio::error::operation_aborted) {
                service(state);
            }
        };
    };
    if ((state->wanted & AVAHI_WATCH_IN) != 0 && !state->readPending) {
        state->readPending = true;
        state->descriptor->async_wait(stream_descriptor::wait_read, wake(&WatchState::readPending));
    }
    if ((state->wanted & AVAHI_WATCH_OUT) != 0 && !state->writePending) {
        state->writePending = true;
        state->descriptor->async_wait(stream_descriptor::wait_write, wake(&WatchState::writePending));
    }
}

// Avahi's watches are level-triggered: the callback runs as long as the descriptor is ready for a
// wanted event. The reactor only reports edges, and a wait reports none that came before it was
// queued, so the waits are queued first and the descriptor is then asked directly what it is ready
// for; while it stays ready the check is posted again, letting other work run in between.
void service(const std::shared_ptr<WatchState>& state) {
    if (state->freed || state->wanted == 0) {
        return;
    }
    queueWaits(state);
    const AvahiWatchEvent events = readyEvents(state->fd, state->wanted);
    if (events == 0) {
        return;
    }
    state->happened = events;
    state->callback(state->handle, state->fd, events, state->userdata);
    if (state->freed) {
        return;
    }
    state->happened = AvahiWatchEvent{};
    postService(state);
}

void postService(const std::shared_ptr<WatchState>& state) {
    boost::asio::post(state->descriptor->get_executor(), [state] { service(state); });
}

AvahiWatch* watchNew(const AvahiPoll* api, int fd, AvahiWatchEvent event, AvahiWatchCallback callback,
                     void* userdata) {
    auto* poll = static_cast<AsioAvahiPoll*>(api->userdata);
    try {
        auto state = std::make_shared<WatchState>();
        state->poll = poll;
        state->fd = fd;
        state->wanted = event;
        state->callback = callback;
        state->userdata = userdata;
        state->descriptor = poll->acquireDescriptor(fd);
        auto* watch = new AvahiWatch{state};
        state->handle = watch;
        // Never called back from inside Avahi's own call.
        postService(state);
        return watch;
    } catch (...) {
        return nullptr; // Avahi reports a watch that cannot be made as out of memory
    }
}

void watchUpdate(AvahiWatch* watch, AvahiWatchEvent event) {
    watch->state->wanted = event;
    postService(watch->state);
}

AvahiWatchEvent watchGetEvents(AvahiWatch* watch) {
    return watch->state->happened;
}

void watchFree(AvahiWatch* watch) {
    const auto state = watch->state;
    state->freed = true;
    state->poll->releaseDescriptor(state->fd);
    delete watch;
}

// Avahi gives absolute times on the wall clock; the timer counts on the monotonic one.
std::chrono::steady_clock::duration untilWallClock(const timeval& when) {
    timeval now{};
    ::gettimeofday(&now, nullptr);
    const auto delta = std::chrono::seconds(when.tv_sec - now.tv_sec) +
                       std::chrono::microseconds(when.tv_usec - now.tv_usec);
    return std::max<std::chrono::steady_clock::duration>(delta, std::chrono::steady_clock::duration::zero());
}

void schedule(const std::shared_ptr<TimeoutState>& state, const timeval* when) {
    const auto generation = ++state->generation;
    if (when == nullptr) {
        state->timer.cancel();
        return;
    }
    state->timer.expires_after(untilWallClock(*when));
    state->timer.async_wait([state, generation](const boost::system::error_code&) {
        if (state->freed || state->generation != generation) {
            return;
        }
        ++state->generation; // a timeout that fired stays off until it is updated
        state->callback(state->handle, state->userdata);
    });
}

AvahiTimeout* timeoutNew(const AvahiPoll* api, const timeval* when, AvahiTimeoutCallback callback,
                         void* userdata) {
    auto* poll = static_cast<AsioAvahiPoll*>(api->userdata);
    try {
        auto state = std::make_shared<TimeoutState>(poll->strand());
        state->callback = callback;
        state->userdata = userdata;
        auto* timeout = new AvahiTimeout{state};
        state->handle = timeout;
        schedule(state, when);
        return timeout;
    } catch (...) {
        return nullptr;
    }
}

void timeoutUpdate(AvahiTimeout* timeout, const timeval* when) {
    schedule(timeout->state, when);
}

void timeoutFree(AvahiTimeout* timeout) {
    timeout->state->freed = true;
    timeout->state->timer.cancel();
    delete timeout;
}

} // namespace

AsioAvahiPoll::AsioAvahiPoll(Strand strand)
    : strand_(std::move(strand)) {
    api_.userdata = this;
    api_.watch_new = watchNew;
    api_.watch_update = watchUpdate;
    api_.watch_get_events = watchGetEvents;
    api_.watch_free = watchFree;
    api_.timeout_new = timeoutNew;
    api_.timeout_update = timeoutUpdate;
    api_.timeout_free = timeoutFree;
}

std::shared_ptr<boost::asio::posix::stream_descriptor> AsioAvahiPoll::acquireDescriptor(int fd) {
    auto& entry = descriptors_[fd];
    if (!entry.descriptor) {
        try {
            // The descriptor belongs to Avahi's D-Bus connection: it is released, never closed, here.
            entry.descriptor.reset(new boost::asio::posix::stream_descriptor(strand_, fd),
                                   [](boost::asio::posix::stream_descriptor* descriptor) {
                                       if (descriptor->is_open()) {
                                           descriptor->release();
                                       }
                                       delete descriptor;
                                   });
        } catch (...) {
            descriptors_.erase(fd);
            throw;
        }
    }
    ++entry.users;
    return entry.descriptor;
}

void AsioAvahiPoll::releaseDescriptor(int fd) {
    const auto found = descriptors_.find(fd);
    if (found == descriptors_.end() || --found->second.users > 0) {
        return;
    }
    // Ends the waits still pending on it and takes it out of the reactor before its owner closes it.
    if (found->second.descriptor->is_open()) {
        found->second.descriptor->release();
    }
    descriptors_.erase(found);
}

} // namespace oriel::transport
