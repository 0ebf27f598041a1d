#pragma once

#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace oriel::transport {

// The numeric codes of CloudKit's native error domain that this route produces or tests.
namespace CKErrorCode {
inline constexpr int internalError = 1;
inline constexpr int partialFailure = 2;
inline constexpr int networkUnavailable = 3;
inline constexpr int networkFailure = 4;
inline constexpr int badContainer = 5;
inline constexpr int serviceUnavailable = 6;
inline constexpr int requestRateLimited = 7;
inline constexpr int notAuthenticated = 9;
inline constexpr int permissionFailure = 10;
inline constexpr int unknownItem = 11;
inline constexpr int invalidArguments = 12;
inline constexpr int serverRecordChanged = 14;
inline constexpr int serverRejectedRequest = 15;
inline constexpr int operationCancelled = 20;
inline constexpr int changeTokenExpired = 21;
inline constexpr int batchRequestFailed = 22;
inline constexpr int zoneBusy = 23;
inline constexpr int quotaExceeded = 25;
inline constexpr int zoneNotFound = 26;
inline constexpr int limitExceeded = 27;
inline constexpr int userDeletedZone = 28;
inline constexpr int referenceViolation = 31;
} // namespace CKErrorCode

// An error of the CloudKit domain, whichever database produced it. The description never holds a
// credential.
class CloudKitError : public std::runtime_error {
public:
    CloudKitError(int code, const std::string& description)
        : std::runtime_error(description)
        , code_(code) {}

    int code() const { return code_; }

    // How long the service asked to wait before the next request.
    const std::optional<std::chrono::milliseconds>& retryAfter() const { return retryAfter_; }
    void setRetryAfter(std::chrono::milliseconds delay) { retryAfter_ = delay; }

    // For a partial failure: the code of each item that failed, by record name (or zone or
    // subscription id). Nothing when the service did not say which items failed.
    const std::optional<std::map<std::string, int>>& partialErrorsByItem() const { return partialErrors_; }
    void setPartialErrorsByItem(std::map<std::string, int> errors) { partialErrors_ = std::move(errors); }

private:
    int code_;
    std::optional<std::chrono::milliseconds> retryAfter_;
    std::optional<std::map<std::string, int>> partialErrors_;
};

// The contents of an asset could not be had although its record names it: a file error rather than a
// CloudKit one, so that it never reads as a missing record.
class AssetReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A copy of the CloudKit error that `error` holds, if it holds one.
std::optional<CloudKitError> asCloudKitError(const std::exception_ptr& error);

// Whether `error` is a CloudKit error of this code.
bool isCloudKitError(const std::exception_ptr& error, int code);

} // namespace oriel::transport
