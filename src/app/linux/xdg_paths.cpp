#include "app/linux/xdg_paths.hpp"

#include "platform/paths.hpp"

#include <cstdlib>

namespace oriel::app {

std::string configHome() {
    // A relative value is invalid by the base-directory rules and must be ignored.
    if (const char* value = std::getenv("XDG_CONFIG_HOME"); value != nullptr && value[0] == '/') {
        return value;
    }
    return platform::homeDirectory() + "/.config";
}

std::string autostartFolder(const std::string& configFolder) {
    return configFolder + "/autostart";
}

} // namespace oriel::app
