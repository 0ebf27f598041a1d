/*
 * Recovers a CloudKitError from an exception pointer by rethrowing it and catching it by type. A
 * null pointer or any other exception yields nothing, and the code test builds on that.
 */
#include "transport/icloud/cloudkit_error.hpp"

namespace oriel::transport {

std::optional<CloudKitError> asCloudKitError(const std::exception_ptr& error) {
    if (!error) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(error);
    } catch (const CloudKitError& cloudKitError) {
        return cloudKitError;
    } catch (...) {
        return std::nullopt;
    }
}

bool isCloudKitError(const std::exception_ptr& error, int code) {
    const auto cloudKitError = asCloudKitError(error);
    return cloudKitError && cloudKitError->code() == code;
}

} // namespace oriel::transport
