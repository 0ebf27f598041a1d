#pragma once

#include "platform/timestamp.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace oriel::transport {

// A file attached to a record. A value to save carries what the upload of its file returned; a value
// read from the database carries where its contents can be downloaded. Both are opaque to the
// transport: only the database that produced them reads them.
struct CloudAsset {
    std::string uploadReceipt;
    std::string downloadLocation;
    std::int64_t size = 0;

    bool operator==(const CloudAsset&) const = default;
};

// The field types that the route's records use: text, date and asset.
using CloudFieldValue = std::variant<std::string, platform::Timestamp, CloudAsset>;

// One record of the zone. A record read from the database carries its change tag, and a save of it
// succeeds only while the database's copy still has that tag; a record without a tag is created, and
// its save fails when the name is taken. A save writes only the fields set since the record was read.
class CloudRecord {
public:
    CloudRecord() = default;
    CloudRecord(std::string recordType, std::string recordName)
        : recordType_(std::move(recordType))
        , recordName_(std::move(recordName)) {}

    const std::string& recordType() const { return recordType_; }
    const std::string& recordName() const { return recordName_; }

    const std::optional<std::string>& changeTag() const { return changeTag_; }
    void setChangeTag(std::optional<std::string> tag) { changeTag_ = std::move(tag); }

    // When the database first stored the record.
    const std::optional<platform::Timestamp>& creationDate() const { return creationDate_; }
    void setCreationDate(std::optional<platform::Timestamp> date) { creationDate_ = date; }

    const std::map<std::string, CloudFieldValue, std::less<>>& fields() const { return fields_; }
    const CloudFieldValue* field(std::string_view key) const;
    const std::string* stringField(std::string_view key) const;
    const platform::Timestamp* dateField(std::string_view key) const;
    const CloudAsset* assetField(std::string_view key) const;

    // Sets a field and marks it as changed.
    void set(std::string_view key, CloudFieldValue value);
    // Sets a field as the database holds it, without marking it.
    void load(std::string_view key, CloudFieldValue value);

    const std::set<std::string, std::less<>>& changedKeys() const { return changedKeys_; }
    void clearChangedKeys() { changedKeys_.clear(); }

    bool operator==(const CloudRecord&) const = default;

private:
    std::string recordType_;
    std::string recordName_;
    std::optional<std::string> changeTag_;
    std::optional<platform::Timestamp> creationDate_;
    std::map<std::string, CloudFieldValue, std::less<>> fields_;
    std::set<std::string, std::less<>> changedKeys_;
};

// One record of a page of zone changes: the record, or the error code of a record that could not be
// read.
struct CloudRecordResult {
    std::string recordName;
    std::optional<CloudRecord> record;
    int errorCode = 0;
};

// One page of a zone's changes since a sync token.
struct CloudZoneChanges {
    std::vector<CloudRecordResult> modified;
    std::vector<std::string> deletedRecordNames;
    std::string syncToken;
    bool moreComing = false;
};

// A query subscription of the zone, with what its push notifications show.
struct CloudQuerySubscription {
    std::string subscriptionID;
    std::string recordType;
    std::string zoneName;
    bool firesOnCreate = false;
    bool firesOnUpdate = false;
    bool firesOnDelete = false;
    std::string titleLocalizationKey;
    std::vector<std::string> titleLocalizationArgs;
    std::string alertLocalizationKey;
    std::vector<std::string> alertLocalizationArgs;
    std::string category;
    std::string soundName;
    bool shouldSendMutableContent = false;
    bool shouldSendContentAvailable = false;
    std::vector<std::string> desiredKeys;

    bool operator==(const CloudQuerySubscription&) const = default;
};

// The account of the database's user, as the platform reports it.
enum class CloudAccountStatus { available, noAccount, couldNotDetermine, restricted, temporarilyUnavailable };

// The database's user: the account's status and, for an available one, who the user is.
struct CloudAccount {
    CloudAccountStatus status = CloudAccountStatus::couldNotDetermine;
    // The user's record name; empty when the service did not give it.
    std::string userRecordName;
};

} // namespace oriel::transport
