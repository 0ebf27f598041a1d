/*
 * Converts the app's records, field values and query subscriptions to and from the JSON objects
 * that CloudKit Web Services exchanges. Dates travel as whole milliseconds, and string and
 * timestamp fields carry type tags from the unconfirmed service facts. An asset goes out as its
 * upload receipt parsed back into an object. Reading is lenient: a field that is malformed or of
 * an unknown type is skipped instead of failing the record, and only a record without a name is
 * rejected. A record that already has a change tag sends only its changed keys.
 */
#include "transport/icloud/webservices/cloudkit_wire_format.hpp"

#include "platform/json_text.hpp"
#include "transport/icloud/webservices/unconfirmed_service_facts.hpp"

#include <limits>

#include <boost/json/array.hpp>

namespace oriel::transport::cloudkit_wire {
namespace {

namespace json = boost::json;
using namespace std::chrono;

// Dates travel as whole milliseconds since 1970.
std::int64_t toMilliseconds(platform::Timestamp instant) {
    // floor rounds toward negative infinity, so an instant 1.5 ms before 1970 becomes -2 rather
    // than -1; anything below a millisecond is dropped.
    return floor<milliseconds>(instant).time_since_epoch().count();
}

// Nothing for a count of milliseconds too large to hold in microseconds: the date is absent.
std::optional<platform::Timestamp> fromMilliseconds(std::int64_t value) {
    // The limit keeps the multiplication below from overflowing: with a 64-bit rep it is about
    // 9.22e15 ms, and anything beyond that would wrap when scaled to microseconds.
    constexpr std::int64_t limit = std::numeric_limits<microseconds::rep>::max() / 1000;
    if (value > limit || value < -limit) {
        return std::nullopt;
    }
    return platform::Timestamp{microseconds{value * 1000}};
}

json::array strings(const std::vector<std::string>& values) {
    json::array array;
    for (const auto& value : values) {
        array.emplace_back(value);
    }
    return array;
}

} // namespace

json::object zoneID(std::string_view zoneName) {
    return json::object{{"zoneName", zoneName}};
}

// A value that is neither a string nor a timestamp is taken as an asset, and the asset field is
// sent without a type tag.
json::object fieldToJson(const CloudFieldValue& value) {
    json::object field;
    if (const auto* text = std::get_if<std::string>(&value)) {
        field["value"] = *text;
        field["type"] = unconfirmed::stringType;
    } else if (const auto* date = std::get_if<platform::Timestamp>(&value)) {
        field["value"] = toMilliseconds(*date);
        field["type"] = unconfirmed::timestampType;
    } else {
        // The dictionary that the upload returned, as it came.
        const auto& asset = std::get<CloudAsset>(value);
        auto receipt = platform::parseJson(asset.uploadReceipt);
        // A receipt that does not parse, or parses to something other than an object, is sent as
        // an empty object, so the field is never left out.
        field["value"] = receipt && receipt->is_object() ? std::move(*receipt) : json::value(json::object{});
    }
    return field;
}

std::optional<CloudFieldValue> fieldFromJson(const json::object& field) {
    const json::value* value = field.if_contains("value");
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string type = platform::stringOr(field, "type", "");
    // A field tagged as a timestamp is dropped when its value is not a number or is out of range,
    // rather than being tried as a string or an asset.
    if (type == unconfirmed::timestampType) {
        if (const auto milliseconds = platform::numberAsInt64(*value)) {
            if (const auto date = fromMilliseconds(*milliseconds)) {
                return *date;
            }
        }
        return std::nullopt;
    }
    // An untagged string is accepted as text, but a string carrying any other tag is not.
    if (value->is_string() && (type.empty() || type == unconfirmed::stringType)) {
        return std::string{value->get_string()};
    }
    if (value->is_object() && (type.empty() || type == unconfirmed::assetType)) {
        const auto& asset = value->get_object();
        const auto location = platform::stringMember(asset, "downloadURL");
        // An untagged object counts as an asset only when it has a downloadURL. A tagged asset is
        // kept even without one, with an empty location. The size defaults to 0, and the upload
        // receipt stays empty.
        if (!location && type.empty()) {
            return std::nullopt;
        }
        return CloudAsset{
            {}, std::string{location.value_or("")}, platform::int64Member(asset, "size").value_or(0)};
    }
    return std::nullopt;
}

json::object recordToJson(const CloudRecord& record) {
    json::object result{{"recordName", record.recordName()}, {"recordType", record.recordType()}};
    if (record.changeTag()) {
        result["recordChangeTag"] = *record.changeTag();
    }
    json::object fields;
    for (const auto& [key, value] : record.fields()) {
        // A record with no change tag sends every field. A record with a tag sends only its
        // changed keys: with fields a and b and only b changed, just b goes out.
        if (!record.changeTag() || record.changedKeys().contains(key)) {
            fields[key] = fieldToJson(value);
        }
    }
    result["fields"] = std::move(fields);
    return result;
}

std::optional<CloudRecord> recordFromJson(const json::object& json) {
    const auto name = platform::stringMember(json, "recordName");
    // A missing or empty name rejects the whole record, whatever else it holds.
    if (!name || name->empty()) {
        return std::nullopt;
    }
    CloudRecord record{platform::stringOr(json, "recordType", ""), std::string{*name}};
    if (const auto tag = platform::stringMember(json, "recordChangeTag")) {
        record.setChangeTag(std::string{*tag});
    }
    if (const auto* created = platform::objectMember(json, "created")) {
        if (const auto timestamp = platform::int64Member(*created, "timestamp")) {
            // An out-of-range timestamp passes nothing as the creation date.
            record.setCreationDate(fromMilliseconds(*timestamp));
        }
    }
    if (const auto* fields = platform::objectMember(json, "fields")) {
        for (const auto& [key, field] : *fields) {
            // Fields that are not objects, or whose value cannot be read, are skipped, and the
            // rest of the record still loads.
            if (!field.is_object()) {
                continue;
            }
            if (auto value = fieldFromJson(field.get_object())) {
                record.load(key, std::move(*value));
            }
        }
    }
    return record;
}

json::object subscriptionToJson(const CloudQuerySubscription& subscription) {
    // Flags are listed in the order create, update, delete; with none set, firesOn is an empty
    // array.
    json::array firesOn;
    if (subscription.firesOnCreate) {
        firesOn.emplace_back("create");
    }
    if (subscription.firesOnUpdate) {
        firesOn.emplace_back("update");
    }
    if (subscription.firesOnDelete) {
        firesOn.emplace_back("delete");
    }
    json::object notification{
        {"alertLocalizationKey", subscription.alertLocalizationKey},
        {"alertLocalizationArgs", strings(subscription.alertLocalizationArgs)},
        {"category", subscription.category},
        {"soundName", subscription.soundName},
        {"shouldSendContentAvailable", subscription.shouldSendContentAvailable},
    };
    notification[unconfirmed::titleLocalizationKeyName] = subscription.titleLocalizationKey;
    notification[unconfirmed::titleLocalizationArgsName] = strings(subscription.titleLocalizationArgs);
    notification[unconfirmed::mutableContentName] = subscription.shouldSendMutableContent;
    notification[unconfirmed::desiredKeysName] = strings(subscription.desiredKeys);
    return json::object{
        {"subscriptionID", subscription.subscriptionID},
        {"subscriptionType", "query"},
        {"zoneID", zoneID(subscription.zoneName)},
        // Only the subscription's own zone; sending zoneID with zoneWide false is a judgement.
        {"zoneWide", false},
        {"query", json::object{{"recordType", subscription.recordType}, {"filterBy", json::array{}}}},
        {"firesOn", std::move(firesOn)},
        {"notificationInfo", std::move(notification)},
    };
}

} // namespace oriel::transport::cloudkit_wire
