/*
 * Tests how sync status values and errors become text for the user. Each status must convert to
 * its raw string and its French label, and parse back from that raw string. Each error must
 * produce its message whether it is passed directly or wrapped in an exception_ptr.
 */
#include "transport/icloud/cloudkit_error.hpp"
#include "transport/icloud/cloudkit_sync_status.hpp"
#include "transport/icloud/payload_decoding_error.hpp"

#include <system_error>

#include <gtest/gtest.h>

namespace oriel::transport {
namespace {

TEST(CloudKitSyncStatusTest, RawValuesAndLabels) {
    struct Case {
        CloudKitSyncStatus status;
        const char* rawValue;
        const char* label;
    };
    const Case cases[] = {
        {CloudKitSyncStatus::disabled, "disabled", "Désactivé"},
        {CloudKitSyncStatus::checking, "checking", "Vérification iCloud\u2026"},
        {CloudKitSyncStatus::active, "active", "iCloud Privé actif"},
        {CloudKitSyncStatus::noAccount, "noAccount", "Connectez-vous à iCloud"},
        {CloudKitSyncStatus::unavailable, "unavailable", "iCloud indisponible"},
        {CloudKitSyncStatus::error, "error", "Erreur iCloud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rawValue);
        EXPECT_EQ(rawValue(c.status), c.rawValue);
        EXPECT_EQ(label(c.status), c.label);
        EXPECT_EQ(cloudKitSyncStatusFromRawValue(c.rawValue), c.status);
    }
    // Parsing is exact: case differs, surrounding spaces and the empty string all give nullopt.
    for (const char* text : {"Active", "noaccount", " active", "active ", "", "ERROR"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(cloudKitSyncStatusFromRawValue(text), std::nullopt);
    }
}

TEST(CloudKitSyncStatusTest, ErrorMessages) {
    const std::string network = "Réseau indisponible pour iCloud Privé.";
    const std::string busy = "iCloud momentanément occupé, nouvelle tentative automatique\u2026";
    const std::string initialising = "Initialisation de votre espace iCloud Privé\u2026";
    const std::string unavailable = "Synchronisation iCloud Privé indisponible pour le moment.";
    const std::string retrying = "Erreur temporaire iCloud Privé, nouvelle tentative\u2026";
    struct Case {
        int code;
        std::string message;
    };
    // Several codes share one message, and a code that belongs to none of the named groups, such
    // as 1, gets the same retrying text as 2, 14 and 20.
    const Case cases[] = {
        {3, network},       {4, network},       {6, busy},
        {7, busy},          {23, busy},         {9, "Connectez-vous à iCloud dans Réglages."},
        {11, initialising}, {26, initialising}, {28, initialising},
        {12, unavailable},  {15, unavailable},  {25, "Stockage iCloud saturé."},
        {2, retrying},      {14, retrying},     {20, retrying},
        {1, retrying},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const CloudKitError error{c.code, "x"};
        EXPECT_EQ(cloudKitErrorMessage(error), c.message);
        // Both overloads must agree, so a change to one mapping has to be made in each.
        EXPECT_EQ(cloudKitErrorMessage(std::make_exception_ptr(error)), c.message);
    }
    // Any error that is not a CloudKitError gets this generic text, which has no trailing
    // ellipsis. That covers cancellation, payload decoding and asset read failures, and even a
    // null exception_ptr.
    const std::string other = "Erreur temporaire iCloud Privé.";
    const std::system_error cancelled{std::make_error_code(std::errc::operation_canceled)};
    EXPECT_EQ(cloudKitErrorMessage(cancelled), other);
    EXPECT_EQ(cloudKitErrorMessage(std::make_exception_ptr(cancelled)), other);
    EXPECT_EQ(cloudKitErrorMessage(PayloadDecodingError{{}}), other);
    EXPECT_EQ(cloudKitErrorMessage(std::make_exception_ptr(AssetReadError{"gone"})), other);
    EXPECT_EQ(cloudKitErrorMessage(std::exception_ptr{}), other);
    // This account prompt is a separate constant and differs from the message given for code 9.
    EXPECT_EQ(noAccountMessage, "Connectez-vous à iCloud dans Réglages Système pour la 5G.");
}

} // namespace
} // namespace oriel::transport
