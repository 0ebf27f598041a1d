#pragma once

#include "transport/icloud/cloud_record.hpp"

#include <optional>
#include <string_view>

#include <boost/json/object.hpp>

// The JSON forms of records, fields, zones and subscriptions in CloudKit Web Services requests and
// responses.
namespace oriel::transport::cloudkit_wire {

// {"zoneName": ...}: the zone of the signed-in user.
boost::json::object zoneID(std::string_view zoneName);

// A record dictionary to save: its name, type and change tag, and its changed fields (all fields of a
// record without a change tag).
boost::json::object recordToJson(const CloudRecord& record);

// A record dictionary read from the service; nothing when it has no name. Fields of types that the
// route does not use are left out.
std::optional<CloudRecord> recordFromJson(const boost::json::object& json);

boost::json::object fieldToJson(const CloudFieldValue& value);
std::optional<CloudFieldValue> fieldFromJson(const boost::json::object& field);

// A subscription dictionary to create.
boost::json::object subscriptionToJson(const CloudQuerySubscription& subscription);

} // namespace oriel::transport::cloudkit_wire
