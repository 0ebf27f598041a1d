#pragma once

#include "platform/timestamp.hpp"
#include "protocol/model/session_enums.hpp"

#include <optional>
#include <string>

namespace oriel::protocol {

// One entry of a session's timeline. Identity: `id`. The seven tool fields are set on tool calls.
struct TimelineEntry {
    std::string id;
    TimelineKind kind = TimelineKind::system;
    std::string text;
    platform::Timestamp timestamp;
    std::optional<std::string> toolCallId;
    std::optional<std::string> toolName;
    std::optional<std::string> toolKind;
    std::optional<std::string> toolTitle;
    std::optional<std::string> toolStatus;
    std::optional<std::string> toolArgsPreview;
    std::optional<std::string> toolOutputPreview;
    bool hasImageAttachment = false;

    bool operator==(const TimelineEntry&) const = default;
};

} // namespace oriel::protocol
