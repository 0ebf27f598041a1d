#pragma once

#include "transport/icloud/cloud_record.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace oriel::transport {

// The operations of the user's private cloud database that the CloudKit transport uses, so that its
// algorithms are written once. Every operation fails by throwing a `CloudKitError` with a native
// CloudKit code; a batch whose items failed one by one throws a partial failure (code 2) with the
// code of each failed item. An implementation may be called from any executor and resumes the caller
// on its own.
class CloudDatabase {
public:
    virtual ~CloudDatabase() = default;

    // The account of the signed-in user, and who that user is; throws when the question cannot be
    // asked.
    virtual boost::asio::awaitable<CloudAccount> accountStatus() = 0;

    // Creates the zone, or keeps it when it exists. Only a failure of the whole request throws: the
    // result for the zone itself is not examined.
    virtual boost::asio::awaitable<void> saveZone(std::string zoneName) = 0;

    // The record of that name; unknownItem (11) when there is none.
    virtual boost::asio::awaitable<CloudRecord> fetchRecord(std::string zoneName, std::string recordName) = 0;

    // Saves a record as `CloudRecord` describes (create, or update under its change tag) and returns
    // the database's copy with its new change tag. serverRecordChanged (14) when the tag is stale or a
    // record to create exists already.
    virtual boost::asio::awaitable<CloudRecord> saveRecord(std::string zoneName, CloudRecord record) = 0;

    // Deletes one record whatever its change tag; unknownItem (11) when it does not exist.
    virtual boost::asio::awaitable<void> deleteRecord(std::string zoneName, std::string recordName) = 0;

    // Deletes records by name, each on its own: the others are deleted when one fails, and the partial
    // failure names each record that failed (unknownItem, 11, for one that does not exist). A failure
    // of the whole request throws its own error.
    virtual boost::asio::awaitable<void> deleteRecords(std::string zoneName,
                                                       std::vector<std::string> recordNames) = 0;

    // One page of the zone's changes after `syncToken` (nothing: from the beginning of the zone).
    // changeTokenExpired (21) when the token is no longer valid.
    virtual boost::asio::awaitable<CloudZoneChanges>
    fetchZoneChanges(std::string zoneName, std::optional<std::string> syncToken) = 0;

    // Creates or replaces a query subscription; the result for the subscription is not examined.
    virtual boost::asio::awaitable<void> saveSubscription(CloudQuerySubscription subscription) = 0;

    // Uploads a file for the asset field of a record about to be saved; the asset goes into that field.
    virtual boost::asio::awaitable<CloudAsset> uploadAsset(std::string zoneName, std::string recordType,
                                                           std::string recordName, std::string fieldName,
                                                           std::string filePath) = 0;

    // The contents of an asset read from the database. AssetReadError when they cannot be had (gone,
    // refused, larger than the limit): asking again would not help. Any other error is passing (the
    // service could not be asked, failed or was busy): asking again later may well succeed.
    virtual boost::asio::awaitable<std::string> downloadAsset(CloudAsset asset) = 0;

    // The user's sign-in: the address at which the user signs in, in a browser, when the database
    // needs one (nothing when it cannot give one). The database notices by itself when the user has
    // signed in.
    virtual boost::asio::awaitable<std::optional<std::string>> signIn() = 0;

    // Forgets the signed-in user.
    virtual boost::asio::awaitable<void> signOut() = 0;

    // Called, from any thread, when the signed-in user changes (sign-in, sign-out, or the service
    // rejecting the user's credentials). Replaces any earlier handler.
    virtual void setAccountChangeHandler(std::function<void()> handler) = 0;
};

} // namespace oriel::transport
