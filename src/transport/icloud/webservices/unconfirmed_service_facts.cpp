/*
 * Tells whether a failure reason mentions a token, ignoring case.
 */
#include "transport/icloud/webservices/unconfirmed_service_facts.hpp"

#include <algorithm>
#include <cctype>

namespace oriel::transport::unconfirmed {

bool mentionsExpiredSyncToken(std::string_view reason) {
    constexpr std::string_view word = "token";
    const auto found =
        std::search(reason.begin(), reason.end(), word.begin(), word.end(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    return found != reason.end();
}

} // namespace oriel::transport::unconfirmed
