#pragma once

#include "app/controller/scheduler.hpp"
#include "platform/unique_fd.hpp"

#include <QObject>
#include <QSocketNotifier>
#include <map>
#include <memory>

namespace oriel::app {

// Each delay is a timer descriptor of CLOCK_BOOTTIME, which keeps counting while the machine is
// suspended, watched by the main thread's event loop. Lives on the main thread.
class BootClockScheduler final : public QObject, public Scheduler {
    Q_OBJECT

public:
    using QObject::QObject;
    ~BootClockScheduler() override;

    // Never throws: when the system gives no timer descriptor, the failure is logged and the delay
    // runs on a QTimer instead, which pauses while the machine sleeps.
    TimerId schedule(std::chrono::milliseconds delay, std::function<void()> action) override;
    void cancel(TimerId timer) override;

private:
    struct Timer {
        platform::UniqueFd descriptor;
        std::unique_ptr<QSocketNotifier> notifier;
        std::function<void()> action;
    };

    void fire(TimerId timer);

    TimerId nextId_ = 0;
    std::map<TimerId, Timer> timers_;
};

} // namespace oriel::app
