#pragma once

#include <string>

namespace oriel::app {

// The user's configuration folder: $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
std::string configHome();

} // namespace oriel::app
