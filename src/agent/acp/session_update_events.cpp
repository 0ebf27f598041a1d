/*
 * Maps each "session/update" notification to at most one ACPEvent. eventForSessionUpdate reads the
 * update's kind from "sessionUpdate", else from "type", and dispatches to a builder for that kind,
 * while helpers pull chunk text, plan lines, slash commands and tool details out of the update
 * object. Every member is read with a default. A kind that is unknown, or that lacks what its
 * event needs, gives no event rather than an error. Tool calls and their updates share
 * toolUpdateFrom, so both kinds fill the same fields with the same defaults.
 */
#include "agent/acp/session_update_events.hpp"

#include "agent/acp/config_option_parsing.hpp"
#include "agent/acp/tool_preview.hpp"
#include "platform/json_text.hpp"
#include "platform/uuid_text.hpp"

namespace oriel::agent {
namespace {

using platform::stringOr;

// The non-empty text under "content" / "text".
std::optional<std::string> chunkText(const boost::json::object& update) {
    // A missing content object and an empty text both give none, so empty chunks never become
    // events.
    const auto* content = platform::objectMember(update, "content");
    const auto text = content ? platform::stringMember(*content, "text") : std::nullopt;
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return std::string{*text};
}

std::optional<ACPEvent> planEvent(std::string sessionId, const boost::json::object& update) {
    const auto* entries = platform::arrayOfObjects(update, "entries");
    if (entries == nullptr) {
        return std::nullopt;
    }
    // Entries are joined one per line, and `any` records whether a separator is needed; two
    // readable entries give "[x] a\n[ ] b" with no trailing newline.
    std::string summary;
    bool any = false;
    for (const auto& entry : *entries) {
        if (auto line = planEntryLine(entry.get_object())) {
            if (any) {
                summary += '\n';
            }
            summary += *line;
            any = true;
        }
    }
    // A plan whose entries are all unreadable gives no event rather than an empty summary.
    if (!any) {
        return std::nullopt;
    }
    return ACPEvent{ACPEvent::PlanUpdate{std::move(sessionId), std::move(summary)}};
}

std::vector<protocol::SlashCommand> slashCommands(const boost::json::object& update) {
    std::vector<protocol::SlashCommand> commands;
    if (const auto* elements = platform::arrayOfObjects(update, "availableCommands")) {
        for (const auto& element : *elements) {
            const auto& command = element.get_object();
            // Commands without a string name are skipped, and a missing description becomes "".
            if (auto name = platform::stringMember(command, "name")) {
                commands.push_back({std::string{*name}, stringOr(command, "description", "")});
            }
        }
    }
    return commands;
}

} // namespace

ACPEvent::ToolUpdate toolUpdateFrom(std::string sessionId, const boost::json::object& update) {
    ACPEvent::ToolUpdate tool;
    tool.sessionId = std::move(sessionId);
    const auto toolCallId = platform::stringMember(update, "toolCallId");
    // Without a "toolCallId" a fresh UUID is used, so two updates that both lack ids get different
    // ids.
    tool.toolCallId = toolCallId ? std::string{*toolCallId} : platform::newUuid();
    tool.name = stringOr(update, "name", "tool");
    tool.kind = stringOr(update, "kind", "other");
    tool.title = stringOr(update, "title", tool.name);
    tool.status = stringOr(update, "status", "in_progress");
    // "rawInput" is preferred over "args"; when neither is present, argsPreview is left unset.
    const auto* rawInput = update.if_contains("rawInput");
    if (rawInput == nullptr) {
        rawInput = update.if_contains("args");
    }
    if (rawInput != nullptr) {
        tool.argsPreview = summarizeToolInput(tool.name, tool.title, *rawInput);
    }
    tool.outputPreview = toolOutputPreview(update);
    return tool;
}

std::optional<ACPEvent> eventForSessionUpdate(const boost::json::object& params) {
    std::string sessionId = stringOr(params, "sessionId", "");
    // A missing "update" is read as an empty object, so the kind becomes "" and no event results.
    static const boost::json::object noUpdate;
    const auto* updateObject = platform::objectMember(params, "update");
    const auto& update = updateObject ? *updateObject : noUpdate;
    // The kind comes from "sessionUpdate", else from "type", else it is empty.
    const auto kind = platform::stringMember(update, "sessionUpdate")
                          .value_or(platform::stringMember(update, "type").value_or(""));

    // All three chunk kinds share the text check, and the kind then picks the event type.
    if (kind == "user_message_chunk" || kind == "agent_message_chunk" || kind == "agent_thought_chunk") {
        auto text = chunkText(update);
        if (!text) {
            return std::nullopt;
        }
        if (kind == "user_message_chunk") {
            return ACPEvent{ACPEvent::UserMessageChunk{std::move(sessionId), std::move(*text)}};
        }
        if (kind == "agent_message_chunk") {
            return ACPEvent{ACPEvent::MessageChunk{std::move(sessionId), std::move(*text)}};
        }
        return ACPEvent{ACPEvent::ThoughtChunk{std::move(sessionId), std::move(*text)}};
    }
    if (kind == "tool_call" || kind == "tool_call_update") {
        return ACPEvent{toolUpdateFrom(std::move(sessionId), update)};
    }
    if (kind == "plan") {
        return planEvent(std::move(sessionId), update);
    }
    // Missing counts default to 0 tokens used and the default context size.
    if (kind == "usage_update") {
        return ACPEvent{ACPEvent::UsageUpdate{
            std::move(sessionId),
            {platform::int64Member(update, "used").value_or(0),
             platform::int64Member(update, "size").value_or(protocol::defaultContextSize)}}};
    }
    if (kind == "session_info_update") {
        const auto title = platform::stringMember(update, "title");
        if (!title || title->empty()) {
            return std::nullopt;
        }
        return ACPEvent{ACPEvent::TitleUpdate{std::move(sessionId), std::string{*title}}};
    }
    if (kind == "available_commands_update") {
        return ACPEvent{ACPEvent::CommandsUpdate{std::move(sessionId), slashCommands(update)}};
    }
    if (kind == "config_option_update") {
        // When no option can be read, the update gives no event rather than an event with an empty
        // list.
        auto options = parseConfigOptions(update.if_contains("configOptions"));
        if (options.empty()) {
            return std::nullopt;
        }
        return ACPEvent{ACPEvent::ConfigOptionsUpdate{std::move(sessionId), std::move(options)}};
    }
    if (kind == "current_mode_update") {
        const auto modeId = platform::stringMember(update, "currentModeId");
        if (!modeId) {
            return std::nullopt;
        }
        return ACPEvent{ACPEvent::ModeUpdate{std::move(sessionId), std::string{*modeId}}};
    }
    // Any other kind is ignored.
    return std::nullopt;
}

} // namespace oriel::agent
