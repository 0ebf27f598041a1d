#pragma once

#include "platform/timestamp.hpp"
#include "protocol/messages/client_message.hpp"
#include "transport/icloud/cloud_record.hpp"

#include <optional>
#include <string>
#include <string_view>

// The records of the route, built and read by the rules that the bridge and the companion share.
namespace oriel::transport::cloudkit_schema {

// "Erreur · " or "Réponse prête · ", then the session title trimmed, or "Oriel" when nothing is left.
std::string noticeTitle(std::string_view sessionTitle, bool isError);

// The text with each line feed made a space, trimmed, cut to its first 160 characters; the
// long-press hint when nothing is left.
std::string noticeSummary(std::string_view text);

// A new pending approval-request record named after the request.
CloudRecord approvalRecord(const std::string& requestId, const std::string& sessionId,
                           const std::string& toolName, const std::string& title, const std::string& summary,
                           const std::string& allowOptionId, const std::string& denyOptionId);

// A new turn-finished notice record; `title` and `summary` are given already built.
CloudRecord noticeRecord(const std::string& recordName, const std::string& sessionId,
                         const std::string& title, const std::string& summary, bool isError);

// The query subscription that makes new approval and notice records raise a visible notification.
CloudQuerySubscription approvalSubscription(std::string_view suffix);

// Whether a command's JSON travels as text inside its record rather than as an asset.
bool commandFitsInRecord(std::string_view json);

// The command carried by a payload, when it decodes as one client message.
std::optional<protocol::ClientMessage> decodeCommand(std::string_view payload);

// The time of a command record: its createdAt, else its creation date, else `readAt`.
platform::Timestamp commandTime(const CloudRecord& record, platform::Timestamp readAt);

} // namespace oriel::transport::cloudkit_schema
