#pragma once

#include <functional>

namespace oriel::app {

// While it lives, `stop` runs if the process ends through std::exit. Qt ends it that way, from within
// the event loop, when its connection to the display breaks, as when the desktop session ends: the
// bridge must still stop as for a quit. One at a time.
class StopAtExit {
public:
    explicit StopAtExit(std::function<void()> stop);
    ~StopAtExit();

    StopAtExit(const StopAtExit&) = delete;
    StopAtExit& operator=(const StopAtExit&) = delete;

private:
    std::function<void()> stop_;
};

} // namespace oriel::app
