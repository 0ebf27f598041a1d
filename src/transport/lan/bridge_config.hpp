#pragma once

#include "protocol/companion_constants.hpp"
#include "protocol/model/permission_policy_level.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace oriel::transport {

// What a load changes in the stored settings before it writes them back.
struct BridgeConfigOverrides {
    std::optional<std::uint16_t> port{};         // any value, 0 included
    std::optional<std::string> token{};          // ignored when empty
    std::optional<std::string> workspacesRoot{}; // ignored when empty; a leading "~" is the home folder
    // Starts from the defaults (new token, default port, root and level) instead of the file.
    bool regenerateToken = false;
};

// The settings that pair the companion with this computer and shape the hub, kept in
// "bridge-config.json" in the support folder. The file holds the pairing token, so it is only ever
// written whole, atomically, with mode 0600 in a folder created 0700.
//
// The operations are static and synchronous (they block on the file), and may run on any thread. Their
// read-modify-write of the file is serialised within the process, so that a level stored from the hub
// and a token regeneration from the application never undo each other.
struct BridgeConfig {
    std::string token;
    std::uint16_t port = protocol::CompanionConstants::defaultPort;
    std::string workspacesRoot; // absolute path of the folder under which workspaces are listed
    protocol::PermissionPolicyLevel defaultPermissionLevel = protocol::PermissionPolicyLevel::autoApproveSafe;

    bool operator==(const BridgeConfig&) const = default;

    // The stored settings (or the defaults with a new token when the file is missing or undecodable)
    // with the overrides applied, after writing them to the file. Throws platform::FileError when the
    // folder cannot be created or the file cannot be written, std::system_error when no token can be
    // made and std::invalid_argument when a text is not valid UTF-8; the file is then left as it was.
    static BridgeConfig loadOrCreate(const BridgeConfigOverrides& overrides = {});

    // Stores `level` as the default level, keeping the other settings. Reports no failure.
    static void saveDefaultPermissionLevel(protocol::PermissionPolicyLevel level) noexcept;

    // 48 lowercase hexadecimal characters from 24 bytes of the kernel's random generator. Throws
    // std::system_error when the generator fails: a token is never made of anything else.
    static std::string generateToken();

    // The path of the settings file, and of the support folder that holds it.
    static std::string configFileURL();
    static std::string directoryURL();
};

} // namespace oriel::transport
