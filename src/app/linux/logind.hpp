#pragma once

// Where systemd-logind answers on the system bus.
namespace oriel::app::logind {

inline constexpr char service[] = "org.freedesktop.login1";
inline constexpr char path[] = "/org/freedesktop/login1";
inline constexpr char managerInterface[] = "org.freedesktop.login1.Manager";

} // namespace oriel::app::logind
