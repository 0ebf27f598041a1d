#pragma once

#include <string_view>

// What this client assumes of CloudKit Web Services where Apple's documentation is silent or unclear,
// each in this one place so that it is easy to correct once checked against the live service.
namespace oriel::transport::unconfirmed {

// The response header that carries the web-auth token to use next; every response to a request that
// carried one brings a new one, and the old one stops working.
inline constexpr std::string_view webAuthTokenHeader = "X-Apple-CloudKit-Web-Auth-Token";

// A rejected web-auth token comes back as AUTHENTICATION_REQUIRED (421), or as AUTHENTICATION_FAILED
// (401) for a request that carried one.
inline constexpr bool authenticationFailedRejectsToken = true;

// The sign-in callback brings the token as this query parameter; a "+" in it is taken literally.
inline constexpr std::string_view callbackTokenParameter = "ckWebAuthToken";

// The account probe: GET users/caller in the public database; a signed-in user answers 200.
inline constexpr std::string_view accountProbeDatabase = "public";
inline constexpr std::string_view accountProbeOperation = "users/caller";

// The type tags of written fields. An asset is written without a tag, as in Apple's example.
inline constexpr std::string_view stringType = "STRING";
inline constexpr std::string_view timestampType = "TIMESTAMP";
inline constexpr std::string_view assetType = "ASSETID";

// A download address holds this placeholder for a file name, which the client fills in.
inline constexpr std::string_view downloadFileNamePlaceholder = "${f}";
inline constexpr std::string_view downloadFileName = "payload.json";

// An expired sync token is reported as a zone failure (or a request failure) whose reason mentions the
// token, for a request that carried one; or with this code, should the service have one.
inline constexpr std::string_view expiredTokenServerCode = "CHANGE_TOKEN_EXPIRED";
bool mentionsExpiredSyncToken(std::string_view reason);

// The body of an asset upload is sent with this content type.
inline constexpr std::string_view uploadContentType = "application/octet-stream";

// The query subscription's notification keys that only the native framework documents.
inline constexpr std::string_view titleLocalizationKeyName = "titleLocalizationKey";
inline constexpr std::string_view titleLocalizationArgsName = "titleLocalizationArgs";
inline constexpr std::string_view mutableContentName = "shouldSendMutableContent";
// The REST form of the native desiredKeys.
inline constexpr std::string_view desiredKeysName = "additionalFields";

} // namespace oriel::transport::unconfirmed
