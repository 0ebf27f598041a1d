/*
 * Turns server messages and timeline entries into short one-line texts that tests compare against
 * expected strings. describe visits the message's variant, giving each known kind a prefix word
 * plus its key fields. Any other kind falls back to its type's name, for example "gitDiffLoaded".
 * The vector overload and describeTimeline apply the same per-item text in order.
 */
#include "message_text.hpp"

#include "protocol/model/enum_names.hpp"

namespace oriel::hub::testing {

using protocol::rawValue;
using protocol::ServerMessage;

namespace {

std::string entryText(const protocol::TimelineEntry& entry) {
    // The kind's raw enum name, a space, then the text, for example an assistant entry with text
    // "A" gives "assistant A".
    return std::string(rawValue(entry.kind)) + " " + entry.text;
}

} // namespace

std::string describe(const ServerMessage& message) {
    return std::visit(
        [](const auto& kind) -> std::string {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ServerMessage::TimelineAppended>) {
                return "appended " + entryText(kind.entry);
            } else if constexpr (std::is_same_v<Kind, ServerMessage::TimelineDelta>) {
                return "delta " + kind.delta;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::TimelineUpdated>) {
                return "updated " + entryText(kind.entry);
            } else if constexpr (std::is_same_v<Kind, ServerMessage::UsageUpdated>) {
                // Used over size, for example used 3 of size 10 gives "usage 3/10".
                return "usage " + std::to_string(kind.usage.used) + "/" + std::to_string(kind.usage.size);
            } else if constexpr (std::is_same_v<Kind, ServerMessage::TitleChanged>) {
                return "title " + kind.title;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::CommandsUpdated>) {
                std::string text = "commands";
                for (const auto& command : kind.commands) {
                    // Command names are joined with a space after the word "commands", and an
                    // empty list leaves just "commands".
                    text += " " + command.name;
                }
                return text;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::ConfigUpdated>) {
                std::string text = "config";
                for (const auto& option : kind.configOptions) {
                    text += " " + option.id + "=" + option.currentValue;
                }
                return text;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::PermissionRequested>) {
                return "requested " + kind.request.title;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::PermissionResolved>) {
                return "resolved " + kind.requestId + " " + kind.optionId;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::PermissionLevelChanged>) {
                // A change without a session id reads as "default", meaning the hub-wide level.
                return "level " + kind.sessionId.value_or("default") + " " +
                       std::string(rawValue(kind.level));
            } else if constexpr (std::is_same_v<Kind, ServerMessage::StatusChanged>) {
                // An error is added only when present, for example "status error" followed by its
                // message.
                return "status " + std::string(rawValue(kind.status)) + (kind.error ? " " + *kind.error : "");
            } else if constexpr (std::is_same_v<Kind, ServerMessage::SessionUpserted>) {
                return "upserted " + kind.session.id;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::SessionRemoved>) {
                return "removed " + kind.sessionId;
            } else if constexpr (std::is_same_v<Kind, ServerMessage::Error>) {
                return "error " + kind.message;
            } else {
                // Requires every other message kind to have a static name member, or this branch
                // does not compile.
                return std::string(Kind::name);
            }
        },
        message.kind);
}

std::vector<std::string> describe(const std::vector<ServerMessage>& messages) {
    std::vector<std::string> texts;
    for (const auto& message : messages) {
        texts.push_back(describe(message));
    }
    return texts;
}

std::vector<std::string> describeTimeline(const std::vector<protocol::TimelineEntry>& timeline) {
    std::vector<std::string> texts;
    for (const auto& entry : timeline) {
        texts.push_back(entryText(entry));
    }
    return texts;
}

} // namespace oriel::hub::testing
