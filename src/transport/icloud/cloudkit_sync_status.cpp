/*
 * Maps the user-visible sync status to its case name and French label through one table indexed by
 * the enumeration's value, and turns a failure into a French explanation. A name is looked up by
 * scanning the same table, so the position that matches is the case returned. CloudKit errors pick
 * a message by their code, and any other exception gets one fixed message.
 */
#include "transport/icloud/cloudkit_sync_status.hpp"

#include "transport/icloud/cloudkit_error.hpp"

#include <array>

namespace oriel::transport {
namespace {

struct StatusTexts {
    std::string_view rawValue;
    std::string_view label;
};

// In the order of the enumeration.
constexpr std::array<StatusTexts, 6> statusTexts{{
    {"disabled", "Désactivé"},
    {"checking", "Vérification iCloud…"},
    {"active", "iCloud Privé actif"},
    {"noAccount", "Connectez-vous à iCloud"},
    {"unavailable", "iCloud indisponible"},
    {"error", "Erreur iCloud"},
}};

// Several codes share one message. Every CloudKit code not listed, for example partialFailure (2)
// or internalError (1), falls to the default message, which promises a retry.
std::string_view messageForCode(int code) {
    switch (code) {
    case CKErrorCode::networkUnavailable:
    case CKErrorCode::networkFailure:
        return "Réseau indisponible pour iCloud Privé.";
    case CKErrorCode::serviceUnavailable:
    case CKErrorCode::requestRateLimited:
    case CKErrorCode::zoneBusy:
        return "iCloud momentanément occupé, nouvelle tentative automatique…";
    case CKErrorCode::notAuthenticated:
        return "Connectez-vous à iCloud dans Réglages.";
    case CKErrorCode::unknownItem:
    case CKErrorCode::zoneNotFound:
    case CKErrorCode::userDeletedZone:
        return "Initialisation de votre espace iCloud Privé…";
    case CKErrorCode::invalidArguments:
    case CKErrorCode::serverRejectedRequest:
        return "Synchronisation iCloud Privé indisponible pour le moment.";
    case CKErrorCode::quotaExceeded:
        return "Stockage iCloud saturé.";
    default:
        return "Erreur temporaire iCloud Privé, nouvelle tentative…";
    }
}

// Used only for exceptions outside the CloudKit domain. It differs from the default above, which
// covers CloudKit codes that have no message of their own.
constexpr std::string_view otherErrorMessage = "Erreur temporaire iCloud Privé.";

} // namespace

std::string_view rawValue(CloudKitSyncStatus status) {
    // Indexes the table by the enumerator's value, so the table order must match the enumeration.
    // For example, active is 2 and gives "active".
    return statusTexts[static_cast<std::size_t>(status)].rawValue;
}

std::optional<CloudKitSyncStatus> cloudKitSyncStatusFromRawValue(std::string_view text) {
    // A linear scan over six entries. The first exact match wins, and the index is cast back to
    // the enumerator.
    for (std::size_t i = 0; i < statusTexts.size(); ++i) {
        if (statusTexts[i].rawValue == text) {
            return static_cast<CloudKitSyncStatus>(i);
        }
    }
    return std::nullopt;
}

std::string_view label(CloudKitSyncStatus status) {
    return statusTexts[static_cast<std::size_t>(status)].label;
}

std::string cloudKitErrorMessage(const std::exception_ptr& error) {
    if (const auto cloudKitError = asCloudKitError(error)) {
        return std::string{messageForCode(cloudKitError->code())};
    }
    return std::string{otherErrorMessage};
}

// Gives the same result as the exception_ptr overload, but finds the CloudKit error with
// dynamic_cast on an exception already in hand instead of rethrowing.
std::string cloudKitErrorMessage(const std::exception& error) {
    if (const auto* cloudKitError = dynamic_cast<const CloudKitError*>(&error)) {
        return std::string{messageForCode(cloudKitError->code())};
    }
    return std::string{otherErrorMessage};
}

} // namespace oriel::transport
