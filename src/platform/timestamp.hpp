#pragma once

#include <chrono>

namespace oriel::platform {

// A point in time to the microsecond. The range reaches well past year 1 and year 9999, which the
// companion form of dates needs for its "most distant past" and its latest date.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

inline Timestamp now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

// 0001-01-01T00:00:00Z: what a date that cannot be read stands for when it must sort last.
inline constexpr Timestamp distantPast() {
    using namespace std::chrono;
    return Timestamp{sys_days{year{1} / January / 1}};
}

// 9999-12-31T23:59:59Z: the latest date the companion form can write.
inline constexpr Timestamp distantFuture() {
    using namespace std::chrono;
    return Timestamp{sys_days{year{9999} / December / 31} + hours{23} + minutes{59} + seconds{59}};
}

} // namespace oriel::platform
