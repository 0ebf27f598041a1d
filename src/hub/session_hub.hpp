#pragma once

#include "agent/acp/acp_client.hpp"
#include "agent/acp/acp_event.hpp"
#include "hub/auto_approval.hpp"
#include "hub/bridge_runtime_summary.hpp"
#include "hub/hub_state.hpp"
#include "hub/outgoing_message.hpp"
#include "hub/remote_agent.hpp"
#include "hub/request_lanes.hpp"
#include "hub/snapshots.hpp"
#include "hub/transcript_readers.hpp"
#include "platform/ordered_lanes.hpp"
#include "protocol/messages/client_message.hpp"
#include "protocol/messages/server_message.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/strand.hpp>
#include <boost/uuid/uuid.hpp>

namespace oriel::hub {

// The id under which a transport subscribes; replies to its requests go to that subscription only.
using ClientId = boost::uuids::uuid;

// The single owner of session state. Companion requests become agent calls only here, and agent events
// become companion messages only here. A serial actor: its state lives on its own strand; every public
// operation runs there, and callers on any executor await it. Blocking work (transcript parsing) runs on
// the services' worker threads and comes back to the strand. Owned through a std::shared_ptr; the tasks
// it starts hold it weakly.
class SessionHub : public std::enable_shared_from_this<SessionHub> {
public:
    // Called with each message for the subscriber; a broadcast hands every subscriber the same object.
    using MessageHandler = std::function<void(const SharedMessage&)>;
    using SummaryCallback = std::function<void(const BridgeRuntimeSummary&)>;
    // Stores a new default level in the pairing settings; called off the hub's strand.
    using DefaultLevelStore = std::function<void(protocol::PermissionPolicyLevel)>;

    // `executor` is the services' runtime, from which the hub makes its strand. Short blocking work
    // (listings, transcript parsing, settings writes) runs on `blockingExecutor`, a pool of its own where
    // one is given, else on `executor`; work that can block for long (file previews and image decoding,
    // git's file reads and deletions) on `longWorkExecutor`, else on the first pool, so that it never
    // holds up a snapshot or a watcher pass. The host status comes with an empty engine version and tier.
    // Loads the closed sessions.
    static std::shared_ptr<SessionHub> create(const boost::asio::any_io_executor& executor,
                                              std::shared_ptr<agent::ACPClient> acp,
                                              protocol::HostStatus hostStatus, std::string workspacesRoot,
                                              SummaryCallback onSummaryChanged = {},
                                              DefaultLevelStore saveDefaultPermissionLevel = {},
                                              const boost::asio::any_io_executor& blockingExecutor = {},
                                              const boost::asio::any_io_executor& longWorkExecutor = {});

    const boost::asio::strand<boost::asio::any_io_executor>& strand() const { return strand_; }

    // Installs the agent's event handler, starts the agent, lists its sessions, publishes the summary
    // and starts the transcript watcher. A failed agent start is logged and kept in the host status.
    boost::asio::awaitable<void> start();

    // Ends the watcher and every turn task and drops every subscriber; the sessions stay. From then on
    // the hub starts no work: what still waits ends without effect.
    boost::asio::awaitable<void> stop();

    // Registers `handler` under `clientId` (replacing one there), refreshes the session list and returns
    // the `snapshot` message; broadcasts made meanwhile already reach the handler. The handler is called
    // on the hub's strand, once per message, in order; it must return at once.
    boost::asio::awaitable<protocol::ServerMessage> subscribe(ClientId clientId, MessageHandler handler);
    boost::asio::awaitable<void> unsubscribe(ClientId clientId);

    // A companion request from the subscriber `clientId`. Never fails: failures reach the companion as
    // replies or broadcasts, and what no reply can say is logged. Requests take effect in the order they
    // reach the hub per sender, per session they change and per working tree they run git in; others go
    // on meanwhile, and a request waits behind another sender's only once its own sender's earlier ones
    // are done. A ping is answered at once. Once the hub has stopped, a request has no effect: one that
    // would change something is answered with an error.
    boost::asio::awaitable<void> handle(protocol::ClientMessage message, ClientId clientId);

    // Sends `message` to the subscriber `clientId` once the hub has handled the requests it received from
    // it before: an answer that the transport makes itself (to a message that does not decode) keeps its
    // place among the hub's.
    boost::asio::awaitable<void> reply(protocol::ServerMessage message, ClientId clientId);

    // The session's title and the text of its newest answer ("" when none); nothing for an unknown id.
    boost::asio::awaitable<std::optional<std::pair<std::string, std::string>>>
    lastAssistantSummary(std::string sessionId);

    boost::asio::awaitable<protocol::HostStatus> currentHostStatus();

    // The state trimmed for the cloud route.
    boost::asio::awaitable<CloudSnapshot> cloudSnapshot();

private:
    SessionHub(const boost::asio::any_io_executor& executor, std::shared_ptr<agent::ACPClient> acp,
               protocol::HostStatus hostStatus, std::string workspacesRoot, SummaryCallback onSummaryChanged,
               DefaultLevelStore saveDefaultPermissionLevel,
               const boost::asio::any_io_executor& blockingExecutor,
               const boost::asio::any_io_executor& longWorkExecutor);

    template <class Operation>
    auto onStrand(Operation operation);
    // Runs blocking work on `on` (the blocking executor by default) and resumes on the strand with its
    // result.
    template <class Work>
    auto offStrand(Work work);
    template <class Work>
    auto offStrand(Work work, const boost::asio::any_io_executor& on);

    // Core and subscribers.
    boost::asio::awaitable<void> startOnStrand();
    void stopOnStrand();
    void broadcast(const protocol::ServerMessage& message);
    void broadcast(const std::vector<protocol::ServerMessage>& messages);
    void send(const protocol::ServerMessage& message, const ClientId& clientId);
    void publishSummary();
    // The workspaces and every conversation's artifacts, listed off the strand.
    boost::asio::awaitable<
        std::pair<std::vector<protocol::WorkspaceItem>, std::vector<protocol::ArtifactSummary>>>
    listFolders();
    boost::asio::awaitable<protocol::ServerMessage> makeSnapshot();

    // Agent events.
    void installEventHandler();
    void handleEvent(const agent::ACPEvent& event);
    void startAutoApproval(AutoApproval approval);
    // Tells the agent that these requests of its were cancelled, unless it no longer waits for them.
    void answerCancelled(std::vector<std::string> requestIds);
    void appendAutoApprovalNote(const std::string& sessionId, const std::string& title,
                                const std::string& levelShortTitle);

    // Session list and the desktop transcripts.
    boost::asio::awaitable<void> refreshSessionList();
    boost::asio::awaitable<void> preloadDesktopConversations();
    void restartTranscriptWatcher();
    static boost::asio::awaitable<void> watchTranscripts(std::weak_ptr<SessionHub> hub);
    boost::asio::awaitable<void> pollDesktopTranscripts();
    boost::asio::awaitable<std::optional<agent::DesktopTranscriptParser::ParsedTranscript>>
    readTranscript(const std::string& sessionId);

    // Loading and closing.
    boost::asio::awaitable<void> loadSession(std::string sessionId, ClientId clientId);
    boost::asio::awaitable<void> loadThroughAgent(std::string sessionId, ClientId clientId);
    void startAttach(std::string sessionId, std::string cwd);
    boost::asio::awaitable<void> closeSession(std::string sessionId);

    // Turns.
    boost::asio::awaitable<void> sendPrompt(std::string sessionId, std::string text,
                                            std::optional<std::string> imageBase64,
                                            std::optional<std::string> imageMimeType, ClientId clientId);
    boost::asio::awaitable<bool> sidecarIsLive();
    // Drops the mark of a desktop prompt whose route was being chosen, unless a newer turn holds it.
    void dropRouteMark(const std::string& sessionId, std::uint64_t generation);
    // Marks the turn `generation` as carried by a task, when it is the session's latest.
    void carryTurn(const std::string& sessionId, std::uint64_t generation);
    void startPromptTask(const std::string& sessionId, std::uint64_t generation, std::string text,
                         std::optional<std::string> imageBase64, std::optional<std::string> imageMimeType);
    // Sends the prompt to the agent and ends the turn `generation` with its answer.
    static boost::asio::awaitable<void> promptAgent(std::shared_ptr<SessionHub> self, std::string sessionId,
                                                    std::uint64_t generation, std::string text,
                                                    std::optional<std::string> imageBase64,
                                                    std::optional<std::string> imageMimeType);
    void startSidecarPost(const std::string& sessionId, std::uint64_t generation, std::string postedText,
                          std::string text, std::optional<std::string> imageBase64,
                          std::optional<std::string> imageMimeType);
    // Whether the session is held and its turn `generation` was neither cancelled nor abandoned.
    bool turnNotAbandoned(const std::string& sessionId, std::uint64_t generation) const;
    // Whether a failed post of the turn `generation` goes to the agent instead.
    bool fallsBack(const std::string& sessionId, std::uint64_t generation) const;
    // Whether the turn `generation` is the session's latest, not abandoned, and still under way.
    bool turnStillRuns(const std::string& sessionId, std::uint64_t generation) const;
    // Ends the turn `generation` of the session; nothing when a newer turn has started since.
    void endTurn(const std::string& sessionId, std::uint64_t generation, const std::string& stopReason,
                 const std::optional<std::string>& errorMessage);
    // Lists every artifact, then sends the list to all clients.
    void broadcastArtifacts();
    boost::asio::awaitable<void> cancelTurn(std::string sessionId);
    void startCancelWatchdog(const std::string& sessionId, std::uint64_t generation);
    void startRemoteAgentTurn(const std::string& sessionId, const std::string& text);
    void remoteAgentRunEnded(const std::string& sessionId, const std::shared_ptr<RemoteAgentRun>& run,
                             std::uint64_t generation, const RemoteAgentRun::Outcome& outcome);
    void completeRemoteAgentTurn(const std::string& sessionId, std::uint64_t generation,
                                 const std::optional<std::string>& conversationId, const std::string& reply);

    // Sessions.
    boost::asio::awaitable<void> createSession(std::string cwd, std::optional<std::string> model,
                                               std::optional<std::string> thoughtLevel,
                                               std::optional<std::string> mode, ClientId clientId);
    boost::asio::awaitable<void> setConfigOption(std::string sessionId, std::string configId,
                                                 std::string value, ClientId clientId);
    void createCloudSession(const std::string& cwd);

    // Permissions.
    boost::asio::awaitable<void> respondPermission(std::string requestId, std::string sessionId,
                                                   std::string optionId, std::optional<std::string> note);
    boost::asio::awaitable<void> answerPermission(std::string requestId, std::string sessionId,
                                                  std::string optionId, std::optional<std::string> note);
    boost::asio::awaitable<void> setPermissionLevel(std::optional<std::string> sessionId,
                                                    protocol::PermissionPolicyLevel level);
    boost::asio::awaitable<void> autoResolvePendingPermissions(std::string sessionId);

    // Files and git.
    boost::asio::awaitable<protocol::MacFilePreview>
    readFile(std::string path, std::optional<std::int64_t> startLine, std::optional<std::int64_t> endLine);
    std::string sessionFolder(const std::string& sessionId) const;

    // Dispatch of companion requests.
    using RequestPlace = platform::OrderedLanes<RequestLane>::Place;
    // Takes the request's places in `others` and in the lane of the working tree of the session's folder.
    boost::asio::awaitable<void> enterWorkingTree(RequestPlace& place, std::string sessionId,
                                                  std::vector<RequestLane> others);
    boost::asio::awaitable<void> dispatch(protocol::ClientMessage message, ClientId clientId);

    boost::asio::any_io_executor executor_;
    boost::asio::strand<boost::asio::any_io_executor> strand_;
    boost::asio::any_io_executor blockingExecutor_;
    boost::asio::any_io_executor longWorkExecutor_;
    // Where the settings are written (the default level, the hidden sessions): a strand of the blocking pool,
    // so that the writes run one after another, in the order they changed.
    boost::asio::strand<boost::asio::any_io_executor> settingsWrites_;
    std::shared_ptr<agent::ACPClient> acp_;
    SummaryCallback onSummaryChanged_;
    // The summary last handed to the callback; an unchanged one is not handed again.
    std::optional<BridgeRuntimeSummary> publishedSummary_;
    DefaultLevelStore saveDefaultPermissionLevel_;
    HubState state_;
    // Set by the stop, never cleared: a stopped hub starts nothing that would outlive it.
    bool stopped_ = false;
    std::map<ClientId, MessageHandler> subscribers_;
    platform::OrderedLanes<RequestLane> requestLanes_;
    std::shared_ptr<boost::asio::cancellation_signal> transcriptWatchTask_;
    TranscriptReaders transcripts_;
    // The remote-agent runs of the cloud sessions, ended when their session closes or the hub stops (a
    // cancelled run goes on to its end).
    std::unordered_multimap<std::string, std::shared_ptr<RemoteAgentRun>> remoteAgentRuns_;
};

} // namespace oriel::hub
