/*
 * Builds the first state of the sessions the companion creates. An agent session in a local folder
 * is finished through SessionState::make, and a cloud session gets a generated id. Both start with
 * zero usage over the default context size and history marked loaded, and each time stamp comes
 * from its own call to platform::now().
 */
#include "hub/session_creation.hpp"

#include "platform/unicode_text.hpp"
#include "platform/uuid_text.hpp"

namespace oriel::hub {

using protocol::PermissionPolicyLevel;

PermissionPolicyLevel permissionLevelForMode(const std::optional<std::string>& modeId,
                                             PermissionPolicyLevel defaultLevel) {
    // An optional compared with a literal is false when it is empty, so a missing mode falls
    // through to defaultLevel. Mode ids match exactly.
    if (modeId == "default") {
        return PermissionPolicyLevel::askEveryTime;
    }
    if (modeId == "accept-edits") {
        return PermissionPolicyLevel::autoApproveEdits;
    }
    if (modeId == "auto") {
        return PermissionPolicyLevel::autoApproveSafe;
    }
    return defaultLevel;
}

protocol::SessionState makeCreatedSession(std::string id, std::string cwd,
                                          std::vector<protocol::ConfigOption> configOptions,
                                          PermissionPolicyLevel level) {
    protocol::SessionState session;
    session.id = std::move(id);
    session.title = "Nouvelle conversation";
    // The folder's last component, which `make` derives; the root is named "/" here.
    if (cwd.find_first_not_of('/') == std::string::npos) {
        session.workspaceName.assign(1, '/');
    }
    session.cwd = std::move(cwd);
    session.configOptions = std::move(configOptions);
    session.usage = {0, protocol::defaultContextSize};
    session.permissionLevel = level;
    session.source = protocol::SessionSource::companion;
    session.historyLoaded = true;
    session.createdAt = platform::now();
    session.updatedAt = platform::now();
    return protocol::SessionState::make(std::move(session));
}

protocol::SessionState makeCloudSession(const std::string& cwd, PermissionPolicyLevel level) {
    auto folder = platform::trimmed(cwd);
    // The trimmed folder is both the title suffix and the workspace name, e.g. "/work/app" gives
    // the title "Cloud · /work/app".
    const auto label = folder.empty() || folder == "/" ? std::string("Antigravity Cloud") : folder;
    protocol::SessionState session;
    session.id = "cloud-" + platform::newLowercaseUuid();
    session.title = "Cloud · " + label;
    session.cwd = std::move(folder);
    session.workspaceName = label;
    session.usage = {0, protocol::defaultContextSize};
    session.permissionLevel = level;
    session.source = protocol::SessionSource::cloud;
    session.historyLoaded = true;
    session.createdAt = platform::now();
    session.updatedAt = platform::now();
    // Returned without SessionState::make, unlike a created session, so workspaceName stays the
    // label set above.
    return session;
}

} // namespace oriel::hub
