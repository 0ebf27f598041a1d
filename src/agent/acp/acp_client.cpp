#include "agent/acp/acp_client.hpp"

#include "agent/acp/agy_locator.hpp"
#include "agent/acp/config_option_parsing.hpp"
#include "agent/acp/permission_request_parsing.hpp"
#include "agent/acp/session_results.hpp"
#include "agent/acp/session_update_events.hpp"
#include "platform/environment.hpp"
#include "platform/json_text.hpp"
#include "platform/log_line.hpp"
#include "platform/paths.hpp"
#include "platform/shielded_spawn.hpp"
#include "platform/uuid_text.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/serialize.hpp>

namespace oriel::agent {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

std::chrono::steady_clock::duration timeoutDuration(double seconds) {
    // A week bounds what a timer can hold without overflow; no method waits that long.
    const double bounded = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 7 * 24 * 3600.0) : 0.0;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(bounded));
}

json::object initializeParams() {
    return json::object{
        {"protocolVersion", 1},
        {"clientCapabilities",
         json::object{{"fs", json::object{{"readTextFile", false}, {"writeTextFile", false}}},
                      {"terminal", false}}},
        {"clientInfo", json::object{{"name", "Tidewell"}, {"version", "1.0.0"}}},
    };
}

// Built outside the coroutines: GCC 12 mishandles string literals in braced lists inside them.
json::object loadParams(const std::string& sessionId, const std::string& cwd) {
    return {{"sessionId", sessionId},
            {"cwd", cwd.empty() ? std::string{"/"} : cwd},
            {"mcpServers", json::array{}}};
}

json::object newSessionParams(const std::string& cwd) {
    return {{"cwd", cwd}, {"mcpServers", json::array{}}};
}

json::object setConfigOptionParams(const std::string& sessionId, const std::string& optionId,
                                   const std::string& value) {
    return {{"sessionId", sessionId}, {"configId", optionId}, {"value", value}};
}

json::object promptParams(const std::string& sessionId, const std::string& text,
                          const std::optional<std::string>& imageBase64,
                          const std::optional<std::string>& imageMimeType) {
    return {{"sessionId", sessionId}, {"prompt", promptContentBlocks(text, imageBase64, imageMimeType)}};
}

json::object sessionIdParams(const std::string& sessionId) {
    return {{"sessionId", sessionId}};
}

// The answer to one of the agent's permission requests.
json::object permissionAnswer(const RPCId& id, json::object outcome) {
    return {{"jsonrpc", "2.0"}, {"id", rpcIdJson(id)}, {"result", {{"outcome", std::move(outcome)}}}};
}

json::object cancelledOutcome() {
    return {{"outcome", "cancelled"}};
}

json::object selectedOutcome(const std::string& optionId) {
    return {{"outcome", "selected"}, {"optionId", optionId}};
}

json::object requestMessage(std::int64_t id, const std::string& method, json::object params) {
    return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

} // namespace

ACPClient::ACPClient(const asio::any_io_executor& executor)
    : strand_(asio::make_strand(executor)) {}

std::optional<std::string> ACPClient::locateAgy() {
    return agent::locateAgy();
}

// Runs an operation on the strand, shielded from the caller's cancellation.
template <class Operation>
auto ACPClient::onStrand(Operation operation) {
    return platform::spawnShielded(strand_, std::move(operation));
}

void ACPClient::setEventHandler(EventHandler handler) {
    // Posted, never run inline: a handler that replaces itself must not destroy itself mid-call.
    asio::post(strand_, [self = shared_from_this(), handler = std::move(handler)]() mutable {
        self->eventHandler_ = std::move(handler);
    });
}

asio::awaitable<ACPInitInfo> ACPClient::start() {
    return onStrand([self = shared_from_this()] {
        self->stopped_ = false;
        return self->startOnStrand();
    });
}

void ACPClient::stop() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->stopOnStrand(); });
}

asio::awaitable<std::vector<ACPListedSession>> ACPClient::listSessions() {
    return onStrand([self = shared_from_this()] { return self->listSessionsOnStrand(); });
}

asio::awaitable<ACPSessionResult> ACPClient::loadSession(std::string sessionId, std::string cwd) {
    return onStrand([self = shared_from_this(), sessionId = std::move(sessionId), cwd = std::move(cwd)] {
        return self->loadSessionOnStrand(sessionId, cwd);
    });
}

asio::awaitable<ACPSessionResult> ACPClient::newSession(std::string cwd) {
    return onStrand(
        [self = shared_from_this(), cwd = std::move(cwd)] { return self->newSessionOnStrand(cwd); });
}

asio::awaitable<std::vector<protocol::ConfigOption>>
ACPClient::setConfigOption(std::string sessionId, std::string optionId, std::string value) {
    return onStrand(
        [self = shared_from_this(), sessionId = std::move(sessionId), optionId = std::move(optionId),
         value = std::move(value)] { return self->setConfigOptionOnStrand(sessionId, optionId, value); });
}

asio::awaitable<ACPPromptResult> ACPClient::prompt(std::string sessionId, std::string text,
                                                   std::optional<std::string> imageBase64,
                                                   std::optional<std::string> imageMimeType,
                                                   std::optional<std::uint64_t> turn) {
    return onStrand([self = shared_from_this(), sessionId = std::move(sessionId), text = std::move(text),
                     imageBase64 = std::move(imageBase64), imageMimeType = std::move(imageMimeType), turn] {
        return self->promptOnStrand(sessionId, text, imageBase64, imageMimeType, turn);
    });
}

asio::awaitable<void> ACPClient::cancel(std::string sessionId) {
    return onStrand([self = shared_from_this(), sessionId = std::move(sessionId)]() -> asio::awaitable<void> {
        self->cancelOnStrand(sessionId);
        co_return;
    });
}

asio::awaitable<bool> ACPClient::respondToPermission(std::string requestId, std::string optionId) {
    return onStrand([self = shared_from_this(), requestId = std::move(requestId),
                     optionId = std::move(optionId)]() -> asio::awaitable<bool> {
        co_return self->respondToPermissionOnStrand(requestId, optionId);
    });
}

asio::awaitable<bool> ACPClient::cancelPermission(std::string requestId) {
    return onStrand([self = shared_from_this(), requestId = std::move(requestId)]() -> asio::awaitable<bool> {
        co_return self->cancelPermissionOnStrand(requestId);
    });
}

asio::awaitable<void> ACPClient::closeSession(std::string sessionId) {
    return onStrand([self = shared_from_this(), sessionId = std::move(sessionId)] {
        return self->closeSessionOnStrand(sessionId);
    });
}

asio::awaitable<json::value> ACPClient::sendRequest(std::string method, json::object params,
                                                    double timeoutSeconds) {
    return onStrand([self = shared_from_this(), method = std::move(method), params = std::move(params),
                     timeoutSeconds] { return self->sendRequestOnStrand(method, params, timeoutSeconds); });
}

// Start and stop.

bool ACPClient::isReady() const {
    return isInitialized_ && process_ && process_->isRunning();
}

asio::awaitable<ACPInitInfo> ACPClient::startOnStrand() {
    if (isReady()) {
        co_return ACPInitInfo{engineVersion_, tier_};
    }
    const auto task = beginStart();
    co_return co_await task->wait();
}

std::shared_ptr<platform::OutcomeLatch<ACPInitInfo>> ACPClient::beginStart() {
    if (startTask_) {
        return startTask_;
    }
    auto task = std::make_shared<platform::OutcomeLatch<ACPInitInfo>>(strand_);
    startTask_ = task;
    asio::co_spawn(
        strand_, [self = shared_from_this()] { return self->performStart(); },
        asio::bind_executor(strand_,
                            [self = shared_from_this(), task](std::exception_ptr error, ACPInitInfo info) {
                                if (self->startTask_ == task) {
                                    self->startTask_.reset();
                                }
                                // Here, in one go: the callers of the start wake in no set order, and their
                                // writes must keep the order they were asked in.
                                self->releaseHeld(error);
                                if (error) {
                                    task->setError(error);
                                } else {
                                    task->setValue(std::move(info));
                                }
                            }));
    return task;
}

asio::awaitable<ACPInitInfo> ACPClient::performStart() {
    const auto executable = locateAgy();
    if (!executable) {
        throw ACPError::agyNotFound();
    }
    if (process_ && !process_->isRunning()) {
        // It ended by itself and its end is still on its way: let it through first, so that its
        // waiters fail and its event goes out as for any exit.
        const auto before = generation_;
        const auto handled = exitHandled_;
        co_await handled->wait();
        if (before != generation_) { // stopped meanwhile
            throw ACPError::processStopped();
        }
    }
    platform::ChildProcessSpec spec;
    spec.executable = *executable;
    spec.arguments = agyAcpArguments();
    spec.environment = agentEnvironment(platform::currentEnvironment(), platform::homeDirectory());
    spec.standardInput = platform::ChildStream::pipe;
    spec.standardOutput = platform::ChildStream::pipe;
    spec.standardError = platform::ChildStream::null; // nothing of it is ever kept
    // The same grace whoever ends it: its stop, or the end of the application.
    spec.terminationGrace = terminationGrace;
    auto process = std::make_shared<platform::ChildProcess>(strand_, spec);

    if (process_) {
        // A running process whose initialize failed: it is no longer ours to talk to, and whatever
        // still waits on it can no longer be answered.
        process_->closeStandardInput();
        platform::terminateWithin(process_, terminationGrace);
        failAllPending(ACPError::processStopped());
    }
    const auto generation = ++generation_;
    process_ = process;
    dropOutgoing();
    exitHandled_ = std::make_shared<platform::OutcomeLatch<int>>(strand_);
    isInitialized_ = false;
    readBuffer_.clear();
    scannedBytes_ = 0;
    asio::co_spawn(strand_, watchProcess(weak_from_this(), process, generation, exitHandled_),
                   asio::detached);

    const auto result =
        co_await sendRequestOnStrand("initialize", initializeParams(), acp_timeouts::initialize);
    if (generation != generation_ || process_ != process || !process->isRunning()) {
        // Stopped, or ended by itself, between the answer and this resumption: the process it came from
        // is gone, and what waits for the start needs another.
        throw ACPError::processStopped();
    }
    if (!result.is_object()) {
        throw ACPError::invalidResponse("initialize");
    }
    std::string version = "unknown";
    if (const auto* agentInfo = result.get_object().if_contains("agentInfo");
        agentInfo && agentInfo->is_object()) {
        if (auto text = platform::stringMember(agentInfo->get_object(), "version")) {
            version = *text;
        }
    }
    engineVersion_ = version;
    isInitialized_ = true;
    co_return ACPInitInfo{version, tier_};
}

void ACPClient::stopOnStrand() {
    stopped_ = true;
    isInitialized_ = false;
    releaseHeld(std::make_exception_ptr(ACPError::processStopped()));
    if (process_) {
        ++generation_; // its exit brings no event
        process_->closeStandardInput();
        platform::terminateWithin(process_, terminationGrace);
        process_.reset();
        exitHandled_.reset();
        dropOutgoing();
    }
    failAllPending(ACPError::processStopped());
}

asio::awaitable<void> ACPClient::watchProcess(std::weak_ptr<ACPClient> client,
                                              std::shared_ptr<platform::ChildProcess> process,
                                              std::uint64_t generation,
                                              std::shared_ptr<platform::OutcomeLatch<int>> exitHandled) {
    // A named callback: GCC 12 destroys twice a temporary converted in a co_await expression when the
    // frame is destroyed while suspended.
    std::function<void(std::string_view)> onChunk = [client, generation](std::string_view chunk) {
        if (auto self = client.lock()) {
            self->consume(generation, chunk);
        }
    };
    // Everything the agent wrote before it ended is handled before its end is.
    std::optional<int> status;
    try {
        status = co_await platform::pumpStandardOutput(process, std::move(onChunk));
    } catch (const std::exception& error) {
        platform::logError() << "[ACPClient] reading the agent failed: " << error.what();
    }
    if (!status) {
        // Its output can no longer be read: end it, so that its exit is still handled and a start
        // waiting for that exit goes on.
        process->kill();
        status = co_await process->waitForExit();
    }
    if (auto self = client.lock()) {
        self->processDidExit(generation, *status);
    }
    exitHandled->setValue(*status);
}

void ACPClient::processDidExit(std::uint64_t generation, int status) {
    if (generation != generation_) {
        return;
    }
    isInitialized_ = false;
    if (process_) {
        process_->closeStandardInput(); // a grandchild may still hold it open
        process_.reset();
    }
    exitHandled_.reset();
    dropOutgoing();
    failAllPending(ACPError::processStopped());
    emit(ACPEvent{ACPEvent::ProcessExited{status}});
}

void ACPClient::failAllPending(const ACPError& error) {
    auto pending = std::move(pendingRequests_);
    pendingRequests_.clear();
    for (auto& [id, request] : pending) {
        request->outcome.setError(std::make_exception_ptr(error));
    }
    pendingPermissions_.clear();
}

// Session operations.

asio::awaitable<std::vector<ACPListedSession>> ACPClient::listSessionsOnStrand() {
    auto request = sendRequestOnceStarted("session/list", json::object{}, acp_timeouts::listSessions, "");
    const auto result = co_await std::move(request);
    co_return parseSessionList(result, platform::now());
}

ACPSessionResult ACPClient::sessionResult(std::string sessionId, const json::object& result) {
    auto tier = sessionTier(result);
    if (!tier.empty()) {
        tier_ = tier;
    }
    return ACPSessionResult{std::move(sessionId), std::move(tier),
                            parseConfigOptions(result.if_contains("configOptions"))};
}

asio::awaitable<ACPSessionResult> ACPClient::loadSessionOnStrand(std::string sessionId, std::string cwd) {
    auto request = sendRequestOnceStarted("session/load", loadParams(sessionId, cwd),
                                          acp_timeouts::loadSession, sessionId);
    const auto result = co_await std::move(request);
    co_return sessionResult(std::move(sessionId), resultObject(result));
}

asio::awaitable<ACPSessionResult> ACPClient::newSessionOnStrand(std::string cwd) {
    auto request = sendRequestOnceStarted("session/new", newSessionParams(cwd), acp_timeouts::newSession, "");
    const auto result = co_await std::move(request);
    const auto& parsed = resultObject(result);
    const auto sessionId = platform::stringMember(parsed, "sessionId");
    if (!sessionId) {
        throw ACPError::invalidResponse("session/new missing sessionId");
    }
    co_return sessionResult(std::string{*sessionId}, parsed);
}

asio::awaitable<std::vector<protocol::ConfigOption>>
ACPClient::setConfigOptionOnStrand(std::string sessionId, std::string optionId, std::string value) {
    auto request =
        sendRequestOnceStarted("session/set_config_option", setConfigOptionParams(sessionId, optionId, value),
                               acp_timeouts::setConfigOption, sessionId);
    const auto result = co_await std::move(request);
    co_return parseConfigOptions(resultObject(result).if_contains("configOptions"));
}

asio::awaitable<ACPPromptResult> ACPClient::promptOnStrand(std::string sessionId, std::string text,
                                                           std::optional<std::string> imageBase64,
                                                           std::optional<std::string> imageMimeType,
                                                           std::optional<std::uint64_t> turn) {
    auto write =
        requestWrite(sessionId, "session/prompt", promptParams(sessionId, text, imageBase64, imageMimeType),
                     acp_timeouts::prompt);
    write.request->promptOf = sessionId;
    write.request->turn = turn;
    auto answer = awaitAnswer(writeOnceStarted(std::move(write)));
    const auto result = co_await std::move(answer);
    co_return parsePromptResult(result);
}

void ACPClient::cancelOnStrand(const std::string& sessionId) {
    auto belongs = [&sessionId](const auto& entry) { return entry.second.sessionId == sessionId; };
    std::vector<std::pair<std::string, PendingPermission>> answered;
    std::copy_if(pendingPermissions_.begin(), pendingPermissions_.end(), std::back_inserter(answered),
                 belongs);
    std::erase_if(pendingPermissions_, belongs);
    for (const auto& [requestId, pending] : answered) {
        writeMessage(permissionAnswer(pending.rpcId, cancelledOutcome()));
    }
    // The agent must never get the cancel of a prompt before the prompt itself.
    writeUnlessStarting(Write{sessionId, "session/cancel", sessionIdParams(sessionId), 0, nullptr});
}

std::optional<std::uint64_t> ACPClient::answeringTurn(const std::string& sessionId) const {
    // The agent answers a session's prompts one after the other: what it sends of the session belongs
    // to the one written first (the lowest id) of those still waiting for their answer.
    for (const auto& [id, request] : pendingRequests_) {
        if (request->promptOf == sessionId) {
            return request->turn;
        }
    }
    return std::nullopt;
}

std::optional<PendingPermission> ACPClient::takePendingPermission(const std::string& requestId) {
    const auto found = std::find_if(pendingPermissions_.begin(), pendingPermissions_.end(),
                                    [&requestId](const auto& entry) { return entry.first == requestId; });
    if (found == pendingPermissions_.end()) {
        return std::nullopt;
    }
    auto pending = found->second;
    pendingPermissions_.erase(found);
    return pending;
}

bool ACPClient::respondToPermissionOnStrand(const std::string& requestId, const std::string& optionId) {
    const auto pending = takePendingPermission(requestId);
    if (!pending) {
        return false;
    }
    writeMessage(permissionAnswer(pending->rpcId, selectedOutcome(optionId)));
    return true;
}

bool ACPClient::cancelPermissionOnStrand(const std::string& requestId) {
    const auto pending = takePendingPermission(requestId);
    if (!pending) {
        return false;
    }
    writeMessage(permissionAnswer(pending->rpcId, cancelledOutcome()));
    return true;
}

asio::awaitable<void> ACPClient::closeSessionOnStrand(std::string sessionId) {
    withdrawPrompts(sessionId);
    cancelOnStrand(sessionId);
    try {
        // Behind what of the session still waits for the start (a load of its history): nothing for it
        // follows its close.
        auto write =
            requestWrite(sessionId, "session/close", sessionIdParams(sessionId), acp_timeouts::closeSession);
        auto answer = awaitAnswer(writeUnlessStarting(std::move(write)));
        co_await std::move(answer);
    } catch (...) {
        // Closing is best effort: the session is gone from the bridge either way.
    }
}

void ACPClient::withdrawPrompts(const std::string& sessionId) {
    // Written after the close, they would reach the agent for a session it was told to close. The
    // session's held cancels go too: the close brings its own.
    std::erase_if(held_, [&sessionId](const Write& write) {
        if (write.sessionId != sessionId) {
            return false;
        }
        if (!write.request) {
            return true;
        }
        if (write.request->promptOf) {
            // Ended by the close, as a cancel would end it.
            write.request->outcome.setValue(json::object{{"stopReason", "cancelled"}});
            return true;
        }
        return false;
    });
}

// The channel.

asio::awaitable<json::value> ACPClient::sendRequestOnStrand(std::string method, json::object params,
                                                            double timeoutSeconds) {
    auto answer = awaitAnswer(issueRequest(method, std::move(params), timeoutSeconds));
    co_return co_await std::move(answer);
}

asio::awaitable<json::value> ACPClient::sendRequestOnceStarted(std::string method, json::object params,
                                                               double timeoutSeconds, std::string sessionId) {
    auto write = requestWrite(std::move(sessionId), std::move(method), std::move(params), timeoutSeconds);
    auto answer = awaitAnswer(writeOnceStarted(std::move(write)));
    co_return co_await std::move(answer);
}

ACPClient::Write ACPClient::requestWrite(std::string sessionId, std::string method, json::object params,
                                         double timeoutSeconds) const {
    return Write{std::move(sessionId), std::move(method), std::move(params), timeoutSeconds,
                 std::make_shared<PendingRequest>(strand_)};
}

std::shared_ptr<ACPClient::PendingRequest> ACPClient::writeOnceStarted(Write write) {
    if (stopped_) {
        // An operation that comes late to a stopping bridge must not leave an agent that nothing stops.
        throw ACPError::processStopped();
    }
    auto request = write.request;
    if (held_.empty() && isReady()) {
        send(write);
    } else {
        held_.push_back(std::move(write));
        beginStart();
    }
    return request;
}

std::shared_ptr<ACPClient::PendingRequest> ACPClient::writeUnlessStarting(Write write) {
    auto request = write.request;
    if (startTask_) {
        // Behind what of its session waits for the start; and an agent being started has not been told
        // of any session yet.
        held_.push_back(std::move(write));
    } else {
        send(write);
    }
    return request;
}

void ACPClient::send(Write& write) {
    if (!write.request) {
        writeMessage({{"jsonrpc", "2.0"}, {"method", write.method}, {"params", std::move(write.params)}});
        return;
    }
    issueRequest(write.method, std::move(write.params), write.timeoutSeconds, write.request);
}

void ACPClient::releaseHeld(const std::exception_ptr& startError) {
    auto held = std::move(held_);
    held_.clear();
    for (auto& write : held) {
        if (startError) {
            if (write.request) {
                write.request->outcome.setError(startError);
            }
            continue;
        }
        try {
            send(write);
        } catch (...) {
            // The agent ended right after its start.
            if (write.request) {
                write.request->outcome.setError(std::current_exception());
            }
        }
    }
}

std::shared_ptr<ACPClient::PendingRequest> ACPClient::issueRequest(const std::string& method,
                                                                   json::object params, double timeoutSeconds,
                                                                   std::shared_ptr<PendingRequest> pending) {
    if (!process_ || !process_->isRunning()) {
        throw ACPError::processStopped();
    }
    const auto id = ++nextRequestId_;
    if (!pending) {
        pending = std::make_shared<PendingRequest>(strand_);
    }
    pending->id = id;
    pending->timer = std::make_shared<asio::steady_timer>(strand_, timeoutDuration(timeoutSeconds));
    pending->timer->async_wait([client = weak_from_this(), timer = pending->timer, id,
                                method](const boost::system::error_code& error) {
        if (error) {
            return; // answered first
        }
        if (auto self = client.lock()) {
            self->timeoutRequest(id, method);
        }
    });
    pendingRequests_.emplace(id, pending);
    writeMessage(requestMessage(id, method, std::move(params)));
    return pending;
}

asio::awaitable<json::value> ACPClient::awaitAnswer(std::shared_ptr<PendingRequest> pending) {
    // Whichever way the wait ends, the time-out is over; a request that waited for the start has one
    // only once written.
    struct CancelTimer {
        std::shared_ptr<PendingRequest> pending;
        ~CancelTimer() {
            if (pending->timer) {
                pending->timer->cancel();
            }
        }
    } cancelTimer{pending};
    co_return co_await pending->outcome.wait();
}

void ACPClient::timeoutRequest(std::int64_t id, const std::string& method) {
    const auto found = pendingRequests_.find(id);
    if (found == pendingRequests_.end()) {
        return;
    }
    auto pending = found->second;
    pendingRequests_.erase(found);
    pending->outcome.setError(std::make_exception_ptr(ACPError::timeout(method)));
}

void ACPClient::writeMessage(const json::object& message) {
    if (!process_) {
        return;
    }
    std::string line = json::serialize(message);
    line += '\n';
    outgoing_.push_back(std::move(line));
    if (!isWriting_) {
        isWriting_ = true;
        // Runs here until the pipe is full, so a line that fits goes out at once.
        asio::co_spawn(strand_, writeOutgoing(weak_from_this(), process_, generation_), asio::detached);
    }
}

asio::awaitable<void> ACPClient::writeOutgoing(std::weak_ptr<ACPClient> client,
                                               std::shared_ptr<platform::ChildProcess> process,
                                               std::uint64_t generation) {
    for (;;) {
        std::string line;
        {
            auto self = client.lock();
            if (!self || self->generation_ != generation) {
                co_return; // its lines were dropped with its process
            }
            if (self->outgoing_.empty()) {
                self->isWriting_ = false;
                co_return;
            }
            line = std::move(self->outgoing_.front());
            self->outgoing_.pop_front();
        }
        // Written once at most; a failed write is not reported: the request waits for its time-out or
        // the end of the process.
        co_await process->writeStandardInput(std::move(line));
    }
}

// The current process is gone or replaced: what was meant for it is not sent, and a writer still
// waiting on its closed input ends by itself.
void ACPClient::dropOutgoing() {
    outgoing_.clear();
    isWriting_ = false;
}

void ACPClient::consume(std::uint64_t generation, std::string_view chunk) {
    if (generation != generation_) {
        return;
    }
    readBuffer_.append(chunk);
    std::size_t lineStart = 0;
    std::size_t searchFrom = scannedBytes_;
    for (;;) {
        const auto lineEnd = readBuffer_.find('\n', searchFrom);
        if (lineEnd == std::string::npos) {
            break;
        }
        if (lineEnd > lineStart) {
            handleLine(std::string_view{readBuffer_}.substr(lineStart, lineEnd - lineStart));
            if (generation != generation_) {
                return; // stopped from within an event handler
            }
        }
        lineStart = searchFrom = lineEnd + 1;
    }
    readBuffer_.erase(0, lineStart);
    scannedBytes_ = readBuffer_.size();
}

void ACPClient::handleLine(std::string_view line) {
    auto value = platform::parseJson(line);
    if (!value || !value->is_object()) {
        return;
    }
    auto& message = value->get_object();
    const auto method = platform::stringMember(message, "method");
    const auto* id = message.if_contains("id");
    static const json::object noParams;
    const auto* paramsObject = message.if_contains("params");
    const auto& params = paramsObject && paramsObject->is_object() ? paramsObject->get_object() : noParams;

    if (method && id != nullptr) {
        if (auto requestId = rpcId(message)) {
            handleAgentRequest(std::string{*method}, *requestId, params);
        }
        return;
    }
    if (method) {
        handleNotification(*method, params);
        return;
    }
    // Only an integer id can match a request of the bridge.
    if (const auto responseId = rpcId(message)) {
        if (const auto* integer = std::get_if<std::int64_t>(&*responseId)) {
            handleResponse(*integer, message);
        }
    }
}

void ACPClient::handleResponse(std::int64_t id, json::object& message) {
    const auto found = pendingRequests_.find(id);
    if (found == pendingRequests_.end()) {
        return; // never sent, or already timed out
    }
    auto pending = found->second;
    pendingRequests_.erase(found);
    if (const auto* error = message.if_contains("error"); error && error->is_object()) {
        const auto& object = error->get_object();
        const auto* code = object.if_contains("code");
        const auto number = code ? platform::numberAsInt64(*code) : std::nullopt;
        pending->outcome.setError(std::make_exception_ptr(ACPError::rpcError(
            number.value_or(-1),
            std::string{platform::stringMember(object, "message").value_or("Unknown ACP error")})));
        return;
    }
    // Handed over as parsed: written back to text, a number beyond a double's range would become
    // "Infinity", which no reader takes, and the whole answer would be lost for it.
    auto* result = message.if_contains("result");
    if (result != nullptr && (result->is_object() || result->is_array())) {
        pending->outcome.setValue(std::move(*result));
    } else {
        pending->outcome.setValue(json::object{});
    }
}

// What the agent sends of its own.

void ACPClient::handleAgentRequest(const std::string& method, const RPCId& id, const json::object& params) {
    if (method != "session/request_permission") {
        writeMessage({{"jsonrpc", "2.0"},
                      {"id", rpcIdJson(id)},
                      {"error", {{"code", -32601}, {"message", "Unsupported client method: " + method}}}});
        return;
    }
    auto requestId = platform::newUuid();
    auto request = permissionRequestFrom(params, requestId, platform::now());
    pendingPermissions_.emplace_back(requestId, PendingPermission{id, request.sessionId});
    emit(ACPEvent{ACPEvent::PermissionRequested{std::move(request)}});
}

void ACPClient::handleNotification(std::string_view method, const json::object& params) {
    if (method != "session/update" || !eventHandler_) {
        return;
    }
    if (auto event = eventForSessionUpdate(params)) {
        emit(std::move(*event));
    }
}

void ACPClient::emit(ACPEvent event) {
    if (!eventHandler_) {
        return;
    }
    if (const auto* sessionId = event.sessionId()) {
        event.turn = answeringTurn(*sessionId);
    }
    // A failing handler loses its event, never the lines after it nor the process's exit.
    try {
        eventHandler_(event);
    } catch (...) {
        platform::logError() << "[ACPClient] the event handler failed; event dropped";
    }
}

} // namespace oriel::agent
