#include "app/controller/boot_clock_scheduler.hpp"

#include "platform/log_line.hpp"

#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/timerfd.h>

namespace oriel::app {

namespace {

void logFailure(const char* call) {
    platform::logError() << "[BootClockScheduler] " << call << ": " << std::strerror(errno)
                         << "; the delay uses a timer that pauses while the machine sleeps";
}

// A timer descriptor armed for `delay`; an invalid one, with the failure logged, when the system
// gives none.
platform::UniqueFd bootClockTimer(std::chrono::milliseconds delay) {
    platform::UniqueFd descriptor(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK));
    if (descriptor.get() < 0) {
        logFailure("timerfd_create");
        return descriptor;
    }
    // A zero expiry would disarm the timer: the shortest delay is one nanosecond.
    const auto nanoseconds =
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count(), 1);
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
    expiry.it_value.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    if (::timerfd_settime(descriptor.get(), 0, &expiry, nullptr) != 0) {
        logFailure("timerfd_settime");
        return platform::UniqueFd();
    }
    return descriptor;
}

} // namespace

BootClockScheduler::~BootClockScheduler() = default;

Scheduler::TimerId BootClockScheduler::schedule(std::chrono::milliseconds delay,
                                                std::function<void()> action) {
    const TimerId id = ++nextId_;
    platform::UniqueFd descriptor = bootClockTimer(delay);
    std::unique_ptr<QSocketNotifier> notifier;
    if (descriptor.get() >= 0) {
        notifier = std::make_unique<QSocketNotifier>(descriptor.get(), QSocketNotifier::Read);
        connect(notifier.get(), &QSocketNotifier::activated, this, [this, id] { fire(id); });
    } else {
        // The callers promise not to throw: a delay that pauses while asleep is better than none.
        QTimer::singleShot(delay, this, [this, id] { fire(id); });
    }
    timers_.emplace(id, Timer{std::move(descriptor), std::move(notifier), std::move(action)});
    return id;
}

void BootClockScheduler::cancel(TimerId timer) {
    timers_.erase(timer);
}

void BootClockScheduler::fire(TimerId timer) {
    const auto found = timers_.find(timer);
    if (found == timers_.end()) {
        return;
    }
    Timer fired = std::move(found->second);
    timers_.erase(found);
    if (fired.notifier) {
        // The notifier is inside its own signal: it goes once the event loop has left it.
        fired.notifier->setEnabled(false);
        fired.notifier.release()->deleteLater();
    }
    fired.action();
}

} // namespace oriel::app
