#pragma once

#include <cstddef>
#include <string_view>

// What the bridge and the companion agree on in the user's private CloudKit database.
namespace oriel::transport::CompanionCloudKitConfig {

// The custom zone that holds every record and the approval subscription.
inline constexpr std::string_view zoneName = "TidewellV1";
inline constexpr std::string_view urgentSubscriptionPrefix = "AntigravityUrgentV1.";
inline constexpr std::string_view snapshotRecordName = "HostSnapshotV1";
inline constexpr std::string_view snapshotRecordType = "AGYSnapshot";
// Approval requests and turn-finished notices share this type, so the one subscription fires for both.
inline constexpr std::string_view approvalRecordType = "AGYApprovalRequest";
inline constexpr std::string_view commandRecordType = "AGYRemoteCommand";
inline constexpr std::string_view permissionCategory = "AGY_PERMISSION_REQUEST";

} // namespace oriel::transport::CompanionCloudKitConfig

// The field names, record-name prefixes and fixed values of the four kinds of records.
namespace oriel::transport::cloudkit_schema {

namespace key {
inline constexpr std::string_view hostName = "hostName";
inline constexpr std::string_view updatedAt = "updatedAt";
inline constexpr std::string_view payloadAsset = "payloadAsset";
inline constexpr std::string_view payloadJSON = "payloadJSON";
inline constexpr std::string_view createdAt = "createdAt";
inline constexpr std::string_view status = "status";
inline constexpr std::string_view requestId = "requestId";
inline constexpr std::string_view sessionId = "sessionId";
inline constexpr std::string_view toolName = "toolName";
inline constexpr std::string_view title = "title";
inline constexpr std::string_view summary = "summary";
inline constexpr std::string_view allowOptionId = "allowOptionId";
inline constexpr std::string_view denyOptionId = "denyOptionId";
} // namespace key

inline constexpr std::string_view commandRecordPrefix = "cmd-";
inline constexpr std::string_view noticeRecordPrefix = "turn-";
inline constexpr std::string_view snapshotFilePrefix = "oriel-ck-snapshot-";
inline constexpr std::string_view commandFilePrefix = "oriel-ck-cmd-";
inline constexpr std::string_view payloadFileExtension = ".json";

inline constexpr std::string_view pendingStatus = "pending";
inline constexpr std::string_view doneStatus = "done";

// A command whose JSON is at most this many bytes travels as text inside its record.
inline constexpr std::size_t maxInlineCommandBytes = 900000;

// The toolName of a turn-finished notice; the companion tells the two ends apart by it.
inline constexpr std::string_view turnErrorMarker = "turn_error";
inline constexpr std::string_view turnFinishedMarker = "turn_finished";

inline constexpr std::string_view errorTitlePrefix = "Erreur · ";
inline constexpr std::string_view finishedTitlePrefix = "Réponse prête · ";
inline constexpr std::string_view fallbackTitle = "Oriel";
inline constexpr std::string_view fallbackSummary = "Appuyez longuement pour répondre directement.";
// Notice summaries keep this many user-perceived characters.
inline constexpr std::size_t noticeSummaryLength = 160;

} // namespace oriel::transport::cloudkit_schema
