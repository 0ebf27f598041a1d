/*
 * Matches an answer to a session's pending permission request and folds it into the hub's state.
 * answerablePermission checks that the request is pending and offered the option.
 * permissionNoteText words the timeline note. recordPermissionAnswer removes the request, appends
 * the note, adjusts the status of a running turn and returns the messages to broadcast.
 */
#include "hub/permission_decisions.hpp"

#include "hub/hub_state.hpp"
#include "hub/timeline_entries.hpp"
#include "platform/unicode_text.hpp"

#include <algorithm>

namespace oriel::hub {

using protocol::ServerMessage;
using protocol::SessionRunStatus;

const protocol::PermissionRequest* answerablePermission(const HubState& state, const std::string& sessionId,
                                                        const std::string& requestId,
                                                        const std::string& optionId) {
    const auto* session = state.session(sessionId);
    if (!session) {
        return nullptr;
    }
    const auto& pending = session->pendingPermissions;
    const auto request = std::find_if(pending.begin(), pending.end(), [&requestId](const auto& candidate) {
        return candidate.id == requestId;
    });
    if (request == pending.end()) {
        return nullptr;
    }
    const auto& options = request->options;
    const bool offered = std::any_of(options.begin(), options.end(),
                                     [&optionId](const auto& option) { return option.optionId == optionId; });
    // The pointer points into pendingPermissions and is only good until that list changes.
    return offered ? &*request : nullptr;
}

std::string permissionNoteText(const protocol::PermissionRequest* request, const std::string& optionId,
                               const std::optional<std::string>& note) {
    // The option id stands as the label when there is no request or when none of its options has
    // that id.
    std::string label = optionId;
    if (request) {
        const auto& options = request->options;
        const auto option = std::find_if(options.begin(), options.end(), [&optionId](const auto& candidate) {
            return candidate.optionId == optionId;
        });
        if (option != options.end()) {
            label = option->name;
        }
    }
    auto text = "Permission « " + (request ? request->title : std::string("outil")) + " » → " + label;
    // A note that is blank after trimming is left out, and a kept note goes in untrimmed: title
    // "Edit", option "Allow" and note " ok " give "Permission « Edit » → Allow ( ok )".
    if (note && !platform::trimmed(*note).empty()) {
        text += " (" + *note + ")";
    }
    return text;
}

std::vector<ServerMessage> recordPermissionAnswer(HubState& state, const std::string& requestId,
                                                  const std::string& sessionId, const std::string& optionId,
                                                  const std::optional<std::string>& note) {
    std::vector<ServerMessage> messages;
    auto* session = state.session(sessionId);
    if (!session) {
        return messages;
    }
    auto& pending = session->pendingPermissions;
    // Request ids are fresh UUIDs: at most one pending request has this one.
    const auto found = std::find_if(pending.begin(), pending.end(),
                                    [&requestId](const auto& request) { return request.id == requestId; });
    std::optional<protocol::PermissionRequest> request;
    if (found != pending.end()) {
        // The request is moved out before the erase, so the note can still name its title and
        // option after it leaves the list.
        request = std::move(*found);
        pending.erase(found);
    }

    // An unknown request id still gives a note, with "outil" as the title and the option id as the
    // label.
    auto entry = makeSystemNote(permissionNoteText(request ? &*request : nullptr, optionId, note));
    session->timeline.push_back(entry);
    const bool turnRuns = protocol::isTurnUnderWay(session->status);
    // Only a turn under way changes status: it becomes running once no request is pending, and
    // stays awaitingApproval while others are.
    if (turnRuns) {
        session->status = pending.empty() ? SessionRunStatus::running : SessionRunStatus::awaitingApproval;
    }
    session->updatedAt = platform::now();
    // The messages go out in this order: the resolution, then the note, then the status when it
    // changed.
    messages.push_back(ServerMessage::PermissionResolved{requestId, sessionId, optionId});
    messages.push_back(ServerMessage::TimelineAppended{sessionId, std::move(entry)});
    if (turnRuns) {
        messages.push_back(ServerMessage::StatusChanged{sessionId, session->status, std::nullopt});
    }
    return messages;
}

std::string autoResolutionNote(protocol::PermissionPolicyLevel level) {
    return "Auto (" + protocol::shortTitle(level) + ")";
}

} // namespace oriel::hub
