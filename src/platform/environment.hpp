#pragma once

#include <map>
#include <string>
#include <vector>

namespace oriel::platform {

// A process environment, variable name to value.
using Environment = std::map<std::string, std::string>;

// This process's own environment; an entry without "=" is skipped, a repeated name keeps its first value.
Environment currentEnvironment();

// The "NAME=value" entries of an environment, as execve takes them.
std::vector<std::string> environmentEntries(const Environment& environment);

} // namespace oriel::platform
