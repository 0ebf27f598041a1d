#include "app/main/stop_at_exit.hpp"

#include <cstdlib>

namespace oriel::app {

namespace {

// The stop of the living StopAtExit: what std::atexit runs takes no context.
std::function<void()>* armed = nullptr;

void runArmed() {
    if (armed != nullptr) {
        auto stop = std::move(*armed);
        armed = nullptr;
        stop();
    }
}

} // namespace

StopAtExit::StopAtExit(std::function<void()> stop)
    : stop_(std::move(stop)) {
    static const bool registered = std::atexit(runArmed) == 0;
    (void)registered;
    armed = &stop_;
}

StopAtExit::~StopAtExit() {
    if (armed == &stop_) {
        armed = nullptr;
    }
}

} // namespace oriel::app
