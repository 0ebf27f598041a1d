#include "transport/icloud/webservices/cloudkit_error_mapping.hpp"

#include "platform/json_text.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace oriel::transport::cloudkit_errors {
namespace {

struct ServerCode {
    std::string_view name;
    int code;
};

// The service's documented codes. Judgement calls: ATOMIC_ERROR (an innocent item of a failed atomic
// batch), AUTHENTICATION_FAILED, BAD_REQUEST, EXISTS (reported as a changed record, as the native
// framework does for a duplicate insert), INTERNAL_ERROR, VALIDATING_REFERENCE_ERROR.
constexpr std::array<ServerCode, 14> serverCodes{{
    {"ACCESS_DENIED", CKErrorCode::permissionFailure},
    {"ATOMIC_ERROR", CKErrorCode::batchRequestFailed},
    {"AUTHENTICATION_FAILED", CKErrorCode::notAuthenticated},
    {"AUTHENTICATION_REQUIRED", CKErrorCode::notAuthenticated},
    {"BAD_REQUEST", CKErrorCode::invalidArguments},
    {"CONFLICT", CKErrorCode::serverRecordChanged},
    {"EXISTS", CKErrorCode::serverRecordChanged},
    {"INTERNAL_ERROR", CKErrorCode::internalError},
    {"NOT_FOUND", CKErrorCode::unknownItem},
    {"QUOTA_EXCEEDED", CKErrorCode::quotaExceeded},
    {"THROTTLED", CKErrorCode::requestRateLimited},
    {"TRY_AGAIN_LATER", CKErrorCode::serviceUnavailable},
    {"VALIDATING_REFERENCE_ERROR", CKErrorCode::referenceViolation},
    {"ZONE_NOT_FOUND", CKErrorCode::zoneNotFound},
}};

int nativeCode(std::string_view serverErrorCode, Scope scope) {
    for (const auto& entry : serverCodes) {
        if (entry.name == serverErrorCode) {
            // A busy zone is the zone's own state, not the service's.
            if (entry.code == CKErrorCode::serviceUnavailable && scope == Scope::zone) {
                return CKErrorCode::zoneBusy;
            }
            // For the request as a whole, an atomic batch that failed is a partial failure.
            if (entry.code == CKErrorCode::batchRequestFailed && scope == Scope::request) {
                return CKErrorCode::partialFailure;
            }
            return entry.code;
        }
    }
    return CKErrorCode::serverRejectedRequest;
}

} // namespace

CloudKitError fromServerCode(std::string_view serverErrorCode, std::string_view reason,
                             std::optional<std::chrono::milliseconds> retryAfter, Scope scope) {
    std::string description = "CloudKit ";
    description += serverErrorCode.empty() ? std::string_view{"error"} : serverErrorCode;
    if (!reason.empty()) {
        description += ": ";
        description += reason;
    }
    // The delay goes with the error, whose code keeps its own handling (a missing zone is made again,
    // a conflict is saved again).
    CloudKitError error{nativeCode(serverErrorCode, scope), description};
    if (retryAfter) {
        error.setRetryAfter(*retryAfter);
    }
    return error;
}

std::optional<std::chrono::milliseconds> retryAfter(const boost::json::object& error) {
    const auto* value = error.if_contains("retryAfter");
    if (value == nullptr) {
        return std::nullopt;
    }
    double seconds = -1;
    if (value->is_number()) {
        seconds = value->to_number<double>();
    } else if (value->is_string()) {
        const auto& text = value->get_string();
        const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        if (failure != std::errc{} || end != text.data() + text.size()) {
            return std::nullopt;
        }
    }
    if (!std::isfinite(seconds) || seconds < 0) {
        return std::nullopt;
    }
    // A day bounds what a server may ask for.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(std::min(seconds, 86400.0) * 1000)));
}

CloudKitError fromDictionary(const boost::json::object& error, Scope scope) {
    return fromServerCode(platform::stringOr(error, "serverErrorCode", ""),
                          platform::stringOr(error, "reason", ""), retryAfter(error), scope);
}

CloudKitError fromHttpStatus(unsigned status) {
    const std::string description = "CloudKit answered HTTP " + std::to_string(status);
    switch (status) {
    case 400:
        return {CKErrorCode::invalidArguments, description};
    case 401:
    case 421:
        return {CKErrorCode::notAuthenticated, description};
    case 403:
        return {CKErrorCode::permissionFailure, description};
    case 404:
        return {CKErrorCode::unknownItem, description};
    case 409:
        return {CKErrorCode::serverRecordChanged, description};
    case 412:
        return {CKErrorCode::referenceViolation, description};
    case 413:
        return {CKErrorCode::quotaExceeded, description};
    case 429:
        return {CKErrorCode::requestRateLimited, description};
    case 502:
    case 503:
    case 504:
        return {CKErrorCode::serviceUnavailable, description};
    default:
        return {status >= 500 ? CKErrorCode::internalError : CKErrorCode::serverRejectedRequest, description};
    }
}

CloudKitError fromTransport(const HttpTransportError& error) {
    const int code = error.kind() == HttpTransportError::Kind::hostNotFound ? CKErrorCode::networkUnavailable
                                                                            : CKErrorCode::networkFailure;
    return CloudKitError{code, error.what()};
}

} // namespace oriel::transport::cloudkit_errors
