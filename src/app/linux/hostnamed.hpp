#pragma once

// Where systemd-hostnamed answers on the system bus.
namespace oriel::app::hostnamed {

inline constexpr char service[] = "org.freedesktop.hostname1";
inline constexpr char path[] = "/org/freedesktop/hostname1";

} // namespace oriel::app::hostnamed
