/*
 * Builds a PermissionRequest from a permission request's params. The object under "toolCall"
 * supplies the ids, names and input, each missing member taking a default, and offeredOptions
 * gathers the choices the agent gave. The raw input is kept as pretty JSON, cut to
 * rawInputJsonLength user-perceived characters, and is also summarized by summarizeToolInput.
 */
#include "agent/acp/permission_request_parsing.hpp"

#include "agent/acp/tool_preview.hpp"
#include "platform/json_text.hpp"
#include "platform/unicode_text.hpp"
#include "platform/uuid_text.hpp"

namespace oriel::agent {
namespace {

using platform::stringOr;

// Options come from "options" and each needs a string "optionId"; the name defaults to that id and
// the kind to defaultPermissionOptionKind.
std::vector<protocol::PermissionOption> offeredOptions(const boost::json::object& params) {
    std::vector<protocol::PermissionOption> options;
    if (const auto* elements = platform::arrayOfObjects(params, "options")) {
        for (const auto& element : *elements) {
            const auto& option = element.get_object();
            const auto optionId = platform::stringMember(option, "optionId");
            if (!optionId) {
                continue;
            }
            options.push_back({std::string{*optionId}, stringOr(option, "name", *optionId),
                               stringOr(option, "kind", defaultPermissionOptionKind)});
        }
    }
    // When no usable option was offered, an allow-once and reject-once pair is put in so that the
    // request can still be answered.
    if (options.empty()) {
        options = {{"allow", "Allow", "allow_once"}, {"deny", "Deny", "reject_once"}};
    }
    return options;
}

} // namespace

protocol::PermissionRequest permissionRequestFrom(const boost::json::object& params, std::string requestId,
                                                  platform::Timestamp createdAt) {
    // A missing "toolCall" is read as this empty object, so every lookup below falls to its
    // default without a null check.
    static const boost::json::object noToolCall;
    const auto* toolCallObject = platform::objectMember(params, "toolCall");
    const auto& toolCall = toolCallObject ? *toolCallObject : noToolCall;

    protocol::PermissionRequest request;
    request.id = std::move(requestId);
    request.sessionId = stringOr(params, "sessionId", "");
    const auto toolCallId = platform::stringMember(toolCall, "toolCallId");
    // Without an id from the agent, a fresh UUID is made so that the request still has a tool call
    // id.
    request.toolCallId = toolCallId ? std::string{*toolCallId} : platform::newUuid();
    request.toolName = stringOr(toolCall, "name", "tool");
    request.toolKind = stringOr(toolCall, "kind", "other");
    request.title = stringOr(toolCall, "title", request.toolName);

    const boost::json::value emptyInput = boost::json::object{};
    // "rawInput" comes first, then "args", and an empty object is the last resort.
    const auto* rawInput = toolCall.if_contains("rawInput");
    if (rawInput == nullptr) {
        rawInput = toolCall.if_contains("args");
    }
    if (rawInput == nullptr) {
        rawInput = &emptyInput;
    }
    // Only objects and arrays are kept as JSON text; a scalar input leaves rawInputJSON unset but
    // is still summarized.
    if (rawInput->is_object() || rawInput->is_array()) {
        request.rawInputJSON = platform::graphemePrefix(platform::prettyJson(*rawInput), rawInputJsonLength);
    }
    request.summary = summarizeToolInput(request.toolName, request.title, *rawInput);
    request.options = offeredOptions(params);
    request.createdAt = createdAt;
    return request;
}

} // namespace oriel::agent
