#pragma once

// The names under which the application shows itself to the desktop.
namespace oriel::app {

// What the user sees: the launcher's and the autostart entry's Name, the Applications folder's copy.
inline constexpr char applicationName[] = "Oriel Bridge for Antigravity";
// The short name: the tray item's title, and the name that window lists give the windows.
inline constexpr char visibleName[] = "Oriel Bridge";
// The launcher in share/applications, and the autostart entry.
inline constexpr char desktopFileName[] = "oriel-bridge.desktop";

} // namespace oriel::app
