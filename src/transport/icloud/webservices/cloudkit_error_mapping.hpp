#pragma once

#include "transport/icloud/cloudkit_error.hpp"
#include "transport/icloud/webservices/https_client.hpp"

#include <chrono>
#include <optional>
#include <string_view>

#include <boost/json/object.hpp>

// How the service's failures become native CloudKit errors: the one table of server error codes, and
// the client-side failures.
namespace oriel::transport::cloudkit_errors {

// What an error dictionary refers to: the whole request, one record, or one zone.
enum class Scope { request, item, zone };

// The native error for a server error code ("NOT_FOUND", "CONFLICT", ...), holding the retryAfter
// delay when the service gave one; an unknown code is serverRejectedRequest.
CloudKitError fromServerCode(std::string_view serverErrorCode, std::string_view reason,
                             std::optional<std::chrono::milliseconds> retryAfter, Scope scope);

// The same from an error dictionary ({serverErrorCode, reason, retryAfter, ...}).
CloudKitError fromDictionary(const boost::json::object& error, Scope scope);

// The native error for an answer without an error dictionary, by its HTTP status.
CloudKitError fromHttpStatus(unsigned status);

// The native error for a request that got no answer: networkUnavailable when the host's name did not
// resolve, networkFailure otherwise.
CloudKitError fromTransport(const HttpTransportError& error);

// The retryAfter of an error dictionary (seconds, a number or a text holding one), at most a day.
std::optional<std::chrono::milliseconds> retryAfter(const boost::json::object& error);

} // namespace oriel::transport::cloudkit_errors
