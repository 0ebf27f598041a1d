#pragma once

#include <string_view>

namespace oriel::agent {

// The Python 3 sidecar that the IDE runs; SidecarBridge::install writes it out as companion_sidecar.py.
// ASCII only, standard library only.
extern const std::string_view sidecarScript;

} // namespace oriel::agent
