#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace oriel::transport {

// The state of the iCloud route that the user sees.
enum class CloudKitSyncStatus { disabled, checking, active, noAccount, unavailable, error };

// The case name.
std::string_view rawValue(CloudKitSyncStatus status);

// The case whose name is exactly `text` (letter case counts, nothing is trimmed), or nothing.
std::optional<CloudKitSyncStatus> cloudKitSyncStatusFromRawValue(std::string_view text);

// The French label shown for the status.
std::string_view label(CloudKitSyncStatus status);

// Sent with `noAccount`.
inline constexpr std::string_view noAccountMessage =
    "Connectez-vous à iCloud dans Réglages Système pour la 5G.";

// Sent with `unavailable` when another copy of the bridge runs the route for this home.
inline constexpr std::string_view anotherCopyMessage = "Une autre copie du pont utilise déjà iCloud Privé.";

// Sent with `unavailable` when the bridge's support folder cannot hold the lock of the route.
inline constexpr std::string_view commandListUnavailableMessage =
    "Synchronisation iCloud Privé impossible : dossier du pont inaccessible.";

// The French explanation of a failure of the route; never empty.
std::string cloudKitErrorMessage(const std::exception_ptr& error);
std::string cloudKitErrorMessage(const std::exception& error);

} // namespace oriel::transport
