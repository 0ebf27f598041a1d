#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace oriel::transport {

// How the bridge reaches CloudKit Web Services.
struct CloudKitSettings {
    std::string containerIdentifier;
    // "production" or "development".
    std::string environment;
    // The container's API token; empty: the route stays off.
    std::string apiToken;
    // Scheme, host and optional port of the service, without a trailing slash.
    std::string baseURL;
    // Where the signed-in user's web-auth token is kept.
    std::string sessionFile;
    // A certificate file trusted besides the system's store; tests only.
    std::optional<std::string> extraTrustedCertificateFile;
    // The longest a request to the service may take, from resolving its host to its last byte.
    std::chrono::milliseconds requestTimeout{30000};
    // The same for an asset's upload or download.
    std::chrono::milliseconds assetTimeout{120000};
    // The loopback port of the API token's sign-in callback address (http://127.0.0.1:<port>/).
    std::uint16_t signInCallbackPort = 0;
    // How long the sign-in callback listener waits for the browser; five minutes at most.
    std::chrono::seconds signInWindow{300};

    // The settings the bridge was built with; the session file in the support folder.
    static CloudKitSettings fromBuild();

    // The build's settings, each replaced by its environment variable when that is set:
    // ORIEL_CLOUDKIT_CONTAINER, ORIEL_CLOUDKIT_ENVIRONMENT, ORIEL_CLOUDKIT_API_TOKEN,
    // ORIEL_CLOUDKIT_BASE_URL, ORIEL_CLOUDKIT_SIGNIN_PORT and, for tests, ORIEL_CLOUDKIT_TEST_CA_FILE.
    static CloudKitSettings current();
};

} // namespace oriel::transport
