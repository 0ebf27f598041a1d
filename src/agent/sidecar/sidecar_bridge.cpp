#include "agent/sidecar/sidecar_bridge.hpp"

#include "agent/sidecar/sidecar_error.hpp"
#include "agent/sidecar/sidecar_script.hpp"
#include "platform/atomic_file.hpp"
#include "platform/file_error.hpp"
#include "platform/json_text.hpp"
#include "platform/opened_file.hpp"
#include "platform/paths.hpp"
#include "platform/read_file.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace oriel::agent::SidecarBridge {
namespace {

namespace json = boost::json;

constexpr std::string_view manifestName = "sidecar.json";
constexpr std::string_view scriptName = "companion_sidecar.py";

constexpr std::array<std::string_view, 2> fixedPython3Paths = {"/usr/bin/python3", "/usr/local/bin/python3"};

std::string manifestPath() {
    return sidecarDirectoryURL() + "/" + std::string(manifestName);
}

std::string scriptPath() {
    return sidecarDirectoryURL() + "/" + std::string(scriptName);
}

// The text of config.json; nothing when there is no such file.
std::optional<std::string> readConfigText(const std::string& path) {
    platform::OpenedFile file;
    try {
        file = platform::openForReading(path);
    } catch (const platform::FileError& error) {
        if (error.code().value() == ENOENT) {
            return std::nullopt;
        }
        throw;
    }
    if (S_ISDIR(file.attributes.st_mode)) {
        throw platform::FileError("cannot read", path, EISDIR);
    }
    // A FIFO or a device could block or never end, and the rename would replace it.
    if (!file.isRegular()) {
        throw SidecarError("Configuration Antigravity illisible : " + path +
                           " n'est pas un fichier ordinaire (fichier laissé intact).");
    }
    auto text = platform::readToEnd(file.descriptor.get());
    if (!text) {
        throw platform::FileError("cannot read", path, errno);
    }
    return text;
}

// The top-level object of config.json. A file that holds anything else, or a number beyond a double
// that could not be written back, is left for the user to mend rather than overwritten.
json::object readAgentConfig(const std::string& path) {
    const auto text = readConfigText(path);
    if (!text) {
        return {};
    }
    // Read exactly, so that every number the file holds is written back with its value.
    auto value = platform::parseJsonExactly(*text);
    if (!value || !value->is_object()) {
        throw SidecarError("Configuration Antigravity illisible : " + path +
                           " ne contient pas un objet JSON (fichier laissé intact).");
    }
    return std::move(value->get_object());
}

json::object takeObject(json::object& parent, std::string_view key) {
    if (auto* member = parent.if_contains(key); member != nullptr && member->is_object()) {
        return std::move(member->get_object());
    }
    return {};
}

std::string manifestText(const std::string& python) {
    json::object manifest;
    manifest["args"] = json::array{json::string(scriptName)};
    manifest["command"] = python;
    manifest["description"] = "Local Antigravity Desktop sync bridge for Oriel Remote on iPhone & iPad.";
    manifest["display_name"] = "Oriel Bridge for Antigravity";
    manifest["restart_policy"] = "always";
    return platform::prettyJson(manifest);
}

// Where config.json's bytes are: the target when the path is a link (dotfiles setups keep the file
// elsewhere), since the rename would otherwise put a plain file in the link's place.
std::string configTarget(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
        return path;
    }
    const std::unique_ptr<char, decltype(&std::free)> target{::realpath(path.c_str(), nullptr), &std::free};
    if (!target) {
        throw platform::FileError("cannot follow the link", path, errno);
    }
    return target.get();
}

// The text of config.json with the sidecar registered; throws when the file cannot be used.
std::string registeredConfig(const std::string& configPath, const std::string& projectId) {
    json::object config = readAgentConfig(configPath);
    json::object sidecars = takeObject(config, "sidecars");
    json::object entry = takeObject(sidecars, sidecarId);
    entry["enabled"] = true;
    if (!entry.contains("projectId")) {
        entry["projectId"] = projectId;
    }
    if (!entry.contains("schemaVersion")) {
        entry["schemaVersion"] = 1;
    }
    sidecars[sidecarId] = std::move(entry);
    config["sidecars"] = std::move(sidecars);
    return platform::prettyJson(config);
}

} // namespace

std::string sidecarDirectoryURL() {
    return platform::homeDirectory() + "/.gemini/config/sidecars/" + std::string(sidecarId);
}

std::string agentConfigURL() {
    return platform::homeDirectory() + "/.gemini/config/config.json";
}

std::string socketPath() {
    return platform::supportDirectory() + "/sidecar.sock";
}

bool isInstalled() {
    return platform::pathExists(manifestPath()) && platform::pathExists(scriptPath());
}

std::optional<std::string> findPython3() {
    const char* path = std::getenv("PATH");
    return detail::findPython3(fixedPython3Paths, path != nullptr ? path : "");
}

void install(const std::string& projectId) {
    detail::install(findPython3(), projectId);
}

namespace detail {

std::optional<std::string> findPython3(std::span<const std::string_view> fixedPaths,
                                       std::string_view searchPath) {
    for (const auto candidate : fixedPaths) {
        if (platform::isExecutableFile(std::string(candidate))) {
            return std::string(candidate);
        }
    }
    for (std::string candidate : platform::searchPathEntries(searchPath)) {
        // The IDE runs the manifest's command from a folder of its own: only absolute paths hold there.
        if (candidate.front() != '/') {
            continue;
        }
        if (candidate.back() != '/') {
            candidate += '/';
        }
        candidate += "python3";
        if (platform::isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

void install(const std::optional<std::string>& python, const std::string& projectId) {
    if (!python) {
        throw SidecarError("Python 3 introuvable (installez Homebrew python3 ou les Command Line Tools).");
    }
    // config.json is checked before anything is written and written last: an install that fails on
    // it must leave no manifest and script behind to read as installed, or it would never be retried.
    const std::string configPath = configTarget(agentConfigURL());
    const std::string config = registeredConfig(configPath, projectId);
    const std::string manifest = manifestText(*python);

    platform::createDirectories(sidecarDirectoryURL(), 0700);
    platform::createDirectories(platform::supportDirectory(), 0700);
    platform::writeFileAtomically(manifestPath(), manifest, 0644);
    platform::writeFileAtomically(scriptPath(), sidecarScript, 0700);
    platform::createDirectories(configPath.substr(0, configPath.find_last_of('/')), 0777);
    platform::writeFileAtomically(configPath, config, 0600);
}

} // namespace detail

} // namespace oriel::agent::SidecarBridge
