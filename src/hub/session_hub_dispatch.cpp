/*
 * Routes each client message to the hub operation that serves it, and holds the helpers those
 * operations use to find a session's folder and working tree. dispatch tests the message's variant
 * one alternative after another and awaits the matching coroutine. Listings, artifact reads and
 * file previews run through offStrand, so the strand keeps serving other messages while the disk
 * is read. The git actions hand both the strand executor and the long-work executor to
 * GitInspector. enterWorkingTree waits its turn among tree lookups, asks git for the folder's
 * working tree, and then enters the lane keyed by that tree.
 */
#include "hub/files/workspaces_and_artifacts.hpp"
#include "hub/git/git_inspector.hpp"
#include "hub/preview/file_previewer.hpp"
#include "hub/session_hub.hpp"
#include "hub/session_hub_executors.hpp"
#include "platform/paths.hpp"

namespace oriel::hub {

namespace asio = boost::asio;
using protocol::ClientMessage;
using protocol::ServerMessage;

// Each kind is served by its operation; replies go to the sender alone, looked up when they are sent,
// and changes reach everyone through the operations' own broadcasts.
asio::awaitable<void> SessionHub::dispatch(ClientMessage message, ClientId clientId) {
    // kind is a reference into the message this coroutine owns by value, so the pointers that
    // get_if returns below stay valid across every co_await in their branch.
    auto& kind = message.kind;
    if (std::holds_alternative<ClientMessage::RequestSnapshot>(kind)) {
        // The list is refreshed before the snapshot is built, so the snapshot holds what the agent
        // lists now; a failed listing is only logged, and the snapshot is still sent from the
        // state already held.
        co_await refreshSessionList();
        auto snapshot = co_await makeSnapshot();
        send(snapshot, clientId);
    } else if (auto* load = std::get_if<ClientMessage::LoadSession>(&kind)) {
        co_await loadSession(std::move(load->sessionId), clientId);
    } else if (auto* create = std::get_if<ClientMessage::CreateSession>(&kind)) {
        // The cloud branch is called without co_await and without the client id, and cwd is passed
        // without a move.
        if (create->isCloud) {
            createCloudSession(create->cwd);
        } else {
            co_await createSession(std::move(create->cwd), std::move(create->model),
                                   std::move(create->thoughtLevel), std::move(create->mode), clientId);
        }
    } else if (auto* prompt = std::get_if<ClientMessage::SendPrompt>(&kind)) {
        co_await sendPrompt(std::move(prompt->sessionId), std::move(prompt->text),
                            std::move(prompt->imageBase64), std::move(prompt->imageMimeType), clientId);
    } else if (auto* cancel = std::get_if<ClientMessage::CancelTurn>(&kind)) {
        co_await cancelTurn(std::move(cancel->sessionId));
    } else if (auto* answer = std::get_if<ClientMessage::RespondPermission>(&kind)) {
        co_await respondPermission(std::move(answer->requestId), std::move(answer->sessionId),
                                   std::move(answer->optionId), std::move(answer->note));
    } else if (auto* level = std::get_if<ClientMessage::SetPermissionLevel>(&kind)) {
        co_await setPermissionLevel(std::move(level->sessionId), level->level);
    } else if (auto* option = std::get_if<ClientMessage::SetConfigOption>(&kind)) {
        co_await setConfigOption(std::move(option->sessionId), std::move(option->configId),
                                 std::move(option->value), clientId);
    } else if (auto* close = std::get_if<ClientMessage::CloseSession>(&kind)) {
        co_await closeSession(std::move(close->sessionId));
    } else if (std::holds_alternative<ClientMessage::RefreshWorkspaces>(kind)) {
        // The root is copied into the lambda because the work runs on the blocking executor, which
        // must not read state_ while the strand changes it.
        auto listing = offStrand([root = state_.workspacesRoot] { return listWorkspaces(root); });
        auto workspaces = co_await std::move(listing);
        send(ServerMessage::WorkspacesUpdated{std::move(workspaces)}, clientId);
    } else if (auto* refresh = std::get_if<ClientMessage::RefreshArtifacts>(&kind)) {
        // The session id is copied rather than moved, so refresh->sessionId is still intact after
        // the listing.
        auto listing = offStrand([sessionId = refresh->sessionId] { return listArtifacts(sessionId); });
        auto artifacts = co_await std::move(listing);
        send(ServerMessage::ArtifactsUpdated{std::move(artifacts)}, clientId);
    } else if (auto* read = std::get_if<ClientMessage::ReadArtifact>(&kind)) {
        auto reading = offStrand([sessionId = read->sessionId, fileName = read->fileName] {
            return readArtifact(sessionId, fileName);
        });
        // fileName was copied into the worker lambda, so read->fileName can still name the file in
        // the error sent when nothing is found.
        if (auto document = co_await std::move(reading)) {
            send(ServerMessage::ArtifactLoaded{std::move(*document)}, clientId);
        } else {
            send(ServerMessage::Error{"Artefact introuvable : " + read->fileName}, clientId);
        }
    } else if (auto* file = std::get_if<ClientMessage::ReadFile>(&kind)) {
        // readFile gathers the allowed roots on the strand and reads on the long-work executor.
        auto preview = co_await readFile(std::move(file->path), file->startLine, file->endLine);
        send(ServerMessage::FileContent{std::move(preview)}, clientId);
    } else if (auto* diff = std::get_if<ClientMessage::RequestGitDiff>(&kind)) {
        // sessionFolder gives an empty string for an unknown session, and that string is passed to
        // the diff as it is.
        auto snapshot =
            co_await GitInspector::diffSnapshot(executor_, longWorkExecutor_, diff->sessionId,
                                                sessionFolder(diff->sessionId), std::move(diff->filePath));
        send(ServerMessage::GitDiffLoaded{std::move(snapshot)}, clientId);
    } else if (auto* revert = std::get_if<ClientMessage::GitRevertFile>(&kind)) {
        // The folder is taken once, so the revert and the diff after it use the same path even if
        // the session changes in between.
        const auto folder = sessionFolder(revert->sessionId);
        auto result = co_await GitInspector::revert(executor_, longWorkExecutor_, revert->sessionId, folder,
                                                    std::move(revert->filePath));
        send(ServerMessage::GitActionCompleted{std::move(result)}, clientId);
        // The action's result is sent first, then a whole-tree diff (nullopt path), so the
        // sender's view matches the tree after the revert.
        auto snapshot = co_await GitInspector::diffSnapshot(executor_, longWorkExecutor_, revert->sessionId,
                                                            folder, std::nullopt);
        send(ServerMessage::GitDiffLoaded{std::move(snapshot)}, clientId);
    } else if (auto* commit = std::get_if<ClientMessage::GitCommit>(&kind)) {
        const auto folder = sessionFolder(commit->sessionId);
        auto result = co_await GitInspector::commit(executor_, longWorkExecutor_, commit->sessionId, folder,
                                                    std::move(commit->message), commit->push);
        send(ServerMessage::GitActionCompleted{std::move(result)}, clientId);
        // As for a revert, a fresh whole-tree diff follows the commit's result.
        auto snapshot = co_await GitInspector::diffSnapshot(executor_, longWorkExecutor_, commit->sessionId,
                                                            folder, std::nullopt);
        send(ServerMessage::GitDiffLoaded{std::move(snapshot)}, clientId);
    } else if (std::holds_alternative<ClientMessage::Ping>(kind)) {
        // A kind that matches none of the branches falls through, and nothing is sent back.
        send(ServerMessage::Pong{}, clientId);
    }
}

asio::awaitable<void> SessionHub::enterWorkingTree(RequestPlace& place, std::string sessionId,
                                                   std::vector<RequestLane> others) {
    // Two sessions' folders may lie in one working tree, which only git tells. The requests find their
    // tree one after the other and enter its lane in that order: one tree's commands keep the order they
    // came in, and a tree's lane holds up no other tree's.
    auto lookup = requestLanes_.join(std::nullopt);
    lookup.enter({{RequestLane::Kind::treeLookups, {}}});
    co_await lookup.ready();
    // The tilde is expanded so that git gets a usable path; an unknown session gives an empty
    // folder here.
    const auto folder = platform::expandTilde(sessionFolder(sessionId));
    auto finding = GitInspector::workingTree(executor_, longWorkExecutor_, folder);
    const auto top = co_await std::move(finding);
    // When git finds no working tree, the expanded folder itself keys the lane, so requests on a
    // folder outside git still queue behind each other.
    others.push_back({RequestLane::Kind::tree, top.value_or(folder)});
    // The tree lane is added to the caller's lanes, and all of them are entered in one step.
    place.enter(std::move(others));
}

// An unknown session gives an empty string rather than an error, and callers pass that string on
// without checking it.
std::string SessionHub::sessionFolder(const std::string& sessionId) const {
    const auto* session = state_.session(sessionId);
    return session ? session->cwd : std::string{};
}

asio::awaitable<protocol::MacFilePreview> SessionHub::readFile(std::string path,
                                                               std::optional<std::int64_t> startLine,
                                                               std::optional<std::int64_t> endLine) {
    // The roots as they are now; the reading and any image decoding run on a worker thread.
    FilePreviewScope scope{state_.workspacesRoot, {}};
    // The allowed folders are the workspaces root plus each known session's cwd, copied here so
    // that the worker thread never reads state_.
    for (const auto& [id, session] : state_.sessions) {
        scope.sessionFolders.push_back(session.cwd);
    }
    // The scope and path are moved into the lambda, and the work goes to longWorkExecutor_ instead
    // of the default blocking executor.
    auto reading = offStrand([scope = std::move(scope), path = std::move(path), startLine,
                              endLine] { return FilePreviewer::readFile(scope, path, startLine, endLine); },
                             longWorkExecutor_);
    co_return co_await std::move(reading);
}

} // namespace oriel::hub
