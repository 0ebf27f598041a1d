#pragma once

#include "platform/environment.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oriel::agent {

// Where `agy` is looked for, in order: the IDE's known install places, then each entry of `path`.
std::vector<std::string> agyCandidates(const std::string& home, std::optional<std::string_view> path);

// The first candidate that is an executable file, for this user's home and PATH.
std::optional<std::string> locateAgy();

// The arguments of `agy` in its Agent Client Protocol mode.
std::vector<std::string> agyAcpArguments();

// The PATH of the agent: the IDE's and the usual tool folders first, then the bridge's own entries,
// each once, empty ones dropped.
std::string agentSearchPath(const std::string& home, std::optional<std::string_view> bridgePath);

// An environment without the credential variables of the user's shell, so that the agent tool signs in
// with the IDE's account.
platform::Environment withoutShellCredentials(platform::Environment environment);

// The bridge's environment with the agent's PATH and without the credential variables of the user's
// shell.
platform::Environment agentEnvironment(platform::Environment bridge, const std::string& home);

} // namespace oriel::agent
