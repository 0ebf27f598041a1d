/*
 * Finds the agent executable and prepares how it is launched. locateAgy tries fixed install
 * locations, then each PATH entry of this process, and returns the first executable file.
 * agentEnvironment rewrites a given environment's PATH to a fixed list of system directories
 * followed by that environment's own entries, without duplicates, and removes six credential
 * variables.
 */
#include "agent/acp/agy_locator.hpp"

#include "platform/paths.hpp"

#include <algorithm>
#include <cstdlib>

namespace oriel::agent {
namespace {

std::optional<std::string_view> bridgePath() {
    const char* path = std::getenv("PATH");
    return path ? std::optional<std::string_view>{path} : std::nullopt;
}

} // namespace

std::vector<std::string> agyCandidates(const std::string& home, std::optional<std::string_view> path) {
    // Order is priority: per-user install directories, then application bundles, then common
    // binary directories; the first executable wins, so a copy here shadows one found on PATH.
    std::vector<std::string> candidates = {
        home + "/.gemini/bin/agy",
        home + "/.gemini/antigravity/bin/agy",
        "/Applications/Antigravity.app/Contents/Helpers/agy",
        "/Applications/Antigravity.app/Contents/Resources/bin/agy",
        home + "/Applications/Antigravity.app/Contents/Helpers/agy",
        "/Applications/Gemini.app/Contents/Helpers/agy",
        home + "/.local/bin/agy",
        home + "/bin/agy",
        "/opt/homebrew/bin/agy",
        "/usr/local/bin/agy",
    };
    if (path) {
        // PATH entries are appended after the fixed list, so they are tried last.
        for (const auto& entry : platform::searchPathEntries(*path)) {
            candidates.push_back(entry + "/agy");
        }
    }
    return candidates;
}

std::optional<std::string> locateAgy() {
    for (const auto& candidate : agyCandidates(platform::homeDirectory(), bridgePath())) {
        if (platform::isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::vector<std::string> agyAcpArguments() {
    return {"acp", "--app-data-dir", "antigravity", "--disable-telemetry"};
}

std::string agentSearchPath(const std::string& home, std::optional<std::string_view> bridgePath) {
    std::vector<std::string> entries = {
        home + "/.gemini/bin",
        home + "/.local/bin",
        "/opt/homebrew/bin",
        "/opt/homebrew/sbin",
        "/usr/local/bin",
        "/usr/bin",
        "/bin",
        "/usr/sbin",
        "/sbin",
    };
    if (bridgePath) {
        for (auto& entry : platform::searchPathEntries(*bridgePath)) {
            entries.push_back(std::move(entry));
        }
    }
    std::string joined;
    std::vector<std::string_view> seen;
    for (const auto& entry : entries) {
        // Skips empty entries and keeps each first occurrence, so with PATH "/usr/bin:/x" the
        // result ends in ":/sbin:/x", /usr/bin keeping its fixed position; seen holds views into
        // entries, which stays unchanged during the loop.
        if (entry.empty() || std::find(seen.begin(), seen.end(), entry) != seen.end()) {
            continue;
        }
        seen.push_back(entry);
        if (!joined.empty()) {
            joined += ':';
        }
        joined += entry;
    }
    return joined;
}

platform::Environment agentEnvironment(platform::Environment bridge, const std::string& home) {
    std::optional<std::string_view> oldPath;
    if (auto found = bridge.find("PATH"); found != bridge.end()) {
        oldPath = found->second;
    }
    // Sets PATH even when the given environment had none, to the fixed directories alone.
    bridge["PATH"] = agentSearchPath(home, oldPath);
    return withoutShellCredentials(std::move(bridge));
}

platform::Environment withoutShellCredentials(platform::Environment environment) {
    for (const char* name : {"GEMINI_API_KEY", "GOOGLE_API_KEY", "GOOGLE_APPLICATION_CREDENTIALS",
                             "GOOGLE_CLOUD_PROJECT", "GOOGLE_GENAI_USE_VERTEXAI", "AGY_ADC_AUTH"}) {
        environment.erase(name);
    }
    return environment;
}

} // namespace oriel::agent
