/*
 * Runs a real SessionHub and agent client on a private io_context for tests, and records what
 * subscribers receive. RecordingSubscriber keeps every message under a mutex and wakes waiters
 * through a condition variable, which waitUntil polls by turning messages into short texts.
 * HubHarness owns the context, its threads, two thread pools for blocking work, and the current
 * hub and agent client. Calls reach the hub through await, which spawns the coroutine on the
 * context and blocks until its future is ready. Teardown stops the hub before the context stops,
 * so that the hub's stop can still run.
 */
#include "hub_harness.hpp"

#include "agent/desktop/desktop_transcript_parser.hpp"
#include "message_text.hpp"
#include "support/run_program.hpp"

#include <fstream>

#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/uuid/random_generator.hpp>

namespace oriel::hub::testing {

namespace fs = std::filesystem;

namespace {

// Where the hub looks for the conversation's transcript, below the harness's temporary HOME.
fs::path transcriptPath(const std::string& id) {
    // Dereferences the parser's result without a check, so an id the parser returns nothing for is
    // undefined behaviour here.
    return *agent::DesktopTranscriptParser::transcriptURL(id);
}

} // namespace

// Each recorder gets a fresh random id, so several recorders subscribed to one hub are told apart
// as clients.
RecordingSubscriber::RecordingSubscriber()
    : id_(boost::uuids::random_generator()()) {}

SessionHub::MessageHandler RecordingSubscriber::handler() {
    // Captures the shared record by value, not this, so the hub may call the handler after the
    // recorder is destroyed.
    return [record = record_](const SharedMessage& message) {
        const std::lock_guard lock(record->mutex);
        record->messages.push_back(message->message());
        // Wakes every waitUntil call, and each one re-checks its own condition.
        record->changed.notify_all();
    };
}

std::vector<protocol::ServerMessage> RecordingSubscriber::messages() const {
    const std::lock_guard lock(record_->mutex);
    return record_->messages;
}

std::vector<std::string> RecordingSubscriber::texts() const {
    return describe(messages());
}

// The condition is checked under the lock on entry and after each notify. If a minute passes
// first, the texts from the last check come back without any error, and the caller's own assertion
// has to catch it.
std::vector<std::string>
RecordingSubscriber::waitUntil(const std::function<bool(const std::vector<std::string>&)>& condition) const {
    std::unique_lock lock(record_->mutex);
    std::vector<std::string> texts;
    record_->changed.wait_for(lock, std::chrono::seconds(60), [&] {
        texts = describe(record_->messages);
        return condition(texts);
    });
    return texts;
}

std::vector<std::string> RecordingSubscriber::waitFor(const std::string& text) const {
    return waitUntil(
        [&text](const auto& texts) { return std::find(texts.begin(), texts.end(), text) != texts.end(); });
}

void RecordingSubscriber::clear() {
    const std::lock_guard lock(record_->mutex);
    record_->messages.clear();
}

HubHarness::HubHarness(bool installAgent, int threads)
    : work_(boost::asio::make_work_guard(context_)) {
    if (installAgent) {
        home_.installAgent();
    }
    for (int index = 0; index < threads; ++index) {
        threads_.emplace_back([this] { context_.run(); });
    }
    // Built after the threads start, so the hub's first posted work has a thread to run on.
    makeHub();
}

void HubHarness::makeHub() {
    // A new agent client on each call, so replaceHub also replaces the agent and does not reuse
    // the stopped one.
    acp_ = std::make_shared<agent::ACPClient>(context_.get_executor());
    protocol::HostStatus host;
    host.hostName = "test-host";
    host.port = 8787;
    host.workspacesRoot = (homePath() / "Projects").string();
    // Both callbacks may run on context threads and capture this. They share summariesMutex_, the
    // same mutex the readers of summaries and savedLevels lock.
    hub_ = SessionHub::create(
        context_.get_executor(), acp_, host, host.workspacesRoot,
        [this](const BridgeRuntimeSummary& summary) {
            const std::lock_guard lock(summariesMutex_);
            summaries_.push_back(summary);
        },
        [this](protocol::PermissionPolicyLevel level) {
            const std::lock_guard lock(summariesMutex_);
            savedLevels_.push_back(level);
        },
        blocking_.get_executor(), longWork_.get_executor());
}

HubHarness::~HubHarness() {
    // Has to run while the context still runs, because stopping the hub is awaited on it.
    stopHub();
    // Releasing the guard, then stopping the context, makes run() return on every thread before
    // they are joined.
    work_.reset();
    context_.stop();
    for (auto& thread : threads_) {
        thread.join();
    }
    // Pools are joined last, after nothing on the context can post to them any more.
    longWork_.join();
    blocking_.join();
}

void HubHarness::stopHub() {
    stopServices();
    settle();
    hub_.reset();
}

void HubHarness::stopServices() {
    await(hub_->stop());
    acp_->stop();
}

void HubHarness::replaceHub() {
    stopHub();
    makeHub();
}

void HubHarness::scenario(std::string_view json) {
    home_.writeScenario(boost::json::parse(json));
}

std::vector<BridgeRuntimeSummary> HubHarness::summaries() const {
    const std::lock_guard lock(summariesMutex_);
    return summaries_;
}

std::vector<protocol::PermissionPolicyLevel> HubHarness::savedLevels() const {
    const std::lock_guard lock(summariesMutex_);
    return savedLevels_;
}

void HubHarness::start() {
    await(hub_->start());
}

protocol::ServerMessage::Snapshot HubHarness::subscribe(RecordingSubscriber& subscriber) {
    auto message = await(hub_->subscribe(subscriber.id(), subscriber.handler()));
    // std::get throws if the subscription's answer is not a snapshot, which fails the test.
    return std::get<protocol::ServerMessage::Snapshot>(message.kind);
}

void HubHarness::handle(protocol::ClientMessage message, const RecordingSubscriber& sender) {
    await(hub_->handle(std::move(message), sender.id()));
}

void HubHarness::handleTogether(std::vector<protocol::ClientMessage> messages,
                                const RecordingSubscriber& sender) {
    std::vector<std::pair<protocol::ClientMessage, const RecordingSubscriber*>> sent;
    for (auto& message : messages) {
        sent.emplace_back(std::move(message), &sender);
    }
    handleTogether(std::move(sent));
}

void HubHarness::handleTogether(
    std::vector<std::pair<protocol::ClientMessage, const RecordingSubscriber*>> messages) {
    // Waits for the futures in submission order. The header's one-minute limit applies to each of
    // them.
    for (auto& one : handleInOrder(std::move(messages))) {
        agent::testing::ClientHarness::get(std::move(one));
    }
}

std::vector<std::future<void>> HubHarness::handleInOrder(
    std::vector<std::pair<protocol::ClientMessage, const RecordingSubscriber*>> messages) {
    // Started in order on one strand, they reach the hub in that order.
    const auto strand = boost::asio::make_strand(context_);
    std::vector<std::future<void>> handled;
    for (auto& [message, sender] : messages) {
        // The awaitable is created here with the message moved in. Spawning on one shared strand
        // keeps the starts in order, but only within this batch, because every call makes its own
        // strand.
        handled.push_back(boost::asio::co_spawn(strand, hub_->handle(std::move(message), sender->id()),
                                                boost::asio::use_future));
    }
    return handled;
}

void HubHarness::writeTranscript(const std::string& id, const std::string& lines) {
    testsupport::writeFile(transcriptPath(id), lines);
}

void HubHarness::appendTranscript(const std::string& id, const std::string& lines) {
    const auto path = transcriptPath(id);
    // Opening in append mode adds to an existing transcript, so the hub sees it grow rather than
    // being rewritten.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << lines;
    // Also catches a file that failed to open, because writing to a closed stream clears good().
    if (!out.good()) {
        throw std::runtime_error("cannot append to " + path.string());
    }
}

std::string HubHarness::git(const fs::path& folder, std::vector<std::string> arguments) {
    // Commits need an author, and the temporary HOME has none.
    const auto config = homePath() / ".gitconfig";
    // Written only when absent, so a config that a test wrote itself is kept.
    if (!fs::exists(config)) {
        testsupport::writeFile(config, "[user]\n\tname = Test\n\temail = test@example.invalid\n");
    }
    // With -C the command acts on folder whatever the process's working directory is.
    arguments.insert(arguments.begin(), {"/usr/bin/git", "-C", folder.string()});
    return testsupport::runProgram(arguments);
}

void HubHarness::settle() {
    // Three rounds, because work that one strand posts to the other may only appear after that
    // strand has run. Strands run handlers in order, so reaching the posted marker means
    // everything queued before it has run.
    for (int round = 0; round < 3; ++round) {
        for (const auto& strand : {hub_->strand(), acp_->strand()}) {
            std::promise<void> done;
            boost::asio::post(strand, [&done] { done.set_value(); });
            // The wait's result is ignored, so a strand that stays busy past a minute ends the
            // round silently.
            done.get_future().wait_for(std::chrono::seconds(60));
        }
    }
}

std::vector<boost::json::object> answersTo(const agent::testing::FakeAgentHome& home, int id) {
    std::vector<boost::json::object> answers;
    for (const auto& received : home.received()) {
        const auto* answerId = received.message.if_contains("id");
        // Only responses qualify: messages without a method whose id equals the request's id.
        if (!received.message.contains("method") && answerId && *answerId == id) {
            // at() throws if a matching response carries no result, for example an error answer.
            answers.push_back(received.message.at("result").as_object());
        }
    }
    return answers;
}

const std::vector<boost::json::object>& cancelledAnswer() {
    // Built once as a function-local static, so the returned reference stays valid for every
    // caller.
    static const std::vector<boost::json::object> answer{{{"outcome", {{"outcome", "cancelled"}}}}};
    return answer;
}

std::string transcriptLine(int step, std::string_view type, std::string_view status,
                           std::string_view content) {
    // The source and creation time are fixed; only the step, type, status and content vary between
    // lines.
    boost::json::object line{{"step_index", step},
                             {"type", type},
                             {"source", "USER_EXPLICIT"},
                             {"status", status},
                             {"created_at", "2026-01-02T10:00:00Z"},
                             {"content", content}};
    // The trailing newline lets callers join several lines into one JSON-lines transcript.
    return boost::json::serialize(line) + "\n";
}

} // namespace oriel::hub::testing
