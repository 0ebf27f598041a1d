#pragma once

#include "protocol/model/config_option.hpp"
#include "protocol/model/context_usage.hpp"
#include "protocol/model/permission_request.hpp"
#include "protocol/model/slash_command.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace oriel::agent {

// What the agent client reports to its event handler: the agent's session updates, its permission
// requests and the end of its process.
struct ACPEvent {
    struct UserMessageChunk {
        std::string sessionId;
        std::string text;
        bool operator==(const UserMessageChunk&) const = default;
    };
    struct MessageChunk {
        std::string sessionId;
        std::string text;
        bool operator==(const MessageChunk&) const = default;
    };
    struct ThoughtChunk {
        std::string sessionId;
        std::string text;
        bool operator==(const ThoughtChunk&) const = default;
    };
    struct ToolUpdate {
        std::string sessionId;
        std::string toolCallId;
        std::string name;
        std::string kind;
        std::string title;
        std::string status;
        std::optional<std::string> argsPreview;
        std::optional<std::string> outputPreview;
        bool operator==(const ToolUpdate&) const = default;
    };
    struct PlanUpdate {
        std::string sessionId;
        std::string summary;
        bool operator==(const PlanUpdate&) const = default;
    };
    struct UsageUpdate {
        std::string sessionId;
        protocol::ContextUsage usage;
        bool operator==(const UsageUpdate&) const = default;
    };
    struct TitleUpdate {
        std::string sessionId;
        std::string title;
        bool operator==(const TitleUpdate&) const = default;
    };
    struct CommandsUpdate {
        std::string sessionId;
        std::vector<protocol::SlashCommand> commands;
        bool operator==(const CommandsUpdate&) const = default;
    };
    struct ConfigOptionsUpdate {
        std::string sessionId;
        std::vector<protocol::ConfigOption> configOptions;
        bool operator==(const ConfigOptionsUpdate&) const = default;
    };
    struct ModeUpdate {
        std::string sessionId;
        std::string modeId;
        bool operator==(const ModeUpdate&) const = default;
    };
    struct PermissionRequested {
        protocol::PermissionRequest request;
        bool operator==(const PermissionRequested&) const = default;
    };
    struct ProcessExited {
        std::int32_t status = 0;
        bool operator==(const ProcessExited&) const = default;
    };

    using Case = std::variant<UserMessageChunk, MessageChunk, ThoughtChunk, ToolUpdate, PlanUpdate,
                              UsageUpdate, TitleUpdate, CommandsUpdate, ConfigOptionsUpdate, ModeUpdate,
                              PermissionRequested, ProcessExited>;

    // An event is made from its case; the agent client adds its turn.
    ACPEvent(Case event)
        : value(std::move(event)) {}

    Case value;
    // For an event of a session: the turn that the caller gave the prompt the agent was answering in the
    // session when it sent the event; nothing when it was answering none, or one given no turn.
    std::optional<std::uint64_t> turn;

    // The session the event is about; nothing for the end of the process.
    const std::string* sessionId() const {
        return std::visit(
            [](const auto& value) -> const std::string* {
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, ProcessExited>) {
                    return nullptr;
                } else if constexpr (std::is_same_v<Value, PermissionRequested>) {
                    return &value.request.sessionId;
                } else {
                    return &value.sessionId;
                }
            },
            value);
    }

    bool operator==(const ACPEvent&) const = default;
};

} // namespace oriel::agent
