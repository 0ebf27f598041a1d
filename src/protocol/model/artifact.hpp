/*
 * Plain records for a conversation folder's Markdown artifacts: a summary that lists one file and
 * a document that carries its whole text. Both compare field by field, and the summary can also be
 * hashed for unordered containers.
 */
#pragma once

#include "platform/hash_combine.hpp"
#include "platform/timestamp.hpp"

#include <cstdint>
#include <string>

namespace oriel::protocol {

// One Markdown artifact of a conversation folder. Identity: sessionId + "/" + fileName (not stored).
struct ArtifactSummary {
    std::string sessionId;
    std::string fileName;
    std::string title;
    platform::Timestamp modifiedAt;
    std::int64_t sizeBytes = 0;

    // Built anew on each call: session "s1" with file "notes.md" gives "s1/notes.md".
    std::string identity() const { return sessionId + "/" + fileName; }

    bool operator==(const ArtifactSummary&) const = default;
};

// The whole text of one artifact.
struct ArtifactDocument {
    std::string sessionId;
    std::string fileName;
    std::string title;
    std::string content;
    platform::Timestamp modifiedAt;

    bool operator==(const ArtifactDocument&) const = default;
};

} // namespace oriel::protocol

template <>
struct std::hash<oriel::protocol::ArtifactSummary> {
    std::size_t operator()(const oriel::protocol::ArtifactSummary& v) const noexcept {
        // Every field that == compares is hashed, with the timestamp as its tick count, so equal
        // summaries hash equally. A summary with the same identity but a new title or size hashes
        // differently.
        return oriel::platform::hashAll(v.sessionId, v.fileName, v.title,
                                        v.modifiedAt.time_since_epoch().count(), v.sizeBytes);
    }
};
