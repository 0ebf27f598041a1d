/*
 * Keeps the bridge's pairing settings in one JSON file. loadOrCreate reads the file, falls back to
 * a new random token and a default folder when the file is missing or invalid, applies the
 * overrides and writes the result back. saveDefaultPermissionLevel changes one member through the
 * same path. One process-wide mutex wraps each read-modify-write. Because decode rejects the whole
 * file on any bad member, a damaged file yields a new token.
 */
#include "transport/lan/bridge_config.hpp"

#include "platform/atomic_file.hpp"
#include "platform/json_text.hpp"
#include "platform/paths.hpp"
#include "platform/read_file.hpp"
#include "platform/unicode_text.hpp"

#include <cerrno>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <sys/random.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

namespace oriel::transport {
namespace {

using protocol::PermissionPolicyLevel;

// 24 random bytes, written out as 48 hex digits.
constexpr std::size_t tokenBytes = 24;
constexpr mode_t fileMode = 0600;
constexpr mode_t folderMode = 0700;

// The operations are static and callers sit on different threads (the application, the hub's
// executor); one lock for the file keeps each read-modify-write whole.
std::mutex& settingsFileMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string defaultWorkspacesRoot() {
    const std::string home = platform::homeDirectory();
    const std::string developer = home + "/Developer";
    struct stat info {};
    // If stat finds anything at ~/Developer, that path is used; otherwise the home directory
    // itself is used.
    return ::stat(developer.c_str(), &info) == 0 ? developer : home;
}

std::optional<std::uint16_t> portValue(const boost::json::value& value) {
    if (value.is_int64()) {
        const auto number = value.get_int64();
        // Negative values and values above 65535 are refused rather than wrapped, so 70000 gives
        // nothing.
        return number >= 0 && number <= 65535 ? std::optional<std::uint16_t>(number) : std::nullopt;
    }
    if (value.is_uint64()) {
        const auto number = value.get_uint64();
        return number <= 65535 ? std::optional<std::uint16_t>(number) : std::nullopt;
    }
    if (value.is_double()) {
        // A whole number written with a fraction part ("8787.0") still reads as that integer.
        const double number = value.get_double();
        // 8787.5 and -1.0 are refused, while 8787.0 gives 8787.
        if (number >= 0 && number <= 65535 && std::floor(number) == number) {
            return static_cast<std::uint16_t>(number);
        }
    }
    return std::nullopt;
}

// The settings of the file's text; nothing when a required member is missing or any member is invalid.
std::optional<BridgeConfig> decode(std::string_view text) {
    const auto document = platform::parseJson(text);
    if (!document || !document->is_object()) {
        return std::nullopt;
    }
    const auto& object = document->get_object();
    const auto token = object.if_contains("token");
    const auto port = object.if_contains("port");
    const auto root = object.if_contains("workspacesRoot");
    // The port's type is checked by portValue below; the other two members must be strings.
    if (token == nullptr || !token->is_string() || port == nullptr || root == nullptr || !root->is_string()) {
        return std::nullopt;
    }
    BridgeConfig config;
    config.token = token->get_string();
    config.workspacesRoot = root->get_string();
    const auto portNumber = portValue(*port);
    if (!portNumber) {
        return std::nullopt;
    }
    config.port = *portNumber;
    if (const auto level = object.if_contains("defaultPermissionLevel");
        level != nullptr && !level->is_null()) {
        if (!level->is_string()) {
            return std::nullopt;
        }
        const auto known = protocol::fromRawValue<PermissionPolicyLevel>(level->get_string());
        if (!known) {
            return std::nullopt;
        }
        config.defaultPermissionLevel = *known;
    }
    return config;
}

// Text that is not valid UTF-8 would make a file that the next load discards, and with it the token.
std::string encode(const BridgeConfig& config) {
    if (!platform::isValidUtf8(config.token) || !platform::isValidUtf8(config.workspacesRoot)) {
        throw std::invalid_argument("the pairing settings hold text that is not valid UTF-8");
    }
    boost::json::object object;
    object["token"] = config.token;
    object["port"] = config.port;
    object["workspacesRoot"] = config.workspacesRoot;
    object["defaultPermissionLevel"] = protocol::rawValue(config.defaultPermissionLevel);
    return boost::json::serialize(object);
}

void write(const BridgeConfig& config) {
    // The file gets mode 0600. encode's invalid_argument reaches the caller of loadOrCreate, while
    // saveDefaultPermissionLevel swallows it.
    platform::writeFileAtomically(BridgeConfig::configFileURL(), encode(config), fileMode);
}

// Loads, applies the overrides and writes back; the caller holds the settings file's lock.
BridgeConfig loadOrCreateLocked(const BridgeConfigOverrides& overrides) {
    platform::createDirectories(BridgeConfig::directoryURL(), folderMode);
    std::optional<BridgeConfig> stored;
    // regenerateToken skips the stored file entirely, so the port, folder and level also start
    // from their defaults unless overridden.
    if (!overrides.regenerateToken) {
        if (const auto text = platform::readRegularFile(BridgeConfig::configFileURL())) {
            stored = decode(*text);
        }
    }
    // A missing, unreadable or invalid file gives a new token, the default folder and
    // BridgeConfig's other defaults.
    BridgeConfig config = stored ? std::move(*stored)
                                 : BridgeConfig{.token = BridgeConfig::generateToken(),
                                                .workspacesRoot = defaultWorkspacesRoot()};
    if (overrides.port) {
        config.port = *overrides.port;
    }
    // An empty token or folder override is ignored, and the stored value is kept.
    if (overrides.token && !overrides.token->empty()) {
        config.token = *overrides.token;
    }
    if (overrides.workspacesRoot && !overrides.workspacesRoot->empty()) {
        config.workspacesRoot = platform::expandTilde(*overrides.workspacesRoot);
    }
    return config;
}

} // namespace

BridgeConfig BridgeConfig::loadOrCreate(const BridgeConfigOverrides& overrides) {
    const std::lock_guard lock(settingsFileMutex());
    BridgeConfig config = loadOrCreateLocked(overrides);
    // The file is written every time, even when unchanged, so on first run it is created and the
    // new token persists.
    write(config);
    return config;
}

void BridgeConfig::saveDefaultPermissionLevel(protocol::PermissionPolicyLevel level) noexcept {
    try {
        const std::lock_guard lock(settingsFileMutex());
        // With empty overrides this reads the stored settings, or makes new ones when there are
        // none.
        BridgeConfig config = loadOrCreateLocked({});
        config.defaultPermissionLevel = level;
        write(config);
    } catch (...) {
        // The hub relies only on the call returning; a level that could not be stored is lost.
    }
}

std::string BridgeConfig::generateToken() {
    unsigned char bytes[tokenBytes];
    std::size_t filled = 0;
    while (filled < tokenBytes) {
        // getrandom may fill fewer bytes than asked or be interrupted. The loop continues from
        // filled until all 24 bytes are set, and any other error throws.
        const ssize_t count = ::getrandom(bytes + filled, tokenBytes - filled, 0);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "cannot make a pairing token");
        }
        filled += static_cast<std::size_t>(count);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string token;
    token.reserve(2 * tokenBytes);
    for (const unsigned char byte : bytes) {
        // The high nibble comes first, then the low one: byte 0xA7 gives "a7".
        token.push_back(digits[byte >> 4]);
        token.push_back(digits[byte & 0x0f]);
    }
    return token;
}

std::string BridgeConfig::configFileURL() {
    // The file sits in the support directory, the same folder that loadOrCreateLocked creates with
    // mode 0700.
    return directoryURL() + "/bridge-config.json";
}

std::string BridgeConfig::directoryURL() {
    return platform::supportDirectory();
}

} // namespace oriel::transport
