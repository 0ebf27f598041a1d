/*
 * Builds the CloudKit route's settings from values compiled in as preprocessor definitions, and
 * the build stops when any of them is absent. current then lets environment variables replace
 * those values one by one. The timeouts and the sign-in window keep their member defaults on both
 * paths. The session file is always placed under the support directory.
 */
#include "transport/icloud/webservices/cloudkit_settings.hpp"

#include "platform/paths.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

// Set by the build (see this folder's CMakeLists.txt), which holds the one copy of their defaults.
#if !defined(ORIEL_CLOUDKIT_CONTAINER) || !defined(ORIEL_CLOUDKIT_ENVIRONMENT) ||                            \
    !defined(ORIEL_CLOUDKIT_API_TOKEN) || !defined(ORIEL_CLOUDKIT_BASE_URL) ||                               \
    !defined(ORIEL_CLOUDKIT_SIGNIN_PORT)
#error "the CloudKit route's settings come from the build"
#endif

namespace oriel::transport {
namespace {

// A variable that is set but empty still yields a value, an empty string, so it replaces the
// build's setting. An empty ORIEL_CLOUDKIT_API_TOKEN therefore turns the route off.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

} // namespace

CloudKitSettings CloudKitSettings::fromBuild() {
    CloudKitSettings settings;
    settings.containerIdentifier = ORIEL_CLOUDKIT_CONTAINER;
    settings.environment = ORIEL_CLOUDKIT_ENVIRONMENT;
    settings.apiToken = ORIEL_CLOUDKIT_API_TOKEN;
    settings.baseURL = ORIEL_CLOUDKIT_BASE_URL;
    // No environment variable moves the session file.
    settings.sessionFile = platform::supportDirectory() + "/cloudkit-session.json";
    settings.signInCallbackPort = ORIEL_CLOUDKIT_SIGNIN_PORT;
    return settings;
}

CloudKitSettings CloudKitSettings::current() {
    CloudKitSettings settings = fromBuild();
    if (auto value = variable("ORIEL_CLOUDKIT_CONTAINER")) {
        settings.containerIdentifier = std::move(*value);
    }
    if (auto value = variable("ORIEL_CLOUDKIT_ENVIRONMENT")) {
        settings.environment = std::move(*value);
    }
    if (auto value = variable("ORIEL_CLOUDKIT_API_TOKEN")) {
        settings.apiToken = std::move(*value);
    }
    if (auto value = variable("ORIEL_CLOUDKIT_BASE_URL")) {
        settings.baseURL = std::move(*value);
    }
    if (auto value = variable("ORIEL_CLOUDKIT_TEST_CA_FILE")) {
        settings.extraTrustedCertificateFile = std::move(*value);
    }
    // The port must be the whole text and fit in 16 bits. "8443" is taken, while "70000" (out of
    // range), "84x" or " 84" leave the build's port in place.
    if (const auto value = variable("ORIEL_CLOUDKIT_SIGNIN_PORT")) {
        std::uint16_t port = 0;
        const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), port);
        if (error == std::errc{} && end == value->data() + value->size()) {
            settings.signInCallbackPort = port;
        }
    }
    return settings;
}

} // namespace oriel::transport
