/*
 * Builds the records and the subscription for approvals and turn notices, and reads commands back.
 * Both kinds of record share one record type and one set of keys. A notice marks itself in the
 * tool name and starts done, while an approval starts pending. The subscription alerts when such a
 * record is created, using its title and summary fields as the alert text.
 */
#include "transport/icloud/record_schema.hpp"

#include "platform/unicode_text.hpp"
#include "protocol/codec/companion_codec.hpp"
#include "transport/icloud/companion_cloudkit_config.hpp"

#include <algorithm>

namespace oriel::transport::cloudkit_schema {

std::string noticeTitle(std::string_view sessionTitle, bool isError) {
    std::string title{isError ? errorTitlePrefix : finishedTitlePrefix};
    const std::string trimmedTitle = platform::trimmed(sessionTitle);
    // A title that is blank once trimmed is replaced by the fallback, so it is never just the
    // prefix.
    title += trimmedTitle.empty() ? std::string{fallbackTitle} : trimmedTitle;
    return title;
}

std::string noticeSummary(std::string_view text) {
    std::string oneLine{text};
    std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
    // Newlines become spaces, and the text is trimmed and cut to `noticeSummaryLength` grapheme
    // clusters, so no character is split. An empty result is replaced by the fallback.
    const std::string summary = platform::graphemePrefix(platform::trimmed(oneLine), noticeSummaryLength);
    return summary.empty() ? std::string{fallbackSummary} : summary;
}

CloudRecord approvalRecord(const std::string& requestId, const std::string& sessionId,
                           const std::string& toolName, const std::string& title, const std::string& summary,
                           const std::string& allowOptionId, const std::string& denyOptionId) {
    CloudRecord record{std::string{CompanionCloudKitConfig::approvalRecordType}, requestId};
    record.set(key::requestId, requestId);
    record.set(key::sessionId, sessionId);
    record.set(key::toolName, toolName);
    record.set(key::title, title);
    record.set(key::summary, summary);
    record.set(key::allowOptionId, allowOptionId);
    record.set(key::denyOptionId, denyOptionId);
    record.set(key::status, std::string{pendingStatus});
    return record;
}

CloudRecord noticeRecord(const std::string& recordName, const std::string& sessionId,
                         const std::string& title, const std::string& summary, bool isError) {
    CloudRecord record{std::string{CompanionCloudKitConfig::approvalRecordType}, recordName};
    // A notice uses its record name as the request ID and empty option IDs, so it still fills
    // every key an approval has.
    record.set(key::requestId, recordName);
    record.set(key::sessionId, sessionId);
    record.set(key::toolName, std::string{isError ? turnErrorMarker : turnFinishedMarker});
    record.set(key::title, title);
    record.set(key::summary, summary);
    record.set(key::allowOptionId, std::string{});
    record.set(key::denyOptionId, std::string{});
    record.set(key::status, std::string{doneStatus});
    return record;
}

CloudQuerySubscription approvalSubscription(std::string_view suffix) {
    CloudQuerySubscription subscription;
    subscription.subscriptionID = std::string{CompanionCloudKitConfig::urgentSubscriptionPrefix};
    subscription.subscriptionID += suffix;
    subscription.recordType = CompanionCloudKitConfig::approvalRecordType;
    subscription.zoneName = CompanionCloudKitConfig::zoneName;
    subscription.firesOnCreate = true;
    // "%1$@" takes the first argument as it is, so the alert's title is the record's title field
    // and its body is the summary field.
    subscription.titleLocalizationKey = "%1$@";
    subscription.titleLocalizationArgs = {std::string{key::title}};
    subscription.alertLocalizationKey = "%1$@";
    subscription.alertLocalizationArgs = {std::string{key::summary}};
    subscription.category = CompanionCloudKitConfig::permissionCategory;
    subscription.soundName = "default";
    subscription.shouldSendMutableContent = true;
    // Only these fields travel with the notification.
    subscription.desiredKeys = {std::string{key::requestId}, std::string{key::sessionId},
                                std::string{key::toolName}};
    return subscription;
}

bool commandFitsInRecord(std::string_view json) {
    // The size is counted in bytes, and the text must also be valid UTF-8 to fit.
    return json.size() <= maxInlineCommandBytes && platform::isValidUtf8(json);
}

std::optional<protocol::ClientMessage> decodeCommand(std::string_view payload) {
    auto decoded = protocol::CompanionCodec::makeDecoder().decode<protocol::ClientMessage>(payload);
    // A decoding failure gives no value, and its details are dropped.
    if (!decoded) {
        return std::nullopt;
    }
    return std::move(decoded).value();
}

platform::Timestamp commandTime(const CloudRecord& record, platform::Timestamp readAt) {
    // Prefers the record's own createdAt field, then the server's creation date, then the time the
    // record was read.
    if (const auto* createdAt = record.dateField(key::createdAt)) {
        return *createdAt;
    }
    return record.creationDate().value_or(readAt);
}

} // namespace oriel::transport::cloudkit_schema
