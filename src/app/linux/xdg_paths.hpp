#pragma once

#include <string>

namespace oriel::app {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::string configHome();

// The XDG autostart folder of the configuration folder `configFolder`.
std::string autostartFolder(const std::string& configFolder = configHome());

} // namespace oriel::app
