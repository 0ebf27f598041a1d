#pragma once

#include "app/controller/scheduler.hpp"

#include <map>
#include <utility>

namespace oriel::app::test {

// A clock that moves only when the test says: the delays of the controller become exact steps.
class ManualScheduler final : public Scheduler {
public:
    TimerId schedule(std::chrono::milliseconds delay, std::function<void()> action) override {
        const TimerId id = ++nextId_;
        timers_.emplace(id, Timer{now_ + delay, std::move(action)});
        return id;
    }

    void cancel(TimerId timer) override { timers_.erase(timer); }

    // Moves the clock `duration` forward, running each action that falls due on the way, earliest
    // first (in the order scheduled when two fall due together), at its own time.
    void advance(std::chrono::milliseconds duration) {
        const auto target = now_ + duration;
        for (;;) {
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it) {
                if (it->second.due <= target && (due == timers_.end() || it->second.due < due->second.due)) {
                    due = it;
                }
            }
            if (due == timers_.end()) {
                break;
            }
            now_ = due->second.due;
            auto action = std::move(due->second.action);
            timers_.erase(due);
            action();
        }
        now_ = target;
    }

    std::size_t pendingCount() const { return timers_.size(); }
    // How many actions were scheduled so far, cancelled ones included.
    std::size_t scheduledCount() const { return nextId_; }

private:
    struct Timer {
        std::chrono::milliseconds due;
        std::function<void()> action;
    };

    std::chrono::milliseconds now_{0};
    TimerId nextId_ = 0;
    std::map<TimerId, Timer> timers_;
};

} // namespace oriel::app::test
