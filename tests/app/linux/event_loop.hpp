#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <chrono>

namespace oriel::app::test {

// Runs the event loop until `done` holds or `timeout` has passed; whether it holds.
template <typename Predicate>
bool runUntil(Predicate done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Runs the event loop for `duration`, so that anything already sent has time to arrive.
inline void runFor(std::chrono::milliseconds duration) {
    runUntil([] { return false; }, duration);
}

} // namespace oriel::app::test
