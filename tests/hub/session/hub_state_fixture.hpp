/*
 * Builds sessions, permission requests and agent events with fixed defaults, so that pure state
 * tests can fill a HubState and feed events without a running hub. Every event builder defaults
 * its session to "s", the id the tests most often give makeSession, so the events land on that
 * session unless told otherwise.
 */
#pragma once

#include "agent/acp/acp_event.hpp"
#include "hub/hub_state.hpp"

#include <optional>
#include <string>
#include <vector>

// Small builders of hub state and agent events for the tests that need no executor.
namespace oriel::hub::testing {

// Fills title and cwd from the id, for example id "a" gives title "Titre a" and cwd "/work/a". It
// marks the history as loaded and sets both timestamps to the distant past before handing the
// state to SessionState::make.
inline protocol::SessionState
makeSession(std::string id, protocol::SessionRunStatus status = protocol::SessionRunStatus::running,
            protocol::SessionSource source = protocol::SessionSource::companion) {
    protocol::SessionState session;
    session.id = id;
    session.title = "Titre " + id;
    session.cwd = "/work/" + id;
    session.status = status;
    session.source = source;
    session.historyLoaded = true;
    session.createdAt = platform::distantPast();
    session.updatedAt = platform::distantPast();
    return protocol::SessionState::make(std::move(session));
}

// Adds a session at the end of the display order.
inline protocol::SessionState& addSession(HubState& state, protocol::SessionState session) {
    // The id is copied first because the session is moved into the map on the next line.
    const auto id = session.id;
    state.sessionOrder.push_back(id);
    // A repeated id overwrites the map entry but appears twice in sessionOrder.
    return state.sessions[id] = std::move(session);
}

inline agent::ACPEvent answer(std::string text, std::string session = "s") {
    return {agent::ACPEvent::MessageChunk{std::move(session), std::move(text)}};
}
inline agent::ACPEvent thought(std::string text, std::string session = "s") {
    return {agent::ACPEvent::ThoughtChunk{std::move(session), std::move(text)}};
}
inline agent::ACPEvent userChunk(std::string text, std::string session = "s") {
    return {agent::ACPEvent::UserMessageChunk{std::move(session), std::move(text)}};
}
inline agent::ACPEvent tool(std::string callId, std::string title, std::string status,
                            std::optional<std::string> args = {}, std::optional<std::string> output = {},
                            std::string session = "s") {
    // Tool name and kind are fixed to "shell" and "execute"; only the call id, title, status,
    // arguments and output vary.
    return {agent::ACPEvent::ToolUpdate{std::move(session), std::move(callId), "shell", "execute",
                                        std::move(title), std::move(status), std::move(args),
                                        std::move(output)}};
}
inline agent::ACPEvent plan(std::string summary, std::string session = "s") {
    return {agent::ACPEvent::PlanUpdate{std::move(session), std::move(summary)}};
}
inline agent::ACPEvent modeOption(std::string value, std::string session = "s") {
    // Carries a single config option built from "mode" and the given value.
    return {agent::ACPEvent::ConfigOptionsUpdate{std::move(session),
                                                 {{"mode", "Mode", "mode", std::move(value), {}}}}};
}
inline agent::ACPEvent mode(std::string value, std::string session = "s") {
    return {agent::ACPEvent::ModeUpdate{std::move(session), std::move(value)}};
}

inline protocol::PermissionRequest permissionRequest(std::string id, std::string title,
                                                     std::string toolKind = "execute",
                                                     std::string session = "s") {
    protocol::PermissionRequest request;
    request.id = std::move(id);
    request.sessionId = std::move(session);
    // Derives the tool call id from the request id, for example "r1" gives "call-r1".
    request.toolCallId = "call-" + request.id;
    request.toolName = "shell";
    request.toolKind = std::move(toolKind);
    request.title = std::move(title);
    // Offers two options, allow and deny, with the kinds allow_once and reject_once, so answers
    // with other option ids are not among those offered.
    request.options = {{"allow", "Allow", "allow_once"}, {"deny", "Deny", "reject_once"}};
    return request;
}
inline agent::ACPEvent permission(protocol::PermissionRequest request) {
    return {agent::ACPEvent::PermissionRequested{std::move(request)}};
}

} // namespace oriel::hub::testing
