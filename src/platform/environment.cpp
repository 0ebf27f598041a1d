/*
 * Converts the process's environ array to a name-to-value map and back into "NAME=value" strings,
 * which come out sorted by name because the map is ordered.
 */
#include "platform/environment.hpp"

#include <string_view>

extern char** environ;

namespace oriel::platform {

Environment currentEnvironment() {
    Environment result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text{*entry};
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            continue;
        }
        // Splits at the first "=", so "A=b=c" gives A with "b=c"; emplace leaves an earlier value
        // of the same name untouched.
        result.emplace(std::string{text.substr(0, equals)}, std::string{text.substr(equals + 1)});
    }
    return result;
}

std::vector<std::string> environmentEntries(const Environment& environment) {
    std::vector<std::string> entries;
    entries.reserve(environment.size());
    for (const auto& [name, value] : environment) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

} // namespace oriel::platform
