#pragma once

#include <string>
#include <string_view>

// Pieces of the fake agent's scenarios (tests/fixtures/fake_agy.py), as JSON text.
namespace oriel::hub::testing {

// An action that sends one session/update carrying a text chunk of `kind`
// ("agent_message_chunk", "user_message_chunk", "agent_thought_chunk").
inline std::string chunk(std::string_view session, std::string_view kind, std::string_view text) {
    return R"({"send": {"jsonrpc": "2.0", "method": "session/update", "params": {"sessionId": ")" +
           std::string(session) + R"(", "update": {"sessionUpdate": ")" + std::string(kind) +
           R"(", "content": {"type": "text", "text": ")" + std::string(text) + R"("}}}}})";
}

inline std::string answerChunk(std::string_view session, std::string_view text) {
    return chunk(session, "agent_message_chunk", text);
}

// An action that sends a permission request with the JSON-RPC id `id`, offering "allow" and "deny".
inline std::string permissionRequest(int id, std::string_view session, std::string_view title,
                                     std::string_view kind = "execute", std::string_view command = "ls") {
    return R"({"send": {"jsonrpc": "2.0", "id": )" + std::to_string(id) +
           R"(, "method": "session/request_permission", "params": {"sessionId": ")" + std::string(session) +
           R"(", "toolCall": {"toolCallId": "c)" + std::to_string(id) + R"(", "title": ")" +
           std::string(title) + R"(", "kind": ")" + std::string(kind) + R"(", "rawInput": {"command": ")" +
           std::string(command) +
           R"("}}, "options": [
             {"optionId": "allow", "name": "Allow", "kind": "allow_once"},
             {"optionId": "deny", "name": "Deny", "kind": "reject_once"}]}}})";
}

// A "session/new" answer with the session id and one "mode" option.
inline std::string newSessionAnswer(std::string_view id) {
    return R"([{"respond": {"sessionId": ")" + std::string(id) +
           R"(", "configOptions": [{"id": "mode", "name": "Mode", "currentValue": "default"}]}}])";
}

} // namespace oriel::hub::testing
