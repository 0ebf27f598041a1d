#include "transport/icloud/webservices/cloudkit_settings.hpp"

#include "platform/paths.hpp"

#include <charconv>
#include <cstdlib>
#include <string_view>

// Set by the build (see this folder's CMakeLists.txt).
#ifndef ORIEL_CLOUDKIT_CONTAINER
#define ORIEL_CLOUDKIT_CONTAINER "iCloud.larkmoor.Tidewell"
#endif
#ifndef ORIEL_CLOUDKIT_ENVIRONMENT
#define ORIEL_CLOUDKIT_ENVIRONMENT "production"
#endif
#ifndef ORIEL_CLOUDKIT_API_TOKEN
#define ORIEL_CLOUDKIT_API_TOKEN ""
#endif
#ifndef ORIEL_CLOUDKIT_BASE_URL
#define ORIEL_CLOUDKIT_BASE_URL "https://api.apple-cloudkit.com"
#endif
#ifndef ORIEL_CLOUDKIT_SIGNIN_PORT
#define ORIEL_CLOUDKIT_SIGNIN_PORT 8790
#endif

namespace oriel::transport {
namespace {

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
