#pragma once

#include "agent/acp/acp_error.hpp"
#include "agent/acp/acp_event.hpp"
#include "agent/acp/acp_types.hpp"
#include "platform/child_process.hpp"
#include "platform/outcome_latch.hpp"
#include "protocol/model/config_option.hpp"

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace oriel::agent {

// Time-outs of the agent's methods, in seconds.
namespace acp_timeouts {
inline constexpr double initialize = 25;
inline constexpr double listSessions = 15;
inline constexpr double loadSession = 30;
inline constexpr double newSession = 40;
inline constexpr double setConfigOption = 15;
inline constexpr double prompt = 3600;
inline constexpr double closeSession = 8;
} // namespace acp_timeouts

// How long the agent tool, once asked to end, has before it is killed with what it started.
inline constexpr auto terminationGrace = std::chrono::seconds(3);

// Drives the IDE's agent, `agy acp`, as a child process speaking JSON-RPC 2.0, one JSON object per
// line, over its standard input and output. A serial actor: all its state lives on its own strand,
// every asynchronous operation runs there, and the event handler is called there, synchronously, in
// the order of the agent's lines. Owned through a std::shared_ptr. Cancelling a caller never ends an
// operation early: a request waits for its answer, its time-out (counted once it is written) or the end
// of the process; one asked while the agent is being started, for the end of the start first.
class ACPClient : public std::enable_shared_from_this<ACPClient> {
public:
    using EventHandler = std::function<void(const ACPEvent&)>;

    explicit ACPClient(const boost::asio::any_io_executor& executor);

    // The path of the `agy` executable, when one is installed.
    static std::optional<std::string> locateAgy();

    const boost::asio::strand<boost::asio::any_io_executor>& strand() const { return strand_; }

    // Replaces the event handler, on the strand, after whatever is already queued there (so before a
    // start asked for afterwards).
    void setEventHandler(EventHandler handler);

    // Launches and initializes the agent, once for every caller that comes while a start is running;
    // returns at once while an initialized agent runs. The session operations start the agent this way
    // when it is not running, except after a stop; what they write waits for the start and goes out in
    // the order they were asked.
    boost::asio::awaitable<ACPInitInfo> start();

    // Terminates the agent (SIGTERM, then SIGKILL if it is still there three seconds later), drops what
    // was not yet written to it and fails whatever waits on it with `processStopped`, without a
    // `processExited` event. From then on only `start` launches the agent again: an operation that
    // would start it fails with `processStopped`. Never suspends the caller: it runs on the strand, at
    // once when called there, else queued behind what is already there.
    void stop();

    boost::asio::awaitable<std::vector<ACPListedSession>> listSessions();
    boost::asio::awaitable<ACPSessionResult> loadSession(std::string sessionId, std::string cwd);
    boost::asio::awaitable<ACPSessionResult> newSession(std::string cwd);
    boost::asio::awaitable<std::vector<protocol::ConfigOption>>
    setConfigOption(std::string sessionId, std::string optionId, std::string value);
    // `turn` is the caller's number for the prompt: the events of the session that the agent sends while
    // this prompt is the session's oldest one it has not answered carry it.
    boost::asio::awaitable<ACPPromptResult> prompt(std::string sessionId, std::string text,
                                                   std::optional<std::string> imageBase64,
                                                   std::optional<std::string> imageMimeType,
                                                   std::optional<std::uint64_t> turn = std::nullopt);

    // Answers the session's pending permission requests as cancelled, then notifies "session/cancel";
    // behind what of the session waits for the agent's start (a prompt), once that is written.
    boost::asio::awaitable<void> cancel(std::string sessionId);

    // Answers a pending permission request with an option; false when it is not pending.
    boost::asio::awaitable<bool> respondToPermission(std::string requestId, std::string optionId);

    // Answers a pending permission request as cancelled; false when it is not pending.
    boost::asio::awaitable<bool> cancelPermission(std::string requestId);

    // Cancels the session's turn and asks the agent to close it; never fails. The session's prompts that
    // wait for the agent's start are withdrawn: they end as cancelled without reaching the agent, which
    // gets nothing more for the session after its close.
    boost::asio::awaitable<void> closeSession(std::string sessionId);

    // Sends one request and returns its result as the agent wrote it when it is an object or an array,
    // else an empty object.
    boost::asio::awaitable<boost::json::value> sendRequest(std::string method, boost::json::object params,
                                                           double timeoutSeconds);

private:
    struct PendingRequest {
        explicit PendingRequest(const boost::asio::any_io_executor& executor)
            : outcome(executor) {}
        std::int64_t id = 0;
        platform::OutcomeLatch<boost::json::value> outcome;
        std::shared_ptr<boost::asio::steady_timer> timer;
        // For a prompt, its session and the caller's turn: until the answer, what the agent sends of the
        // session is this prompt's, as long as it is the session's first one written and still waiting.
        std::optional<std::string> promptOf;
        std::optional<std::uint64_t> turn;
    };

    // One message for the agent: a request, whose answer `request` waits for, or a notification.
    struct Write {
        // The session it concerns; empty for none.
        std::string sessionId;
        std::string method;
        boost::json::object params;
        double timeoutSeconds = 0;
        std::shared_ptr<PendingRequest> request;
    };

    template <class Operation>
    auto onStrand(Operation operation);

    // Whether an initialized agent runs.
    bool isReady() const;
    boost::asio::awaitable<ACPInitInfo> startOnStrand();
    // The start under way, else a new one. When it ends it releases what waited for it.
    std::shared_ptr<platform::OutcomeLatch<ACPInitInfo>> beginStart();
    boost::asio::awaitable<ACPInitInfo> performStart();
    void stopOnStrand();
    boost::asio::awaitable<std::vector<ACPListedSession>> listSessionsOnStrand();
    boost::asio::awaitable<ACPSessionResult> loadSessionOnStrand(std::string sessionId, std::string cwd);
    boost::asio::awaitable<ACPSessionResult> newSessionOnStrand(std::string cwd);
    boost::asio::awaitable<std::vector<protocol::ConfigOption>>
    setConfigOptionOnStrand(std::string sessionId, std::string optionId, std::string value);
    boost::asio::awaitable<ACPPromptResult> promptOnStrand(std::string sessionId, std::string text,
                                                           std::optional<std::string> imageBase64,
                                                           std::optional<std::string> imageMimeType,
                                                           std::optional<std::uint64_t> turn);
    void cancelOnStrand(const std::string& sessionId);
    // Withdraws the session's prompts that wait for the start, with the cancels held behind them.
    void withdrawPrompts(const std::string& sessionId);
    // The turn of the session's oldest prompt that the agent has not answered yet.
    std::optional<std::uint64_t> answeringTurn(const std::string& sessionId) const;
    bool respondToPermissionOnStrand(const std::string& requestId, const std::string& optionId);
    bool cancelPermissionOnStrand(const std::string& requestId);
    std::optional<PendingPermission> takePendingPermission(const std::string& requestId);
    boost::asio::awaitable<void> closeSessionOnStrand(std::string sessionId);
    boost::asio::awaitable<boost::json::value>
    sendRequestOnStrand(std::string method, boost::json::object params, double timeoutSeconds);
    // A request that starts the agent first when it does not run.
    boost::asio::awaitable<boost::json::value> sendRequestOnceStarted(std::string method,
                                                                      boost::json::object params,
                                                                      double timeoutSeconds,
                                                                      std::string sessionId);
    Write requestWrite(std::string sessionId, std::string method, boost::json::object params,
                       double timeoutSeconds) const;
    // Writes at once when an initialized agent runs and nothing waits for its start; else holds the write
    // behind what waits, and starts the agent. Refused once the client was stopped.
    std::shared_ptr<PendingRequest> writeOnceStarted(Write write);
    // Writes at once, without starting the agent; while it is being started, once the start has ended,
    // behind what waits for it.
    std::shared_ptr<PendingRequest> writeUnlessStarting(Write write);
    void send(Write& write);
    // Once the start has ended: writes what waited for it, in the order it was asked, or fails it with
    // the start's error.
    void releaseHeld(const std::exception_ptr& startError);
    // Registers and writes a request (into `pending`, when given), without suspending; `awaitAnswer`
    // then waits for its outcome.
    std::shared_ptr<PendingRequest> issueRequest(const std::string& method, boost::json::object params,
                                                 double timeoutSeconds,
                                                 std::shared_ptr<PendingRequest> pending = nullptr);
    static boost::asio::awaitable<boost::json::value> awaitAnswer(std::shared_ptr<PendingRequest> pending);

    ACPSessionResult sessionResult(std::string sessionId, const boost::json::object& result);
    void timeoutRequest(std::int64_t id, const std::string& method);
    void writeMessage(const boost::json::object& message);
    void processDidExit(std::uint64_t generation, int status);
    void failAllPending(const ACPError& error);
    void consume(std::uint64_t generation, std::string_view chunk);
    void handleLine(std::string_view line);
    void handleResponse(std::int64_t id, boost::json::object& message);
    void handleAgentRequest(const std::string& method, const RPCId& id, const boost::json::object& params);
    void handleNotification(std::string_view method, const boost::json::object& params);
    // Hands the event to the handler, with the turn the agent was answering in its session.
    void emit(ACPEvent event);

    static boost::asio::awaitable<void> writeOutgoing(std::weak_ptr<ACPClient> client,
                                                      std::shared_ptr<platform::ChildProcess> process,
                                                      std::uint64_t generation);
    void dropOutgoing();
    static boost::asio::awaitable<void>
    watchProcess(std::weak_ptr<ACPClient> client, std::shared_ptr<platform::ChildProcess> process,
                 std::uint64_t generation, std::shared_ptr<platform::OutcomeLatch<int>> exitHandled);

    boost::asio::strand<boost::asio::any_io_executor> strand_;
    std::shared_ptr<platform::ChildProcess> process_;
    // Each launch has its own number; output and exit of a process that is no longer current are ignored.
    std::uint64_t generation_ = 0;
    // Set once the exit of the current process has been handled (its output read, its event emitted).
    std::shared_ptr<platform::OutcomeLatch<int>> exitHandled_;
    // Lines for the current process not written yet, in order; one writer at a time sends them, so
    // that a full pipe never holds up the strand.
    std::deque<std::string> outgoing_;
    bool isWriting_ = false;
    std::string readBuffer_;
    std::size_t scannedBytes_ = 0; // the front of readBuffer_ known to hold no line feed
    std::int64_t nextRequestId_ = 0;
    std::map<std::int64_t, std::shared_ptr<PendingRequest>> pendingRequests_;
    // In arrival order, keyed by the bridge's request id.
    std::vector<std::pair<std::string, PendingPermission>> pendingPermissions_;
    EventHandler eventHandler_;
    bool isInitialized_ = false;
    std::string engineVersion_;
    std::string tier_;
    std::shared_ptr<platform::OutcomeLatch<ACPInitInfo>> startTask_;
    // Set by `stop`, cleared by `start`: while set, no operation starts the agent by itself.
    bool stopped_ = false;
    // What waits for the agent's start, in the order it was asked; empty unless a start is under way.
    std::deque<Write> held_;
};

} // namespace oriel::agent
